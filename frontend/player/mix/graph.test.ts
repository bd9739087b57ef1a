import { describe, expect, it } from "vitest";
import { connectLiveMixEffects, createAutoMixOutputBus } from "./effects";
import type { MixPlan } from "./planner";
import { MixStretcher, planStretchStart } from "./stretch";

// A context that records what the effects ask of it: every parameter's
// automation calls and every connection.
class Param {
  value = 0;
  calls: [string, number, number][] = [];
  setValueAtTime(v: number, t: number) {
    this.calls.push(["set", v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.calls.push(["linear", v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.calls.push(["exp", v, t]);
  }
  setTargetAtTime(v: number, t: number) {
    this.calls.push(["target", v, t]);
  }
  cancelScheduledValues() {}
}
class Node {
  out = new Set<unknown>();
  type = "";
  [param: string]: unknown;
  constructor(
    public kind: string,
    params: string[] = [],
  ) {
    for (const p of params) this[p] = new Param();
  }
  connect<T>(n: T): T {
    this.out.add(n);
    return n;
  }
  disconnect(n?: unknown) {
    if (n === undefined) this.out.clear();
    else if (!this.out.delete(n)) throw new Error("not connected");
  }
  start() {}
  stop() {}
}
function fakeContext(currentTime = 100) {
  const made: Node[] = [];
  const make = (kind: string, params: string[]) => {
    const n = new Node(kind, params);
    made.push(n);
    return n;
  };
  const ctx = {
    currentTime,
    sampleRate: 48000,
    destination: new Node("destination"),
    createBiquadFilter: () => make("biquad", ["frequency", "gain", "Q"]),
    createGain: () => make("gain", ["gain"]),
    createDelay: () => make("delay", ["delayTime"]),
    createOscillator: () => make("oscillator", ["frequency"]),
    createDynamicsCompressor: () => make("compressor", ["threshold", "ratio", "knee", "attack", "release"]),
  };
  return { ctx: ctx as unknown as BaseAudioContext, made };
}

const plan = (extra: Partial<MixPlan> = {}): MixPlan =>
  ({
    fromTrackId: "a",
    toTrackId: "b",
    durationSeconds: 10,
    commonBpm: 120,
    outgoingBpm: 120,
    beatmatched: true,
    style: "beatmatch",
    incomingRate: 0.97,
    outgoingRate: 1,
    incomingCueMs: 30000,
    outgoingCueMs: 180000,
    ...extra,
  }) as MixPlan;

describe("live mix effects", () => {
  it.each([
    [
      "outgoing",
      [
        ["set", 0, 100],
        ["set", 0, 103.75],
        ["linear", -24, 104.25],
      ],
    ],
    [
      "incoming",
      [
        ["set", -24, 100],
        ["set", -24, 103.75],
        ["linear", 0, 104.25],
      ],
    ],
  ] as const)("the bass swap of the %s song happens 4 s in for a 0.5-s beat over 10 s", (side, calls) => {
    const { ctx, made } = fakeContext();
    const input = new Node("loudness");
    const output = new Node("fade");
    input.connect(output);
    const stop = connectLiveMixEffects(ctx, side, plan(), { input: input as never, output: output as never }, false);
    const bass = made.find((n) => n.kind === "biquad" && n.type === "lowshelf")!;
    expect((bass.gain as Param).calls).toEqual(calls);
    // the path runs through the filters now, and comes back straight when stopped
    expect(input.out.has(output)).toBe(false);
    stop();
    expect([...input.out]).toEqual([output]);
  });

  it.each([
    ["echo_out", "outgoing", 4],
    ["filter_fade", "incoming", 0],
  ])("%s on the %s side adds %i delays", (style, side, delays) => {
    const { ctx, made } = fakeContext();
    const input = new Node("loudness");
    const output = new Node("fade");
    input.connect(output);
    connectLiveMixEffects(
      ctx,
      side as "outgoing",
      plan({ style: style as "echo_out", beatmatched: false }),
      { input: input as never, output: output as never },
      false,
    );
    const d = made.filter((n) => n.kind === "delay").map((n) => (n.delayTime as Param).value);
    expect(d).toHaveLength(delays);
    // one to four beats of 0.5 s
    if (delays) expect(d).toEqual([0.5, 1, 1.5, 2]);
  });

  it("the output bus is transparent when off and a limiter when on", () => {
    const { ctx, made } = fakeContext(5);
    const bus = createAutoMixOutputBus(ctx);
    const comp = made.find((n) => n.kind === "compressor")!;
    expect([(comp.threshold as Param).value, (comp.ratio as Param).value, (comp.knee as Param).value]).toEqual([
      0, 1, 0,
    ]);
    bus.setEnabled(true);
    expect((comp.threshold as Param).calls).toEqual([["target", -3, 5]]);
    expect((comp.ratio as Param).calls).toEqual([["target", 20, 5]]);
  });
});

describe("stretch start", () => {
  it("re-seeks an element that is more than 0.25 s away and refuses a window too short", () => {
    const p = plan({ incomingRate: 1.05, durationSeconds: 8, outgoingCueMs: 100000, incomingCueMs: 10000 });
    const s = planStretchStart(p, 100, 30, 50, 130)!;
    expect(s.B).toBeCloseTo(10 + 0.05 * 1.05, 9);
    expect(s.reseek).toBe(true);
    expect(s.G).toBeCloseTo(8, 6);
    expect(s.T1).toBeCloseTo(50.05 + 8 + 8 + 3.5, 9);
    const near = planStretchStart(p, 100, s.L - 0.1, 50, 130)!;
    expect(near.reseek).toBe(false);
    expect(planStretchStart(p, 100, 30, 50, 20)).toBeNull();
  });

  it("a plan needs no window when its rate is within 0.002 of 1", () => {
    const stretcher = new MixStretcher({} as AudioContext);
    expect(stretcher.canStretch(plan({ incomingRate: 1.001 }))).toBe(true);
    expect(stretcher.canStretch(plan({ incomingRate: 0.97 }))).toBe(false);
    expect(stretcher.canStretch(null)).toBe(true);
  });
});
