import { describe, expect, it } from "vitest";
import type { DeckPeaks } from "../deck";
import { SeekThrottle } from "./Overview";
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
