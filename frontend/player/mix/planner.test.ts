import { describe, expect, it } from "vitest";
import { estimateGridBpm, harmonicallyCompatible, normalizationGainDb } from "./analysis";
import { mixGainCurve, planLiveMix, playbackMixOptions, type MixPlan, type MixStyle } from "./planner";
import { track } from "./testing/tracks";

const history = (...styles: MixStyle[]) => styles.map((style) => ({ style }) as MixPlan);
const allSinging = [{ startMs: 0, endMs: 300000 }];

describe("tempo matching", () => {
  it.each([
    ["steady", 0],
    ["jittered by 8 ms", 8],
  ])("120 into 124 BPM with the outgoing song anchored (%s grid)", (_name, jitterMs) => {
    const plan = planLiveMix(track({ id: "a", bpm: 120, jitterMs }), track({ id: "b", bpm: 124, jitterMs }), {
      anchorOutgoing: true,
    })!;
    expect(plan.outgoingRate).toBe(1);
    expect(plan.incomingRate).toBeCloseTo(120 / 124, 3);
    expect(plan.beatmatched).toBe(true);
    expect(plan.commonBpm).toBeCloseTo(120, 0);
    expect(plan.maxGridResidualMs!).toBeLessThanOrEqual(90);
  });

  it("128 into 64 BPM locks at 2:1 with both rates 1", () => {
    const plan = planLiveMix(track({ id: "a", bpm: 128 }), track({ id: "b", bpm: 64 }), { anchorOutgoing: true })!;
    expect(plan.outgoingRate).toBeCloseTo(1, 4);
    expect(plan.incomingRate).toBeCloseTo(1, 4);
    expect(plan.commonBpm).toBeCloseTo(64, 2);
    expect(plan.beatmatched).toBe(true);
  });

  it("a fixed-tempo plan keeps both rates at 1 and says so", () => {
    const plan = planLiveMix(track({ id: "a", bpm: 120 }), track({ id: "b", bpm: 124 }), {
      anchorOutgoing: true,
      fixedTempo: true,
      pinDuration: true,
    })!;
    expect([plan.outgoingRate, plan.incomingRate, plan.fixedTempo, plan.durationSeconds]).toEqual([1, 1, true, 10]);
  });

  it("the grid tempo of a jittered grid stays near its tempo", () => {
    expect(estimateGridBpm(track({ id: "a", bpm: 123, jitterMs: 10 }).beatsMs)).toBeCloseTo(123, 0);
    expect(estimateGridBpm([0, 100, 150])).toBeNull();
  });
});

describe("when no plan is made", () => {
  const a = track({ id: "a", bpm: 120, seconds: 200 });
  it.each([
    ["less than the transition left in the outgoing song", a, track({ id: "b", bpm: 120 }), { positionMs: 191000 }],
    ["the same song on both sides", a, track({ id: "a", bpm: 120 }), {}],
    ["an incoming song shorter than the transition", a, track({ id: "b", bpm: 120, seconds: 9 }), {}],
    ["a duration that is not positive", a, track({ id: "b", bpm: 120 }), { durationSeconds: 0 }],
  ])("%s", (_name, out, inc, options) => {
    expect(planLiveMix(out, inc, options)).toBeNull();
  });

  it("exactly the transition left still plans", () => {
    expect(planLiveMix(a, track({ id: "b", bpm: 120 }), { positionMs: 190000, manual: true })).not.toBeNull();
  });
});

describe("phrase lengths", () => {
  const settings = (crossfadeDuration: number) => ({
    crossfadeDuration,
    crossfadeOutgoingStartPercent: 0,
    crossfadeIncomingStartPercent: 0,
  });
  it.each([
    ["the default 10 s grows to 16 bars", 10, {}, 32],
    ["another setting keeps its length", 8, {}, 8],
    ["singing together keeps the default length", 10, { vocals: allSinging }, 10],
  ])("%s", (_name, setting, extra, seconds) => {
    const out = track({ id: "a", bpm: 120, ...extra });
    const inc = track({ id: "b", bpm: 120, ...extra });
    const plan = planLiveMix(out, inc, playbackMixOptions(settings(setting), setting))!;
    expect(plan.durationSeconds).toBeCloseTo(seconds, 6);
  });

  it("planning a 16-bar mix again with its length pinned keeps the phrase and its cue", () => {
    const out = track({ id: "a", bpm: 120, seconds: 64 });
    const inc = track({ id: "b", bpm: 124, seconds: 64 });
    const first = planLiveMix(out, inc, playbackMixOptions(settings(10), 10))!;
    expect(first.durationSeconds).toBeCloseTo(32, 6);
    for (const fixedTempo of [false, true]) {
      const again = planLiveMix(out, inc, {
        ...playbackMixOptions(settings(10), 10),
        durationSeconds: first.durationSeconds,
        pinDuration: true,
        fixedTempo,
        positionMs: 25000,
      })!;
      expect([again.durationSeconds, again.outgoingCueMs]).toEqual([first.durationSeconds, first.outgoingCueMs]);
    }
    // past the phrase's cue the song cannot hold it any more
    const late = { ...playbackMixOptions(settings(10), 10), durationSeconds: 32, pinDuration: true, positionMs: 32900 };
    expect(planLiveMix(out, inc, late)).toBeNull();
  });
});

describe("styles", () => {
  const matched = (extra: object = {}) => [
    track({ id: "a", bpm: 120, ...extra }),
    track({ id: "b", bpm: 121, ...extra }),
  ];

  it.each<[string, MixStyle[], MixStyle]>([
    ["no history takes the first preference", [], "filter_fade"],
    ["a style used in the last three is skipped", ["filter_fade"], "echo_out"],
    ["both used keeps the plain mix", ["echo_out", "crossfade", "filter_fade"], "beatmatch"],
    [
      "a style four transitions back is free again",
      ["crossfade", "beatmatch", "crossfade", "filter_fade"],
      "filter_fade",
    ],
  ])("%s", (_name, styles, style) => {
    const [out, inc] = matched();
    expect(planLiveMix(out, inc, { anchorOutgoing: true, history: history(...styles) })!.style).toBe(style);
  });

  it("a compatible matched pair after an effect gets a plain beat-matched mix", () => {
    const [out, inc] = matched({ key: [0, "major"], energy: 0.5 });
    expect(planLiveMix(out, inc, { anchorOutgoing: true, history: history("riser") })!.style).toBe("beatmatch");
    expect(planLiveMix(out, inc, { anchorOutgoing: true, history: history("beatmatch") })!.style).toBe("filter_fade");
  });

  it("a quiet incoming song keeps the basic style", () => {
    const [out, inc] = [track({ id: "a", bpm: 120, energy: 0.8 }), track({ id: "b", bpm: 120, energy: 0.3 })];
    expect(planLiveMix(out, inc, { anchorOutgoing: true })!.style).toBe("beatmatch");
  });

  it("echo out of an unmatched pair repeats two beats four times one beat in", () => {
    const plan = planLiveMix(track({ id: "a", bpm: 120 }), track({ id: "b", bpm: 90 }), { anchorOutgoing: true })!;
    expect(plan.beatmatched).toBe(false);
    expect(plan.style).toBe("echo_out");
    expect(plan.repeatEdits).toEqual([{ side: "outgoing", offsetSeconds: 0.5, unitSeconds: 1, repeats: 4 }]);
    expect(mixGainCurve(plan)).toBe("hold_out");
  });

  it("a drop swap of a loud pair singing together lasts two bars", () => {
    const [out, inc] = matched({ vocals: allSinging, energy: 0.8 });
    const plan = planLiveMix(out, inc, { anchorOutgoing: true })!;
    expect(plan.style).toBe("drop_swap");
    expect(plan.durationSeconds).toBeCloseTo(480 / plan.commonBpm!, 6);
    expect(plan.simultaneousVocalSeconds).toBeCloseTo(plan.durationSeconds, 6);
  });

  it.each<[string, object, object, MixStyle[], MixStyle | undefined, MixStyle, number]>([
    ["both sides silent: intro and outro remix", { vocals: [] }, { vocals: [] }, [], undefined, "intro_outro_remix", 2],
    [
      "remix used lately: smart loop",
      { vocals: [] },
      { vocals: [] },
      ["intro_outro_remix"],
      undefined,
      "smart_loop",
      1,
    ],
    ["forced beat repeat", { vocals: [] }, { vocals: [] }, [], "beat_repeat", "beat_repeat", 1],
    [
      "outgoing sings over a silent intro: vocal stutter",
      { vocals: allSinging },
      { vocals: [] },
      [],
      undefined,
      "vocal_stutter",
      1,
    ],
  ])("repeat edits: %s", (_name, outExtra, inExtra, used, forced, style, edits) => {
    const common = { key: [5, "minor"] as [number, "minor"], energy: 0.6 };
    const out = track({ id: "a", bpm: 120, ...common, ...outExtra });
    const inc = track({ id: "b", bpm: 120, ...common, ...inExtra });
    const plan = planLiveMix(out, inc, { anchorOutgoing: true, history: history(...used), style: forced })!;
    expect(plan.style).toBe(style);
    expect(plan.repeatEdits).toHaveLength(edits);
    for (const e of plan.repeatEdits!)
      expect(e.offsetSeconds + e.unitSeconds * e.repeats).toBeLessThanOrEqual(plan.durationSeconds);
  });
});

describe("keys, loudness and curves", () => {
  const keyed = (pc: number, mode: "major" | "minor") => track({ id: `k${pc}${mode}`, bpm: 120, key: [pc, mode] });
  it.each<[number, "major" | "minor", number, "major" | "minor", boolean]>([
    [0, "major", 7, "major", true],
    [0, "major", 5, "major", true],
    [0, "major", 2, "major", false],
    [0, "major", 9, "minor", true],
    [9, "minor", 0, "major", true],
    [0, "minor", 0, "major", false],
  ])("%i %s into %i %s compatible: %s", (a, am, b, bm, ok) => {
    expect(harmonicallyCompatible(keyed(a, am), keyed(b, bm))).toBe(ok);
  });

  it("a loud song with a high peak is turned down by its loudness", () => {
    expect(normalizationGainDb(track({ id: "a", bpm: 120, lufs: -8, peak: -1 }))).toBe(-10);
    expect(normalizationGainDb(track({ id: "a", bpm: 120, lufs: -30, peak: -20 }))).toBe(6);
    expect(normalizationGainDb(track({ id: "a", bpm: 120 }))).toBe(0);
  });

  it("curves follow the plan", () => {
    expect(mixGainCurve(null)).toBe("equal_power");
    expect(mixGainCurve({ beatmatched: true, style: "filter_fade" } as MixPlan)).toBe("beat_mix");
    expect(mixGainCurve({ beatmatched: false, style: "crossfade" } as MixPlan)).toBe("equal_power");
  });
});
