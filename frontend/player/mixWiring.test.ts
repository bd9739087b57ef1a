import { afterEach, describe, expect, it, vi } from "vitest";
import { createActor, waitFor } from "xstate";
import { crossfadeOf, type PlaybackContext, type Track } from "./context";
import { PlaybackEngine } from "./engine";
import {
  createFallbackDependencies,
  createPlaybackMachine,
  selectDisplayItem,
  type PlaybackDependencies,
  type PlaybackEvent,
} from "./machine";
import { nextTransitionMode, transitionModeOf, type TransitionMode } from "./mix/settings";
import { FakeAudio, fakeClock, fakeGraph } from "./testing/engineFakes";
import { list } from "./testing/fixture";

const persisted: (number | null)[] = [];
const deps: PlaybackDependencies = {
  ...createFallbackDependencies(),
  persist: (c) => void persisted.push(c.currentIndex),
  resolveSource: async (t: Track) => `blob:${t.id}`,
  nowMilliseconds: () => 1_000_000,
};

const actors: { stop(): void }[] = [];
afterEach(() => actors.splice(0).forEach((a) => a.stop()));

async function playing(mode: TransitionMode, ids = ["a", "b", "c"]) {
  const actor = createActor(createPlaybackMachine(deps), { input: { authStatus: "authenticated" } });
  actor.start();
  actors.push(actor);
  await waitFor(actor, (s) => s.matches("idle"));
  actor.send({ type: "SET_TRANSITION_MODE", mode });
  actor.send({ type: "LOAD_PLAYLIST", playlist: list(ids), index: 0, autoplay: true });
  await waitFor(actor, (s) => s.matches("playing"));
  actor.send({ type: "AUDIO.METADATA", duration: 200 });
  return actor;
}
type Actor = Awaited<ReturnType<typeof playing>>;
const ctx = (a: Actor): PlaybackContext => a.getSnapshot().context;
// the machine decides on the position reported before, so the end is seen on the second report
const reach = (a: Actor, position: number) => {
  a.send({ type: "AUDIO.TIME", position });
  a.send({ type: "AUDIO.TIME", position });
};

describe("the transition mode", () => {
  it("starts on automatic mix and the toggle cycles off, crossfade, automatic mix in three presses", () => {
    const actor = createActor(createPlaybackMachine(deps), { input: {} }).start();
    actors.push(actor);
    const seen: TransitionMode[] = [transitionModeOf(actor.getSnapshot().context)];
    for (let i = 0; i < 3; i++) {
      actor.send({ type: "SET_TRANSITION_MODE", mode: nextTransitionMode(seen[seen.length - 1]) });
      seen.push(transitionModeOf(actor.getSnapshot().context));
    }
    expect(seen).toEqual(["automix", "off", "crossfade", "automix"]);
    const c = actor.getSnapshot().context;
    expect([c.crossfadeEnabled, c.crossfadeDuration, c.autoMix]).toEqual([
      false,
      10,
      { enabled: true, mixOnNextPrev: true, mixOnSelect: true },
    ]);
  });

  it("stores only sanitised settings", () => {
    const actor = createActor(createPlaybackMachine(deps), { input: {} }).start();
    actors.push(actor);
    actor.send({
      type: "HYDRATE_CROSSFADE_SETTINGS",
      settings: { enabled: "yes", duration: 13.6, outgoingStartPercent: 37 } as never,
    });
    actor.send({ type: "SET_AUTOMIX_SETTINGS", settings: { enabled: false, mixOnSelect: 1 } as never });
    actor.send({ type: "SET_NORMALIZATION_SETTINGS", settings: { enabled: false, level: "deafening" } as never });
    const c = actor.getSnapshot().context;
    expect([
      c.crossfadeEnabled,
      c.crossfadeDuration,
      c.crossfadeOutgoingStartPercent,
      c.crossfadeIncomingStartPercent,
    ]).toEqual([false, 12, 40, 0]);
    expect(c.autoMix).toEqual({ enabled: false, mixOnNextPrev: true, mixOnSelect: true });
    expect(c.normalization).toEqual({ enabled: false, level: "normal" });
  });
});

describe("songs change by crossfades when a transition is on, by cuts when off", () => {
  it.each([
    { mode: "crossfade" as const, session: "next", index: 0 },
    { mode: "automix" as const, session: "next", index: 0 },
    { mode: "off" as const, session: null, index: 1 },
  ])("next with $mode: session $session, index $index", async ({ mode, session, index }) => {
    const a = await playing(mode);
    a.send({ type: "NEXT", cause: "user_skip" });
    await waitFor(a, (s) => s.matches("playing"));
    expect(crossfadeOf(ctx(a))?.direction ?? null).toBe(session);
    expect(ctx(a).currentIndex).toBe(index);
  });

  it.each([
    { mode: "crossfade" as const, session: true },
    { mode: "off" as const, session: false },
  ])("the end of a song with $mode opens a natural session: $session", async ({ mode, session }) => {
    const a = await playing(mode);
    reach(a, 185);
    expect(crossfadeOf(ctx(a))?.direction === "natural").toBe(session);
    if (session)
      expect(crossfadeOf(ctx(a))).toMatchObject({ status: "pending", targetIndex: 1, syncRemainingSeconds: 10 });
  });

  it("a natural crossfade that fails falls back to a cut at the end and is not tried again for that song", async () => {
    const a = await playing("crossfade");
    reach(a, 185);
    expect(crossfadeOf(ctx(a))?.direction).toBe("natural");
    a.send({ type: "AUDIO.CROSSFADE_ABORTED", reason: "crossfade_window_missed" });
    expect(crossfadeOf(ctx(a))).toBeNull();
    reach(a, 190);
    expect(crossfadeOf(ctx(a))).toBeNull();
    a.send({ type: "AUDIO.ENDED" });
    await waitFor(a, (s) => s.matches("playing") && s.context.currentIndex === 1);
    expect(ctx(a).resolvedPrimarySource).toBe("blob:b");
  });

  it("a skip whose crossfade fails cuts to the song already shown", async () => {
    const a = await playing("crossfade");
    a.send({ type: "NEXT", cause: "user_skip" });
    a.send({ type: "AUDIO.CROSSFADE_ABORTED", reason: "resolve_failed" });
    await waitFor(a, (s) => s.matches("playing") && s.context.currentIndex === 1);
    expect([crossfadeOf(ctx(a)), ctx(a).resolvedPrimarySource]).toEqual([null, "blob:b"]);
  });
});

// The real machine and engine together, with hand-made elements and graph:
// the crossfade controller's clock is the incoming element's position.
async function mixing() {
  const a = await playing("crossfade");
  persisted.length = 0;
  const graph = fakeGraph();
  const sent: PlaybackEvent[] = [];
  // what each of the engine's crossfade reports left the chart holding
  const after: { type: string; index: number | null; shown: unknown; handedOff: boolean | null; duration: number }[] =
    [];
  const engine = new PlaybackEngine({
    send: (e) => {
      sent.push(e);
      a.send(e);
      const s = a.getSnapshot();
      if (e.type.startsWith("AUDIO.CROSSFADE"))
        after.push({
          type: e.type,
          index: s.context.currentIndex,
          shown: selectDisplayItem(s)?.id,
          handedOff: crossfadeOf(s.context)?.uiSwitched ?? null,
          duration: s.context.duration,
        });
    },
    createElement: () => Object.assign(new FakeAudio(), { clockMoves: true }) as unknown as HTMLAudioElement,
    graph,
    clock: fakeClock(),
    storage: null,
  });
  const sub = a.subscribe((s) => engine.update({ state: String(s.value), context: s.context }));
  actors.push({ stop: () => (sub.unsubscribe(), engine.dispose()) });
  engine.update({ state: "playing", context: ctx(a) });
  const outgoing = engine.primary as unknown as FakeAudio;
  const incoming = engine.spare as unknown as FakeAudio;
  await vi.waitFor(() => expect(outgoing.paused).toBe(false));
  // the outgoing song reaches its start point: 9.5 s left
  outgoing.currentTime = 190.5;
  reach(a, 190.5);
  await vi.waitFor(() => expect(crossfadeOf(ctx(a))?.status).toBe("active"));
  return { a, engine, graph, sent, after, outgoing, incoming };
}

describe("the engine carries a pending session out", () => {
  it("loads the spare, fades, hands the bar over half way and makes the incoming element primary", async () => {
    const { a, engine, graph, sent, outgoing, incoming } = await mixing();
    expect([incoming.src, incoming.paused]).toEqual(["/api/mp3/b.mp3", false]);
    incoming.currentTime = 4.8;
    await vi.waitFor(() => expect(crossfadeOf(ctx(a))?.uiSwitched).toBe(true));
    expect(ctx(a).currentIndex).toBe(1);
    expect(graph.gains.get(outgoing)).toBeCloseTo(Math.cos((4.8 / 9.5) * (Math.PI / 2)), 2);
    expect(graph.gains.get(incoming)).toBeCloseTo(Math.sin((4.8 / 9.5) * (Math.PI / 2)), 2);
    incoming.currentTime = 9.6;
    await vi.waitFor(() => expect(crossfadeOf(ctx(a))).toBeNull());
    expect(engine.primary).toBe(incoming);
    expect(persisted.at(-1)).toBe(1); // the stored queue follows the mix
    expect([ctx(a).currentIndex, ctx(a).resolvedPrimarySource, String(a.getSnapshot().value)]).toEqual([
      1,
      "/api/mp3/b.mp3",
      "playing",
    ]);
    expect([outgoing.paused, outgoing.muted, graph.gains.get(incoming)]).toEqual([true, true, 1]);
    expect(incoming.src).toBe("/api/mp3/b.mp3"); // not loaded again
    const mixEvents = sent.map((e) => e.type).filter((t) => t.startsWith("AUDIO.CROSSFADE"));
    expect(mixEvents).toEqual(["AUDIO.CROSSFADE_READY", "AUDIO.CROSSFADE_HANDOFF", "AUDIO.CROSSFADE_COMPLETE"]);
    // the new primary reports its time; the old one no longer does
    incoming.currentTime = 12;
    incoming.fire("timeupdate");
    outgoing.fire("timeupdate");
    expect(ctx(a).position).toBe(12);
  });

  // A tick that finds the mix past its end reports the handoff and the
  // completion from one callback; the completion must find the session the
  // handoff left, or it would start the incoming song again from nothing.
  it("a burst of handoff and completion from one tick is applied in the order sent", async () => {
    const { a, engine, sent, after, incoming } = await mixing();
    after.length = 0;
    incoming.currentTime = 9.6;
    await vi.waitFor(() => expect(crossfadeOf(ctx(a))).toBeNull());
    const types = sent.map((e) => e.type);
    const at = types.indexOf("AUDIO.CROSSFADE_HANDOFF");
    expect(types.slice(at, at + 2)).toEqual(["AUDIO.CROSSFADE_HANDOFF", "AUDIO.CROSSFADE_COMPLETE"]);
    expect(after).toEqual([
      { type: "AUDIO.CROSSFADE_HANDOFF", index: 1, shown: "b", handedOff: true, duration: 200 },
      { type: "AUDIO.CROSSFADE_COMPLETE", index: 1, shown: "b", handedOff: null, duration: 200 },
    ]);
    // the position the handoff reported, not a fresh start
    const c = ctx(a);
    expect(c.position).toBeCloseTo(9.6, 2);
    expect([c.resolvedPrimarySource, String(a.getSnapshot().value), engine.primary]).toEqual([
      "/api/mp3/b.mp3",
      "playing",
      incoming,
    ]);
    expect(persisted.at(-1)).toBe(1);
  });

  it("a pause before half way cancels the mix and gives the outgoing song its level back", async () => {
    const { a, graph, outgoing, incoming } = await mixing();
    incoming.currentTime = 2;
    await vi.waitFor(() => expect(graph.gains.get(outgoing)).toBeLessThan(0.99));
    a.send({ type: "PAUSE" });
    expect(crossfadeOf(ctx(a))).toBeNull();
    expect([ctx(a).currentIndex, graph.gains.get(outgoing), incoming.paused, incoming.src]).toEqual([0, 1, true, ""]);
    a.send({ type: "PLAY" });
    await vi.waitFor(() => expect(outgoing.paused).toBe(false));
    expect(graph.gains.get(outgoing)).toBe(1);
  });

  it("a pause after half way completes the mix, paused on the incoming song", async () => {
    const { a, engine, incoming } = await mixing();
    incoming.currentTime = 6;
    await vi.waitFor(() => expect(crossfadeOf(ctx(a))?.uiSwitched).toBe(true));
    a.send({ type: "PAUSE" });
    expect(crossfadeOf(ctx(a))).toBeNull();
    expect([ctx(a).currentIndex, ctx(a).desiredTransport, engine.primary === (incoming as unknown)]).toEqual([
      1,
      "paused",
      true,
    ]);
    expect(incoming.paused).toBe(true);
  });
});
