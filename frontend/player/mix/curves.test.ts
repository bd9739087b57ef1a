import { describe, expect, it } from "vitest";
import { buildEqualPowerGainCurves, computeMixGains, MIX_MAX_POWER } from "./curves";
import type { GainCurve, MixPlan } from "./planner";
import { bassSwapSeconds, deckSecondsForGlide, planNeedsStretch, solveGlideSeconds, stretchTiming } from "./timing";

const curves: GainCurve[] = ["equal_power", "beat_mix", "hold_out"];

describe("gain curves", () => {
  it.each<[GainCurve, number, number]>([
    ["equal_power", 0.7071, 0.7071],
    ["beat_mix", 0.7365, 0.7599],
    ["hold_out", 0.8725, 0.5989],
  ])("%s half way at volume 1", (curve, outgoing, incoming) => {
    const g = computeMixGains(1, 0.5, curve);
    expect(g.outgoing).toBeCloseTo(outgoing, 3);
    expect(g.incoming).toBeCloseTo(incoming, 3);
  });

  it.each(curves)("%s: ends, power ceiling and volume", (curve) => {
    expect(computeMixGains(1, 0, curve).outgoing).toBeCloseTo(1, 6);
    expect(computeMixGains(1, 0, curve).incoming).toBeCloseTo(0, 6);
    expect(computeMixGains(1, 1, curve).outgoing).toBeCloseTo(0, 6);
    expect(computeMixGains(1, 1, curve).incoming).toBeCloseTo(1, 6);
    for (let p = 0; p <= 1; p += 0.01) {
      const g = computeMixGains(1, p, curve);
      expect(g.outgoing ** 2 + g.incoming ** 2).toBeLessThanOrEqual(MIX_MAX_POWER + 1e-9);
      expect(computeMixGains(0.5, p, curve).incoming).toBeCloseTo(g.incoming / 2, 9);
    }
    // progress and volume outside 0..1 are clamped
    expect(computeMixGains(3, 2, curve)).toEqual(computeMixGains(1, 1, curve));
  });

  it("sampled curves hold the ends and at least two steps", () => {
    const c = buildEqualPowerGainCurves(0.8, 64, "beat_mix");
    expect(c.outgoing.length).toBe(64);
    expect(c.outgoing[0]).toBeCloseTo(0.8, 6);
    expect(c.incoming[63]).toBeCloseTo(0.8, 6);
    expect(buildEqualPowerGainCurves(1, 1).incoming.length).toBe(2);
  });
});

describe("stretch timing", () => {
  const plan = (incomingRate: number, extra: Partial<MixPlan> = {}) =>
    ({
      incomingRate,
      durationSeconds: 10,
      incomingCueMs: 1000,
      commonBpm: 120,
      beatmatched: true,
      ...extra,
    }) as MixPlan;

  it("solves the glide that meets the element", () => {
    expect(solveGlideSeconds(1.05, 10, 10.6, 8)).toBeCloseTo(8, 9);
    expect(deckSecondsForGlide(1.05, 10, 8, 8)).toBeCloseTo(10.6, 9);
    expect(solveGlideSeconds(1.05, 10, 100, 8)).toBe(16);
    expect(solveGlideSeconds(1.05, 10, 10, 8)).toBe(1);
  });

  it("a rate of 1.001 needs no stretch", () => {
    expect(solveGlideSeconds(1.001, 10, 12, 8)).toBe(1);
    expect(planNeedsStretch(plan(1.001))).toBe(false);
    expect(planNeedsStretch(plan(0.97))).toBe(true);
    expect(planNeedsStretch(plan(0.97, { fixedTempo: true }))).toBe(false);
  });

  it("a slowed copy starts the element early enough, moving the cue by whole bars", () => {
    const t = stretchTiming(plan(0.9));
    // shift = (10 + 4) × -0.1 = -1.4 s, so the 1 s cue moves one bar of 1.8 s
    expect(t.cueSeconds).toBeCloseTo(2.8, 9);
    expect(t.deckStartSeconds).toBeCloseTo(1.4, 9);
    expect(t.endSeconds).toBeCloseTo(2.8 + 9 + 7.6, 9);
  });

  it.each([
    [0.5, 10, 4],
    [0.5, 2, 1],
    [null, 10, 5],
  ])("bass swap with a beat of %s s over %s s at t0 + %s", (beat, D, at) => {
    expect(bassSwapSeconds(100, D, beat ? 60 / beat : null)).toBeCloseTo(100 + at, 9);
  });
});
