import { describe, expect, it } from "vitest";
import type { DeckPeaks } from "../deck";
import { SeekThrottle } from "./Overview";
import { joinSpans, originPosition, playheadSpan, stripOrigin, stripRows, stripStep } from "./scroll";
import { beatLines, clampZoom, stripX } from "./strip";
import { COLORS, KEPT, TILE, drawWave, tileCount, visibleRange, type WaveView } from "./wave";

const grid = (bpm: number, seconds: number) =>
  Array.from({ length: Math.floor((seconds * bpm) / 60) }, (_, i) => (i * 60000) / bpm);

describe("beat lines", () => {
  it.each([
    // bpm, zoom, every beat drawn
    [128, 70, true],
    [128, 15, true],
    [130, 15, false],
  ])("at %s BPM and zoom %s every beat is drawn: %s", (bpm, zoom, all) => {
    const beats = grid(bpm, 120);
    const downs = new Set(beats.filter((_, i) => i % 4 === 0));
    const lines = beatLines(beats, downs, bpm, 60, 1, 400, 800, zoom);
    expect(lines.length).toBeGreaterThan(8);
    expect(lines.every((l) => l.down)).toBe(!all);
    if (all) expect(lines.some((l) => !l.down)).toBe(true);
  });

  it.each([
    [49, []],
    [50, [1, 5, 9]],
  ])("at zoom %s the bar numbers are %s", (zoom, bars) => {
    const beats = grid(120, 30);
    const downs = new Set(beats.filter((_, i) => i % 4 === 0));
    const lines = beatLines(beats, downs, 120, 0, 1, 0, 20 * zoom, zoom);
    expect(lines.flatMap((l) => (l.bar === null ? [] : [l.bar])).slice(0, 3)).toEqual(bars);
  });

  it("scrolls a faster deck faster, its beats closer", () => {
    expect(stripX(11, 10, 1, 400, 70) - 400).toBeCloseTo(70, 9);
    expect(stripX(11, 10, 1.1, 400, 70) - 400).toBeCloseTo(70 / 1.1, 9);
  });

  it.each([
    [1000, 300],
    [1, 15],
    [70, 70],
  ])("zoom %s is kept at %s", (z, want) => expect(clampZoom(z)).toBe(want));
});

describe("the sliding strip", () => {
  it.each([
    // position, rate, zoom, ratio, centre
    [12.3456, 1, 70, 1, 400],
    [12.3456, 1.08, 70, 1, 400.5],
    [3.2, 0.92, 300, 2, 800],
  ])(
    "puts the picture's columns on whole device pixels, the drawn position within half a pixel (%s s, rate %s, zoom %s, ratio %s)",
    (p, rate, zoom, ratio, cx) => {
      const origin = stripOrigin(p, rate, zoom, ratio, cx);
      expect(Number.isInteger(origin)).toBe(true);
      const drawn = originPosition(origin, rate, zoom, ratio, cx);
      expect(Math.abs(((drawn - p) / rate) * zoom * ratio)).toBeLessThanOrEqual(0.5);
      // a beat at 13 s lands on the same device x whether the picture is drawn now or slid from there
      const x = (q: number) => (cx + ((13 - q) / rate) * zoom) * ratio;
      const later = stripOrigin(p + 0.05, rate, zoom, ratio, cx);
      expect(x(originPosition(later, rate, zoom, ratio, cx))).toBeCloseTo(x(drawn) - (later - origin), 6);
    },
  );

  it.each([
    // drawn origin, new origin, expected step (width 800, playhead columns 399..401)
    ["nothing drawn", null, 10, { full: true, shift: 0, spans: [] }],
    ["no move", 10, 10, { full: false, shift: 0, spans: [] }],
    ["a move past the width", 10, 900, { full: true, shift: 0, spans: [] }],
    [
      "3 px forward",
      10,
      13,
      {
        full: false,
        shift: 3,
        spans: [
          [396, 398],
          [797, 800],
        ],
      },
    ],
    [
      "5 px back",
      10,
      5,
      {
        full: false,
        shift: -5,
        spans: [
          [0, 5],
          [404, 406],
        ],
      },
    ],
    [
      "1 px forward",
      10,
      11,
      {
        full: false,
        shift: 1,
        spans: [
          [398, 400],
          [799, 800],
        ],
      },
    ],
    [
      "half the width",
      0,
      400,
      {
        full: false,
        shift: 400,
        spans: [
          [0, 1],
          [400, 800],
        ],
      },
    ],
  ])("%s", (_, drawn, origin, want) => expect(stripStep(drawn, origin, 800, [399, 401])).toEqual(want));

  it("joins touching spans and drops empty ones", () => {
    expect(
      joinSpans([
        [10, 12],
        [0, 0],
        [5, 10],
        [20, 21],
        [11, 15],
      ]),
    ).toEqual([
      [5, 15],
      [20, 21],
    ]);
  });

  it.each([
    // canvas rows, ratio: strip A, seam, strip B
    [140, 1, [0, 65], [65, 75], [75, 140]],
    [141, 1, [0, 65], [65, 75], [75, 141]],
    [280, 2, [0, 130], [130, 150], [150, 280]],
  ])("lays %s rows at ratio %s on whole rows", (rows, ratio, a, seam, b) =>
    expect(stripRows(rows, 10, ratio)).toEqual({ a, seam, b }),
  );

  it("covers the playhead's anti-aliased edges", () => {
    expect(playheadSpan(400, 1.5, 1)).toEqual([399, 401]);
    expect(playheadSpan(400.5, 1.5, 1)).toEqual([399, 402]);
    expect(playheadSpan(400, 1.5, 1.25)).toEqual([499, 501]);
  });
});

describe("waveform tiles", () => {
  const peaks = (seconds: number): DeckPeaks => {
    const band = new Uint8Array(seconds * 100).fill(128);
    return { low: band, mid: band, high: band, seconds };
  };
  const view = (position: number, zoom: number): WaveView => ({
    position,
    centre: 400,
    secondsPerPixel: 1 / zoom,
    width: 800,
    top: 0,
    height: 100,
    duration: 600,
    ratio: 1,
  });
  const fake = () => {
    const draws: number[][] = [];
    const g = { imageSmoothingEnabled: true, drawImage: (...a: unknown[]) => draws.push(a.slice(1) as number[]) };
    return { g: g as unknown as CanvasRenderingContext2D, draws };
  };

  it.each([
    // zoom (px per second), level
    [100, 0],
    [70, 0],
    [50, 1],
    [15, 2],
    [5, 3],
  ])("zoom %s draws from level %s", (zoom, level) => expect(visibleRange(60000, view(300, zoom)).level).toBe(level));

  it("draws one image per visible tile, placed from the view, and keeps at most 8 tiles per song", () => {
    const song = peaks(600);
    const { g, draws } = fake();
    drawWave(g, song, COLORS[0], view(20, 100));
    // values 1600..2800 at level 0: tiles 0 and 1
    expect(draws).toHaveLength(2);
    [1600, 0, TILE - 1600, 256, 0, 0, TILE - 1600, 100].forEach((v, i) => expect(draws[0][i]).toBeCloseTo(v, 6));
    expect(draws[1][4]).toBeCloseTo(448, 6);
    for (let p = 0; p < 600; p += 20) drawWave(g, song, COLORS[0], view(p, 100));
    expect(tileCount(song)).toBe(KEPT);
    const next = peaks(600);
    expect(tileCount(next)).toBe(0);
  });
});

describe("overview seeks", () => {
  it("seeks at once, then at most every 80 ms while dragging, once more on release; cancel only ends the drag", () => {
    const seeks: number[] = [];
    const t = new SeekThrottle((f) => seeks.push(f));
    t.down(0.5, 0);
    for (let ms = 10; ms <= 200; ms += 10) t.move(ms / 1000, ms);
    t.up(0.9);
    expect(seeks).toEqual([0.5, 0.08, 0.16, 0.9]);
    t.move(0.3, 1000);
    t.down(0.1, 2000);
    t.cancel();
    t.up(0.2);
    expect(seeks).toEqual([0.5, 0.08, 0.16, 0.9, 0.1]);
  });
});
