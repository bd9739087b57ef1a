import { describe, expect, it } from "vitest";
import {
  assembleGrid,
  beatIndexAt,
  beatPhase,
  constantGrid,
  estimateBeat,
  estimateGridBpm,
  halvePeaks,
  harmony,
  matchRate,
  nearestBeatMs,
  phaseCorrection,
  reconcileGrid,
  shiftCamelot,
  stepTempoRange,
  syncRate,
  waveLevel,
} from "./rules";
import { trackKey } from "../core/keys";

const grid = (bpm: number, count: number, first = 0) =>
  Array.from({ length: count }, (_, i) => first + (i * 60000) / bpm);

/** A low band of clicks at a tempo, 100 values a second. */
function clicks(bpm: number, seconds: number): Uint8Array {
  const band = new Uint8Array(seconds * 100);
  for (let t = 0.25; t < seconds; t += 60 / bpm) {
    const i = Math.round(t * 100);
    band[i] = 250;
    if (i + 1 < band.length) band[i + 1] = 120;
  }
  return band;
}

describe("beat look-ups", () => {
  const beats = [1000, 1500, 2000];
  it.each([
    [[], 5, -1],
    [beats, 999, -1],
    [beats, 1500, 1],
    [beats, 1700, 1],
    [beats, 9000, 2],
  ])("beatIndexAt(%j, %d) = %d", (b, t, want) => expect(beatIndexAt(b as number[], t)).toBe(want));
  it.each([
    [[], 77, 77],
    [beats, 0, 1000],
    [beats, 1250, 1000],
    [beats, 1251, 1500],
    [beats, 5000, 2000],
  ])("nearestBeatMs(%j, %d) = %d", (b, t, want) => expect(nearestBeatMs(b as number[], t)).toBe(want));
  it("beatPhase is null outside the grid, so the correction is 0", () => {
    expect(beatPhase(beats, 2000)).toBeNull();
    expect(beatPhase(beats, 900)).toBeNull();
    expect(beatPhase(beats, 1250)).toBe(0.5);
    expect(phaseCorrection(beats, 2100, beats, 1250)).toBe(0);
  });
  it.each([
    [0.6, -0.4],
    [0.5, 0.5],
    [0.25, 0.25],
  ])("a lead phase ahead by %d corrects by %d of the own beat", (diff, want) => {
    const own = [0, 500, 1000];
    expect(phaseCorrection(own, (0.1 + diff) * 500, own, 50)).toBeCloseTo((want * 500) / 1000, 9);
  });
});

describe("tempo matching", () => {
  it.each([
    [140, 70, 1],
    [128, 0, 1],
    [0, 128, 1],
    [128, 126, 128 / 126],
  ])("matchRate(%d, %d)", (a, b, want) => expect(matchRate(a, b)).toBeCloseTo(want, 9));
  it.each([
    [150, 120, 1.25],
    [170, 120, 170 / 240],
    [121, 120, 121 / 120],
  ])("syncRate(%d, %d)", (a, b, want) => expect(syncRate(a, b)).toBeCloseTo(want, 9));
  it.each([
    [32, 1, 32],
    [8, -1, 8],
    [16, -1, 8],
    [10, 1, 16],
  ])("stepTempoRange(%d, %d) = %d", (r, d, want) => expect(stepTempoRange(r, d)).toBe(want));
});

describe("constant grids", () => {
  it.each([
    [120, 0, 2000, [0, 500, 1000, 1500]],
    [0, 100, 2000, [100]],
    [120, 2000, 2000, []],
    [-120, 0, 2000, []],
    [Number.NaN, 0, 2000, []],
    [Number.POSITIVE_INFINITY, 0, 2000, []],
    [5000, 0, 2000, []],
  ])("constantGrid(%d, %d, %d)", (bpm, first, end, want) => expect(constantGrid(bpm, first, end)).toEqual(want));
});

describe("grid reconciliation and measured tempo", () => {
  const beats = grid(140, 16);
  it("halves a grid counting twice the listed tempo, from the first downbeat's parity", () => {
    const g = reconcileGrid(beats, [beats[1]], 140, 70);
    expect(g.bpm).toBe(70);
    expect(g.beatsMs).toEqual(beats.filter((_, i) => i % 2 === 1));
    expect(g.downbeatsMs).toEqual([g.beatsMs[0], g.beatsMs[4]]);
  });
  it("doubles a grid counting half", () => {
    const g = reconcileGrid(beats, [], 70, 140);
    expect(g.bpm).toBe(140);
    expect(g.beatsMs.length).toBe(31);
  });
  it.each([
    [140, 140 / 1.8],
    [140, 140 / 2.2],
  ])("leaves ratio edges unchanged (%d against %d)", (a, b) => {
    expect(reconcileGrid(beats, [], a, b).beatsMs).toEqual(beats);
  });
  it("leaves 7 beats unchanged", () => expect(reconcileGrid(grid(140, 7), [], 140, 70).bpm).toBe(140));
  it("measures the grid tempo, ignoring an outlier gap", () => {
    const b = grid(128, 100);
    expect(estimateGridBpm(b)).toBeCloseTo(128, 6);
    b.splice(50, 1);
    expect(estimateGridBpm(b)).toBeCloseTo(128, 6);
    expect(estimateGridBpm([0, 100, 5000])).toBeNull();
  });
});

describe("beat estimate from the low band", () => {
  it("finds 120 BPM in a click track", () => {
    const e = estimateBeat(clicks(120, 60));
    expect(e).not.toBeNull();
    expect(Math.abs(e!.bpm - 120)).toBeLessThanOrEqual(0.5);
  });
  it("gives null for 999 values and for silence", () => {
    expect(estimateBeat(new Uint8Array(999))).toBeNull();
    expect(estimateBeat(new Uint8Array(5000))).toBeNull();
  });
  it("builds an estimated grid for a song without analysis, not estimated with a listed tempo", () => {
    const low = clicks(120, 30);
    const bare = assembleGrid(null, null, 30000, low);
    expect(bare.estimated).toBe(true);
    expect(bare.beatsMs.length).toBeGreaterThan(50);
    const listed = assembleGrid(null, { bpm: 100 }, 30000, low);
    expect(listed.estimated).toBe(false);
    expect(listed.bpm).toBe(100);
  });
  it.each([
    ["a text tempo", { bpm: "120" }, { beatsMs: [0, 500, "x"] }],
    ["an infinite tempo", { bpm: Number.POSITIVE_INFINITY }, { audioEndMs: Number.NaN }],
    ["an absurd negative tempo", { bpm: -5 }, { vocalRegions: [{ startMs: "a", endMs: 3 }] }],
  ])("treats %s and bad stored values as missing", (_, features, record) => {
    const g = assembleGrid(record, features, 30000, null);
    for (const n of [...g.beatsMs, ...g.downbeatsMs, g.startMs, g.endMs, ...(g.bpm === null ? [] : [g.bpm])])
      expect(Number.isFinite(n)).toBe(true);
    expect(g.vocals ?? []).toEqual([]);
    expect(g.endMs).toBe(30000);
  });
});

describe("keys", () => {
  it("names A minor", () =>
    expect(trackKey({ keyPitchClass: 9, keyMode: "minor" })).toEqual({
      label: "8A",
      standardLabel: "Am",
      title: "A minor",
      hue: 210,
    }));
  it.each([
    [12, "minor"],
    [1.5, "minor"],
    [-1, "major"],
    [3, "Major"],
  ])("trackKey(%d, %s) is null", (pc, mode) => expect(trackKey({ keyPitchClass: pc, keyMode: mode })).toBeNull());
  it.each([
    ["12B", "1B", "compatible"],
    ["8A", "9B", "clash"],
    ["8A", "8B", "compatible"],
    ["8A", "8A", "same"],
    ["8A", null, "unknown"],
  ])("harmony(%s, %s) = %s", (a, b, want) => expect(harmony(a, b)).toBe(want));
  it.each([
    ["8A", 1.02, "8A"],
    ["8A", 1.03, "3A"],
    ["8A", 0.97, "1A"],
    ["8B", 1.06, "3B"],
    ["x", 1, null],
  ])("shiftCamelot(%s, %d) = %s", (k, r, want) => expect(shiftCamelot(k, r)).toBe(want));
});

describe("waveform levels", () => {
  it("halves with the larger of each pair", () =>
    expect([...halvePeaks(Uint8Array.from([1, 5, 7, 2, 9]))]).toEqual([5, 7, 9]));
  it.each([
    [12.5, 3],
    [25, 2],
    [50, 1],
    [51, 0],
  ])("waveLevel(%d) = %d", (p, want) => expect(waveLevel(p)).toBe(want));
});
