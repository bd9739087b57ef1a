import { describe, expect, it } from "vitest";
import { crossfaderGains, planMix, rhythmBeats, suggestCues, suggestCuesByEnergy, type MixSide } from "./mix";
import type { VocalRegion } from "./rules";

function side(bpm: number, seconds: number, extra: Partial<MixSide> = {}): MixSide {
  const beatsMs: number[] = [];
  if (bpm > 0) for (let t = 0; t < seconds * 1000; t += 60000 / bpm) beatsMs.push(t);
  return {
    beatsMs,
    downbeatsMs: beatsMs.filter((_, i) => i % 4 === 0),
    vocals: null,
    bpm,
    rate: 1,
    positionMs: 0,
    startMs: 0,
    endMs: seconds * 1000,
    ...extra,
  };
}

describe("planMix", () => {
  it("plans 128 into 126 BPM over 16 bars", () => {
    const plan = planMix(side(128, 240), side(126, 240), { bars: 16 })!;
    expect(plan.inRate).toBeCloseTo(128 / 126, 9);
    expect(plan.beatmatch).toBe(true);
    expect(plan.seconds).toBeCloseTo(30, 9);
    expect(plan.outSpanMs).toBeCloseTo(30000, 6);
    expect(plan.inSpanMs).toBeCloseTo(30476.19, 1);
    expect(plan.clashSeconds).toBe(0);
  });
  it.each([
    [64, 1, true],
    [90, 1, false],
    [0, 1, false],
  ])("incoming %d BPM against 128 gives rate %d, beatmatch %s", (bpm, rate, match) => {
    const plan = planMix(side(128, 240), side(bpm, 240), { bars: 16 })!;
    expect(plan.inRate).toBe(rate);
    expect(plan.beatmatch).toBe(match);
  });
  it.each([
    ["a tempo of 0", side(0, 240)],
    ["a position past the end", side(128, 240, { positionMs: 240000 })],
  ])("gives no plan for %s", (_, out) => expect(planMix(out, side(128, 240), { bars: 16 })).toBeNull());
  it("AutoMix takes the latest fitting bar in the tail, Mix now the first one 0.5 s ahead", () => {
    const out = side(120, 240, { positionMs: 10000 });
    const auto = planMix(out, side(120, 240), { bars: 16 })!;
    expect(auto.outStartMs).toBe(240000 - 32000);
    const now = planMix(out, side(120, 240), { bars: 16, earliest: true })!;
    expect(now.outStartMs).toBe(12000);
  });
  it("falls back when no outgoing bar leaves room, and refuses at the end", () => {
    const out = side(120, 40, { positionMs: 20000, downbeatsMs: [0, 2000], beatsMs: [0, 500] });
    expect(planMix(out, side(120, 240), { bars: 16 })!.outStartMs).toBe(20500);
    expect(planMix({ ...out, positionMs: 39600 }, side(120, 240), { bars: 16 })).toBeNull();
  });
  it("enters at the start when no incoming bar fits, and dodges incoming vocals by more than 1 ms", () => {
    expect(planMix(side(120, 240), side(120, 20, { startMs: 300 }), { bars: 16 })!.inCueMs).toBe(300);
    const sung = (ms: number): VocalRegion[] => [{ startMs: 0, endMs: ms }];
    expect(planMix(side(120, 240), side(120, 240, { vocals: sung(32000) }), { bars: 16 })!.inCueMs).toBe(32000);
    const close: VocalRegion[] = [{ startMs: 0, endMs: 1 }];
    expect(planMix(side(120, 240), side(120, 240, { vocals: close }), { bars: 16 })!.inCueMs).toBe(0);
  });
  it("moves an AutoMix start away from singing over singing", () => {
    const vocals: VocalRegion[] = [{ startMs: 0, endMs: 240000 }];
    const out = side(120, 240, { vocals: [{ startMs: 200000, endMs: 240000 }] });
    const plan = planMix(out, side(120, 240, { vocals }), { bars: 8, avoidVocals: true })!;
    expect(plan.outStartMs + plan.outSpanMs).toBeLessThanOrEqual(200000 + 1);
    const blind = planMix(out, side(120, 240, { vocals }), { bars: 8, avoidVocals: false })!;
    expect(blind.clashSeconds).toBeGreaterThan(0.5);
  });
  it("uses a mix length of 7 bars as given", () =>
    expect(planMix(side(120, 240), side(120, 240), { bars: 7 })!.seconds).toBeCloseTo(14, 9));
});

describe("crossfaderGains", () => {
  it.each([
    [-1, "smooth", [1, 0]],
    [-1, "linear", [1, 0]],
    [-1, "cut", [1, 0]],
    [2, "smooth", [0, 1]],
    [0, "smooth", [Math.SQRT1_2, Math.SQRT1_2]],
    [0, "linear", [0.5, 0.5]],
    [0, "cut", [1, 1]],
    [-0.9, "cut", [1, 0.6]],
    [0, "unknown", [Math.SQRT1_2, Math.SQRT1_2]],
  ])("at %d with %s", (x, curve, want) => {
    const [a, b] = crossfaderGains(x, curve);
    expect(a).toBeCloseTo(want[0], 9);
    expect(b).toBeCloseTo(want[1], 9);
  });
});

describe("cue suggestions", () => {
  const downbeats = Array.from({ length: 120 }, (_, i) => i * 2000);
  it("suggestCues: none without downbeats, the first phrase always, 8 bars apart", () => {
    expect(suggestCues([], null, 240000, null)).toEqual([]);
    const low = new Uint8Array(24000);
    low.fill(200, 6400, 12800);
    const cues = suggestCues(downbeats, low, 240000, null);
    expect(cues[0]).toBe(0);
    expect(cues).toContain(64000);
    for (let i = 1; i < cues.length; i++) expect(cues[i] - cues[i - 1]).toBeGreaterThanOrEqual(16000 - 1);
  });
  it("suggestCuesByEnergy: [0] under 4 s, 15 s apart, none in the last 4 s", () => {
    expect(suggestCuesByEnergy(new Uint8Array(399), 3990)).toEqual([0]);
    const low = new Uint8Array(18000);
    for (let i = 0; i < low.length; i++) low[i] = Math.floor(i / 1000) % 2 ? 220 : 20;
    const cues = suggestCuesByEnergy(low, 180000);
    expect(cues[0]).toBe(0);
    for (let i = 1; i < cues.length; i++) expect(cues[i] - cues[i - 1]).toBeGreaterThanOrEqual(15000);
    expect(cues.every((c) => c < 176000)).toBe(true);
  });
});

describe("rhythmBeats", () => {
  const beats = Array.from({ length: 400 }, (_, i) => i * 500);
  it("is 4 for few beats and for flat bands", () => {
    expect(rhythmBeats(beats.slice(0, 95), new Uint8Array(20000), new Uint8Array(20000), 100)).toBe(4);
    expect(rhythmBeats(beats, new Uint8Array(20000).fill(9), new Uint8Array(20000).fill(9), 100)).toBe(4);
  });
  it("finds an 8-beat pattern", () => {
    const low = new Uint8Array(20000);
    const high = new Uint8Array(20000);
    for (let b = 0; b < 400; b++) {
      const i = b * 50;
      low[i] = b % 8 === 0 ? 250 : b % 8 === 3 ? 180 : 40;
      high[i + 25] = b % 8 === 5 ? 200 : 30;
    }
    expect(rhythmBeats(beats, low, high, 100)).toBe(8);
  });
});
