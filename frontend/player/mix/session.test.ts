import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CrossfadeController, CrossfadeEvent, CrossfadeRequest } from "./controller";
import {
  clearPreparedAnalysis,
  mixGainCurve,
  recentMixHistory,
  rememberPreparedAnalysis,
  type MixPlan,
} from "./planner";
import { createMixSessionRunner, type MixSessionGraph, type MixSessionInput } from "./session";
import { stretchTiming } from "./timing";
import { track } from "./testing/tracks";

type Held = { resolve(v: string | null): void; reject(e: unknown): void };
const el = (name: string, currentTime = 0) => ({ name, currentTime }) as unknown as HTMLMediaElement;

function rig(canStretch: boolean, resolved: string | null | (() => Promise<string | null>) = "/api/mp3/b") {
  const calls: string[] = [];
  const events: CrossfadeEvent[] = [];
  const requests: CrossfadeRequest[] = [];
  const graph: MixSessionGraph = {
    resume: async () => calls.push("resume"),
    ensureElement: (e) => (calls.push(`wire ${(e as unknown as { name: string }).name}`), true),
    canStretch: (p) => canStretch || p.fixedTempo === true || Math.abs(p.incomingRate - 1) < 0.002,
    startStretch: () => (
      calls.push("stretch"),
      { stop: () => calls.push("stretch stop"), finish: () => calls.push("stretch finish") }
    ),
    prepareMixEffects: async () => true,
    startMixEffects: (_e, side) => (calls.push(`effects ${side}`), () => calls.push(`effects stop ${side}`)),
    setNormalizationGain: (e, db) => calls.push(`loudness ${(e as unknown as { name: string }).name} ${db}`),
  };
  const controller = {
    startCrossfade: async (_uri: string, r: CrossfadeRequest) => void requests.push(r),
  } as unknown as CrossfadeController;
  const runner = createMixSessionRunner({
    graph,
    controller,
    send: (e) => events.push(e),
    resolve: typeof resolved === "function" ? resolved : async () => resolved,
    getPrimary: () => el("a", 100),
    getSecondary: () => el("b"),
    loudnessFor: (id) => ({ gainDb: id === "a" ? -3 : -5, limitBoost: false }),
  });
  return { calls, events, requests, runner };
}

const input = (extra: Partial<MixSessionInput> = {}): MixSessionInput => ({
  session: { direction: "next", targetIndex: 1, targetTrackId: "b", durationSeconds: 10, syncRemainingSeconds: 10 },
  current: { id: "a" },
  target: { id: "b" },
  automix: true,
  options: { anchorOutgoing: true },
  incomingStartPercent: 0,
  userVolume: 0.7,
  muted: false,
  ...extra,
});

beforeEach(() => {
  clearPreparedAnalysis();
  rememberPreparedAnalysis(
    new Map([
      ["a", track({ id: "a", bpm: 120 })],
      ["b", track({ id: "b", bpm: 124 })],
    ]),
  );
});

describe("crossfade session runner", () => {
  it("a song that cannot be stretched is mixed at fixed tempo from its cue", async () => {
    const r = rig(false);
    await r.runner.start(input());
    const req = r.requests[0];
    expect(req.userVolume).toBe(0.7);
    const start = await req.resolveIncomingStartSeconds!();
    const finish = req.onRampStart!(el("a"), el("b"))!;
    const plan = recentMixHistory()[0];
    expect(plan.fixedTempo).toBe(true);
    expect([plan.outgoingRate, plan.incomingRate]).toEqual([1, 1]);
    expect(start).toBe(plan.incomingCueMs / 1000);
    expect(r.calls).not.toContain("stretch");
    expect(r.calls).toEqual([
      "resume",
      "wire a",
      "wire b",
      "loudness a -3",
      "loudness b -5",
      "effects outgoing",
      "effects incoming",
    ]);
    // a mix that did not complete takes both corrections back
    finish(false);
    expect(r.calls.slice(7)).toEqual([
      "effects stop outgoing",
      "effects stop incoming",
      "loudness a 0",
      "loudness b 0",
    ]);
  });

  it.each([
    [true, "stretch finish"],
    [false, "stretch stop"],
  ])(
    "a stretchable plan starts the element at the stretch's deck start and runs the stretch (completed %s: %s)",
    async (completed, end) => {
      const r = rig(true);
      await r.runner.start(input());
      const req = r.requests[0];
      const start = await req.resolveIncomingStartSeconds!();
      const finish = req.onRampStart!(el("a"), el("b"))!;
      const plan: MixPlan = recentMixHistory()[0];
      expect(plan.beatmatched && !plan.fixedTempo).toBe(true);
      expect(start).toBeCloseTo(stretchTiming(plan).deckStartSeconds, 9);
      expect(req.resolveGainCurve!()).toBe(mixGainCurve(plan));
      finish(completed);
      // a completed mix lets the stretch glide back and hand over by itself, and keeps the incoming song's correction
      expect(r.calls.filter((c) => c.startsWith("stretch "))).toEqual([end]);
      expect(r.calls.includes("loudness b 0")).toBe(!completed);
    },
  );

  it.each([
    ["an ad", { target: { id: "ad", isAd: true } }, "/api/mp3/b", "missing_target"],
    ["no target", { target: null }, "/api/mp3/b", "missing_target"],
    ["no address", {}, null, "resolve_failed"],
  ])("aborts for %s", async (_name, extra, resolved, reason) => {
    const r = rig(true, resolved);
    await r.runner.start(input(extra));
    expect(r.events).toEqual([{ type: "AUDIO.CROSSFADE_ABORTED", reason }]);
    expect(r.requests).toEqual([]);
  });

  it("tries each session once", async () => {
    const r = rig(true);
    await r.runner.start(input());
    await r.runner.start(input());
    expect(r.requests).toHaveLength(1);
  });

  // A pause while a skip's target resolved used to start the crossfade
  // anyway once the address came: the incoming song was loaded and played.
  it.each([
    ["resolves", (g: Held) => g.resolve("/api/mp3/b")],
    ["fails", (g: Held) => g.reject(new Error("offline"))],
  ])("a session dropped while its target resolves goes no further when the address %s", async (_name, settle) => {
    const gates: Held[] = [];
    const r = rig(true, () => new Promise<string | null>((resolve, reject) => void gates.push({ resolve, reject })));
    const started = r.runner.start(input());
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    r.runner.reset();
    settle(gates[0]);
    await started;
    expect([r.requests, r.events]).toEqual([[], []]);
    // the same session asked for again is carried out
    const again = r.runner.start(input());
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    settle(gates[1]);
    await again;
    expect(r.requests.length + r.events.length).toBe(1);
  });
});
