import { afterEach, describe, expect, it, vi } from "vitest";
import { createActor, waitFor, type AnyStateMachine } from "xstate";
import type { PlaybackContext, Track } from "../context";
import {
  createPlaybackMachine,
  MixerRequestError,
  selectCapabilities,
  selectCurrentItem,
  selectDisplayItem,
  selectIsLoading,
  TrackUnavailableError,
  type AdBreak,
  type PlaybackDependencies,
} from ".";
import { PlaybackEngine } from "../engine";
import { FakeAudio, fakeClock, fakeGraph } from "../testing/engineFakes";
import { list, song } from "../testing/fixture";
import { crossfadeSessionMachine } from "./crossfadeSession";

/** A promise the test settles by hand. */
function held<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function fakes(over: Partial<PlaybackDependencies> = {}) {
  let clock = 100_000;
  const log: unknown[] = [];
  const deps: PlaybackDependencies = {
    hydrate: async () => ({}),
    resolveSource: async (t: Track) => `blob:${t.id}`,
    checkAds: async () => ({ config: { playAfterTracks: 3 }, ads: [] }),
    loadMixer: async (t: Track) => ({ vocal: `/v/${t.id}`, accompaniment: `/a/${t.id}` }),
    fetchContinuation: async (r) => ({ tracks: [], nextCursor: r.cursor, hasMore: false }),
    persist: vi.fn(),
    requireAuthentication: vi.fn(),
    notifyTrackUnavailable: vi.fn(),
    notifyMixerUnavailable: vi.fn(),
    notifyMixerServerError: vi.fn(),
    track: (e) => log.push(["track", e]),
    product: (n, f) => log.push(["product", n, f]),
    nowMilliseconds: () => clock,
    ...over,
  };
  return { deps, log, tick: (ms: number) => (clock += ms) };
}

const actors: { stop(): void }[] = [];
afterEach(() => actors.splice(0).forEach((a) => a.stop()));

function start(deps: PlaybackDependencies, authStatus: "guest" | "authenticated" = "authenticated") {
  const actor = createActor(createPlaybackMachine(deps), { input: { authStatus } });
  actor.start();
  actors.push(actor);
  return actor;
}

type Actor = ReturnType<typeof start>;
const settle = () => new Promise((r) => setTimeout(r, 0));
const inState = (a: Actor, s: string) => waitFor(a, (x) => x.matches(s), { timeout: 1000 });
const ctx = (a: Actor): PlaybackContext => a.getSnapshot().context;

async function playing(ids: (string | number)[], deps: PlaybackDependencies, index = 0) {
  const a = start(deps);
  await inState(a, "idle");
  a.send({ type: "LOAD_PLAYLIST", playlist: list(ids), index, autoplay: true });
  await inState(a, "playing");
  return a;
}

// A name the chart refers to without an implementation is skipped without a
// word (an action) or throws only when reached (a guard).
describe("the chart and its child machines", () => {
  type Node = {
    states: Record<string, Node>;
    entry: unknown[];
    exit: unknown[];
    transitions: Map<string, { actions: unknown[]; guard?: unknown }[]>;
  };
  function namesIn(machine: AnyStateMachine) {
    const actions = new Set<string>();
    const guards = new Set<string>();
    const guard = (g: unknown) => {
      if (typeof g === "string") guards.add(g);
      else (g as { guards?: unknown[] } | undefined)?.guards?.forEach(guard);
    };
    const walk = (node: Node) => {
      const all = [...node.entry, ...node.exit];
      for (const rows of node.transitions.values())
        for (const row of rows) {
          all.push(...row.actions);
          guard(row.guard);
        }
      all.forEach((x) => typeof x === "string" && actions.add(x));
      Object.values(node.states).forEach(walk);
    };
    walk(machine.root as unknown as Node);
    return { actions, guards };
  }

  it("names only actions and guards they implement", () => {
    const chart = createPlaybackMachine(fakes().deps);
    const children = Object.values(chart.implementations.actors).filter(
      (x): x is AnyStateMachine => typeof (x as AnyStateMachine).root === "object",
    );
    expect(children.map((m) => m.id).sort()).toEqual(["adBreak", "sing"]);
    // the crossfade session is stepped in place, not invoked
    for (const machine of [chart, ...children, crossfadeSessionMachine]) {
      const { actions, guards } = namesIn(machine);
      const missing = [
        ...[...actions].filter((n) => !(n in machine.implementations.actions)),
        ...[...guards].filter((n) => !(n in machine.implementations.guards)),
      ];
      expect([machine.id, missing]).toEqual([machine.id, []]);
    }
    expect(namesIn(chart).actions.size).toBeGreaterThan(80);
  });
});

describe("hydration and transport", () => {
  it("a stored queue comes back paused on its entry; an empty store is idle", async () => {
    const { deps } = fakes({ hydrate: async () => ({ playlist: list(["a", "b"]), currentIndex: 1 }) });
    const a = start(deps);
    await inState(a, "paused");
    expect(ctx(a).currentIndex).toBe(1);
    expect(ctx(a).resolvedPrimarySource).toBe("blob:b");
    expect(ctx(a).desiredTransport).toBe("paused");
    a.send({ type: "PLAY" });
    expect(a.getSnapshot().matches("playing")).toBe(true);
    await inState(start(fakes().deps), "idle");
  });

  it("events that arrive before the stored queue is read do not overwrite it", async () => {
    const gate = held<Partial<PlaybackContext>>();
    const { deps } = fakes({ hydrate: () => gate.promise });
    const a = start(deps);
    a.send({ type: "AUTH_CHANGED", status: "authenticated" });
    a.send({ type: "TOGGLE_REPEAT" });
    expect(deps.persist).not.toHaveBeenCalled();
    gate.resolve({ playlist: list(["a", "b"]), currentIndex: 1 });
    await inState(a, "paused");
    expect(deps.persist).toHaveBeenCalled();
    expect((deps.persist as ReturnType<typeof vi.fn>).mock.calls.at(-1)![0].currentIndex).toBe(1);
  });

  // A new list that starts on the playing song replaces the queue without a
  // restart; the stored queue used to keep the old list.
  it("a new list starting on the playing song keeps it playing and is stored", async () => {
    const { deps } = fakes();
    const a = await playing(["a", "b"], deps);
    a.send({
      type: "LOAD_PLAYLIST",
      playlist: list(["a", "c", "d"], { id: "selection:1", name: "3 songs" }),
      index: 0,
      autoplay: true,
    });
    expect(a.getSnapshot().matches("playing")).toBe(true);
    const stored = (deps.persist as ReturnType<typeof vi.fn>).mock.calls.at(-1)![0] as PlaybackContext;
    expect([stored.playlist?.name, stored.playlist?.tracks.map((t) => t.id), stored.currentIndex]).toEqual([
      "3 songs",
      ["a", "c", "d"],
      0,
    ]);
  });

  it("a guest who presses play is sent to sign in", async () => {
    const { deps } = fakes({ hydrate: async () => ({ playlist: list(["a"]), currentIndex: 0 }) });
    const a = start(deps, "guest");
    await inState(a, "paused");
    a.send({ type: "PLAY" });
    expect(deps.requireAuthentication).toHaveBeenCalledTimes(1);
    expect(a.getSnapshot().matches("paused")).toBe(true);
  });

  // A pause pressed while a step is under way used to be lost, and the song
  // then started anyway.
  it.each([
    { name: "a song resolves", event: { type: "PAUSE" } as const, hold: "resolve" },
    { name: "a song resolves (toggle)", event: { type: "TOGGLE_PLAY" } as const, hold: "resolve" },
    { name: "a Sing pair loads", event: { type: "PAUSE" } as const, hold: "mixer" },
    { name: "an ad is checked", event: { type: "PAUSE" } as const, hold: "ads" },
  ])("a pause while $name ends in paused", async ({ event, hold }) => {
    const gate = held<unknown>();
    const { deps } = fakes();
    const slow = async <T>(v: T) => (await gate.promise, v);
    if (hold === "resolve") deps.resolveSource = (t) => slow(`blob:${t.id}`);
    if (hold === "mixer") deps.loadMixer = (t) => slow({ vocal: `/v/${t.id}`, accompaniment: `/a/${t.id}` });
    if (hold === "ads") deps.checkAds = () => slow<AdBreak>({ config: { playAfterTracks: 3 }, ads: [] });
    const a = start(deps);
    await inState(a, "idle");
    if (hold === "resolve") {
      a.send({ type: "LOAD_PLAYLIST", playlist: list(["a", "b"]), autoplay: true });
    } else {
      gate.resolve(null);
      a.send({ type: "LOAD_PLAYLIST", playlist: list(["a", "b"]), autoplay: true });
      await inState(a, "playing");
      (gate as { promise: Promise<unknown> }).promise = new Promise(() => {});
      const again = held<unknown>();
      Object.assign(gate, again);
      if (hold === "mixer") a.send({ type: "ENABLE_MIXER" });
      else {
        a.send({ type: "ADS_CONFIG", adsEnabled: true, playAfterTracks: 1 });
        a.send({ type: "AUDIO.ENDED" });
      }
    }
    expect(selectIsLoading(a.getSnapshot())).toBe(true);
    a.send(event);
    expect(selectIsLoading(a.getSnapshot())).toBe(false);
    gate.resolve(null);
    await inState(a, "paused");
    await settle();
    expect(a.getSnapshot().matches("paused")).toBe(true);
    expect(ctx(a).desiredTransport).toBe("paused");
  });
});

// The chart and the audio engine together, the next song's address held by
// hand: the chart and the engine's crossfade ask the same resolver, as in the
// application. A pause while it resolved used to drop the skip's crossfade
// and go back to the song left, paused where it was.
describe("a pause while the song skipped to resolves", () => {
  function skipRig(mode: string) {
    const gate = held<string>();
    const resolve = (t: Track) => (t.id === "b" ? gate.promise : Promise.resolve(`blob:${t.id}`));
    const { deps } = fakes({ resolveSource: resolve });
    const a = start(deps);
    const plays: string[] = [];
    class Element extends FakeAudio {
      play() {
        plays.push(this.src);
        return super.play();
      }
    }
    const engine = new PlaybackEngine({
      send: (e) => a.send(e),
      createElement: () => new Element() as unknown as HTMLAudioElement,
      graph: fakeGraph(),
      clock: fakeClock(),
      storage: null,
      resolveTrack: resolve,
    });
    const sub = a.subscribe((s) => engine.update({ state: String(s.value), context: s.context }));
    actors.push({ stop: () => (sub.unsubscribe(), engine.dispose()) });
    const run = async (pause: "PAUSE" | "TOGGLE_PLAY") => {
      await inState(a, "idle");
      a.send({ type: "SET_TRANSITION_MODE", mode });
      a.send({ type: "LOAD_PLAYLIST", playlist: list(["a", "b", "c"]), autoplay: true });
      await inState(a, "playing");
      a.send({ type: "AUDIO.METADATA", duration: 200 });
      const old = engine.primary as unknown as FakeAudio;
      await vi.waitFor(() => expect(old.paused).toBe(false));
      old.currentTime = 4.3;
      a.send({ type: "AUDIO.TIME", position: 4.3 });
      a.send({ type: "NEXT", cause: "user_skip" });
      expect(selectDisplayItem(a.getSnapshot())?.id).toBe("b");
      plays.length = 0;
      a.send({ type: pause });
      // silent at once, not once the address comes
      expect(old.paused).toBe(true);
    };
    return { a, engine, gate, plays, run };
  }

  const unavailable = new TrackUnavailableError("b");
  it.each([
    { mode: "crossfade", pause: "PAUSE", outcome: "resolves", want: "b", error: null },
    { mode: "automix", pause: "TOGGLE_PLAY", outcome: "resolves", want: "b", error: null },
    { mode: "off", pause: "TOGGLE_PLAY", outcome: "resolves", want: "b", error: null },
    { mode: "crossfade", pause: "TOGGLE_PLAY", outcome: "fails", want: "b", error: "source" },
    // gone from the service: the skip goes on to the song after, still paused
    { mode: "automix", pause: "PAUSE", outcome: "is unavailable", want: "c", error: null },
  ] as const)("$mode, $pause, the address $outcome: paused on $want", async ({ mode, pause, outcome, want, error }) => {
    const { a, engine, gate, plays, run } = skipRig(mode);
    await run(pause);
    if (outcome === "resolves") gate.resolve("blob:b");
    else gate.reject(outcome === "fails" ? new Error("offline") : unavailable);
    await inState(a, "paused");
    await settle();
    const s = a.getSnapshot();
    expect([String(s.value), selectCurrentItem(s)?.id, selectDisplayItem(s)?.id]).toEqual(["paused", want, want]);
    expect([s.context.desiredTransport, s.context.crossfadeSession, s.context.error?.code ?? null]).toEqual([
      "paused",
      null,
      error,
    ]);
    expect(plays).toEqual([]);
    expect([engine.primary, engine.spare].every((el) => el.paused)).toBe(true);
    if (outcome !== "resolves") return;
    // a later play starts the song skipped to from its start
    expect(s.context.position).toBe(0);
    a.send({ type: "PLAY" });
    await vi.waitFor(() => expect(plays).toEqual(["blob:b"]));
    const now = a.getSnapshot();
    expect([String(now.value), selectCurrentItem(now)?.id, now.context.position, engine.primary.src]).toEqual([
      "playing",
      "b",
      0,
      "blob:b",
    ]);
  });
});

// A skip's session shows its target on the bar from the start; whatever
// stops the mix in the middle lands there, never back on the song left.
// The engine's reports are sent by hand, in the order it sends them.
describe("a skip's crossfade stopped in the middle", () => {
  const ready = { type: "AUDIO.CROSSFADE_READY", uri: "blob:b", targetTrackId: "b" } as const;
  const handoff = { type: "AUDIO.CROSSFADE_HANDOFF", position: 4.9, duration: 200 } as const;
  const reached = { pending: [], sounding: [ready], "handed over": [ready, handoff] } as const;
  const aborted = { type: "AUDIO.CROSSFADE_ABORTED", reason: "resolve_failed" } as const;

  it.each([
    { at: "pending", event: { type: "PAUSE" }, state: "paused", want: "b" },
    { at: "pending", event: { type: "TOGGLE_PLAY" }, state: "paused", want: "b" },
    { at: "pending", event: aborted, state: "playing", want: "b" },
    { at: "sounding", event: aborted, state: "playing", want: "b" },
    { at: "handed over", event: aborted, state: "playing", want: "b" },
    // a further skip starts from the target shown
    { at: "pending", event: { type: "NEXT" }, state: "playing", want: "c" },
    { at: "sounding", event: { type: "NEXT" }, state: "playing", want: "c" },
    { at: "handed over", event: { type: "NEXT" }, state: "playing", want: "c" },
    { at: "pending", event: { type: "PREVIOUS" }, state: "playing", want: "a" },
  ] as const)("$at, then $event.type: $state on $want", async ({ at, event, state, want }) => {
    const { deps } = fakes();
    const a = await playing(["a", "b", "c"], deps);
    a.send({ type: "AUDIO.METADATA", duration: 200 });
    a.send({ type: "AUDIO.TIME", position: 4.3 });
    a.send({ type: "NEXT", cause: "user_skip" });
    reached[at].forEach((e) => a.send(e));
    expect([selectCurrentItem(a.getSnapshot())?.id, selectDisplayItem(a.getSnapshot())?.id]).toEqual([
      at === "handed over" ? "b" : "a",
      "b",
    ]);
    a.send(event);
    const s = await waitFor(a, (x) => x.matches(state) && selectCurrentItem(x)?.id === want, { timeout: 1000 });
    expect([selectDisplayItem(s)?.id, s.context.crossfadeSession, s.context.playlist?.tracks.length]).toEqual([
      want,
      null,
      3,
    ]);
  });
});

describe("queue steps", () => {
  it("the last entry ending with repeat off stops on it; next still wraps", async () => {
    const { deps } = fakes();
    const a = await playing(["a", "b", "c"], deps, 2);
    a.send({ type: "AUDIO.TIME", position: 199 });
    a.send({ type: "AUDIO.ENDED" });
    expect(a.getSnapshot().matches("paused")).toBe(true);
    expect(ctx(a).currentIndex).toBe(2);
    expect(ctx(a).position).toBe(0);
    expect(ctx(a).crossfadeSession).toBeNull();
    a.send({ type: "PLAY" });
    expect(a.getSnapshot().matches("playing")).toBe(true);
    a.send({ type: "SET_TRANSITION_MODE", mode: "off" }); // a cut, not a crossfade
    a.send({ type: "NEXT" });
    await inState(a, "playing");
    expect(ctx(a).currentIndex).toBe(0);
  });

  it("an end that the continuation extended goes on to the appended song", async () => {
    const { deps } = fakes({
      fetchContinuation: async () => ({ tracks: [song("x")], nextCursor: 1, hasMore: false }),
    });
    const a = await playing(["a", "b"], deps, 1);
    await waitFor(a, (s) => s.context.playlist!.tracks.length === 3);
    a.send({ type: "AUDIO.ENDED" });
    await inState(a, "playing");
    expect(ctx(a).currentIndex).toBe(2);
    expect(ctx(a).continuation.appendedIds).toEqual(["x"]);
  });

  it("repeat one restarts the entry and reports replay and complete_play", async () => {
    const { deps, log } = fakes();
    const a = await playing(["a", "b"], deps);
    a.send({ type: "TOGGLE_REPEAT" });
    a.send({ type: "AUDIO.METADATA", duration: 200.4 });
    a.send({ type: "AUDIO.TIME", position: 200 });
    log.length = 0;
    a.send({ type: "AUDIO.ENDED" });
    await inState(a, "playing");
    expect(ctx(a).currentIndex).toBe(0);
    expect(log).toEqual([
      ["product", "replay", { targetKind: "track", targetId: "a", reason: "repeat_one" }],
      ["track", { eventType: "complete_play", trackId: "a", listenedSeconds: 200, trackLengthSeconds: 200 }],
    ]);
    a.send({ type: "NEXT" });
    await inState(a, "playing");
    expect(ctx(a).currentIndex).toBe(1);
  });

  it("reports play once per entry and skip then play for the entry left", async () => {
    const { deps, log } = fakes();
    const a = await playing(["a", "b"], deps);
    a.send({ type: "AUDIO.METADATA", duration: 100 });
    a.send({ type: "AUDIO.PLAYING" });
    a.send({ type: "AUDIO.PLAYING" });
    a.send({ type: "AUDIO.TIME", position: 12 });
    a.send({ type: "NEXT", cause: "user_skip" });
    const skip = { trackId: "a", listenedSeconds: 12, trackLengthSeconds: 100, skipCause: "user_skip" };
    expect(log).toEqual([
      ["product", "playback_started", { targetKind: "track", targetId: "a" }],
      ["track", { eventType: "play", trackId: "a", trackLengthSeconds: 100 }],
      ["track", { eventType: "skip", ...skip }],
      ["track", { eventType: "play", ...skip }],
    ]);
  });

  it("loading a list holding the playing entry at the index swaps it without restarting", async () => {
    const { deps } = fakes();
    const a = await playing(["a", "b"], deps);
    a.send({ type: "AUDIO.TIME", position: 30 });
    a.send({ type: "LOAD_PLAYLIST", playlist: list(["z", "a", "y"], { id: "other" }), index: 1, autoplay: true });
    expect(a.getSnapshot().matches("playing")).toBe(true);
    expect(ctx(a).currentIndex).toBe(1);
    expect(ctx(a).position).toBe(30);
    expect(ctx(a).resolvedPrimarySource).toBe("blob:a");
  });

  it("removing the only entry empties the queue; removing the current one starts its follower", async () => {
    const { deps } = fakes();
    const one = await playing(["a"], deps);
    one.send({ type: "REMOVE_QUEUE_ITEM", index: 0 });
    expect(one.getSnapshot().matches("idle")).toBe(true);
    expect(ctx(one).playlist!.tracks).toEqual([]);
    const a = await playing(["a", "b", "c"], deps, 1);
    a.send({ type: "REMOVE_QUEUE_ITEM", index: 1 });
    await inState(a, "playing");
    expect(ctx(a).playlist!.tracks.map((t) => t.id)).toEqual(["a", "c"]);
    expect(ctx(a).currentIndex).toBe(1);
    expect(ctx(a).resolvedPrimarySource).toBe("blob:c");
  });

  it.each([
    { name: "next skips forward", event: "NEXT" as const, from: 0, want: 2 },
    { name: "previous skips backward", event: "PREVIOUS" as const, from: 2, want: 0 },
  ])("an entry gone from the service: $name, noticed once", async ({ event, from, want }) => {
    const { deps } = fakes({
      resolveSource: async (t) => (t.id === "b" ? Promise.reject(new TrackUnavailableError("b")) : `blob:${t.id}`),
    });
    const a = await playing(["a", "b", "c"], deps, from);
    a.send({ type: "SET_TRANSITION_MODE", mode: "off" }); // a cut, not a crossfade
    a.send({ type: event });
    await waitFor(a, (s) => s.matches("playing") && s.context.currentIndex === want);
    expect(ctx(a).temporarilyUnavailableTrackIds).toEqual(["b"]);
    expect(deps.notifyTrackUnavailable).toHaveBeenCalledTimes(1);
  });

  it("an entry gone from the service that was picked directly pauses on it", async () => {
    const { deps } = fakes({ resolveSource: async () => Promise.reject(new TrackUnavailableError("a")) });
    const a = start(deps);
    await inState(a, "idle");
    a.send({ type: "LOAD_PLAYLIST", playlist: list(["a", "b"]), autoplay: true });
    await inState(a, "paused");
    expect(ctx(a).currentIndex).toBe(0);
    expect(ctx(a).error).toBeNull();
    const b = start(fakes({ resolveSource: async () => Promise.reject(new Error("boom")) }).deps);
    await inState(b, "idle");
    b.send({ type: "LOAD_PLAYLIST", playlist: list(["a"]), autoplay: true });
    await inState(b, "paused");
    expect(ctx(b).error).toEqual({ code: "source", message: "boom" });
  });
});

describe("Sing, ads, output and session", () => {
  it("a vocal level above 0.9 leaves Sing at the same position", async () => {
    const { deps } = fakes();
    const a = await playing(["a"], deps);
    a.send({ type: "ENABLE_MIXER" });
    await waitFor(a, (s) => s.context.mixer.status === "enabled");
    expect(ctx(a).resolvedPrimarySource).toBe("/a/a");
    a.send({ type: "AUDIO.METADATA", duration: 180 });
    a.send({ type: "AUDIO.TIME", position: 42 });
    a.send({ type: "SET_MIXER_VOLUME", volume: 0.5 });
    expect(ctx(a).mixer.secondaryVolume).toBe(0.5);
    a.send({ type: "SET_MIXER_VOLUME", volume: 0.95 });
    await inState(a, "playing");
    expect(ctx(a).mixer.status).toBe("disabled");
    expect(ctx(a).resolvedPrimarySource).toBe("blob:a");
    expect(ctx(a).position).toBe(42);
    expect(ctx(a).duration).toBe(180);
  });

  it.each([
    [404, "notifyMixerUnavailable"],
    [500, "notifyMixerServerError"],
  ] as const)("a Sing answer %i keeps playing with a mixer error and %s", async (status, notice) => {
    const { deps } = fakes({ loadMixer: async () => Promise.reject(new MixerRequestError(status)) });
    const a = await playing(["a"], deps);
    a.send({ type: "ENABLE_MIXER" });
    await waitFor(a, (s) => s.context.error !== null);
    expect(a.getSnapshot().matches("playing")).toBe(true);
    expect(ctx(a).error).toEqual({ code: "mixer", message: `Mixer request failed with status ${status}` });
    expect(deps[notice]).toHaveBeenCalledTimes(1);
  });

  it("an ad plays after the configured count and the queue resumes at the next entry", async () => {
    const ad = { ...song("ad-1"), type: "ad" };
    const { deps } = fakes({ checkAds: async () => ({ config: { playAfterTracks: 2 }, ads: [ad] }) });
    const a = await playing(["a", "b", "c"], deps);
    a.send({ type: "ADS_CONFIG", adsEnabled: true, playAfterTracks: 1 });
    a.send({ type: "AUDIO.ENDED" });
    await waitFor(a, (s) => s.matches("playing") && s.context.contentMode === "ad");
    expect(ctx(a).activeAd!.id).toBe("ad-1");
    expect(selectCapabilities(a.getSnapshot()).canSeek).toBe(false);
    a.send({ type: "SEEK", position: 10 });
    expect(ctx(a).position).toBe(0);
    a.send({ type: "AUDIO.ENDED" });
    await waitFor(a, (s) => s.matches("playing") && s.context.contentMode === "content");
    expect(ctx(a).currentIndex).toBe(1);
    expect(ctx(a).playAfterTracks).toBe(2);
  });

  // Without an ad the queue goes on at once; only a valid count in the
  // answer changes the settings.
  it.each([
    { name: "no ad, a new count", answer: async () => ({ config: { playAfterTracks: 5 }, ads: [] }), count: 5 },
    { name: "no ad, an invalid count", answer: async () => ({ config: { playAfterTracks: 0 }, ads: [] }), count: 1 },
    { name: "the service failing", answer: () => Promise.reject(new Error("offline")), count: 1 },
  ])("an ad check answered by $name goes on to the next entry", async ({ answer, count }) => {
    const { deps } = fakes({ checkAds: answer as PlaybackDependencies["checkAds"] });
    const a = await playing(["a", "b", "c"], deps);
    a.send({ type: "ADS_CONFIG", adsEnabled: true, playAfterTracks: 1 });
    a.send({ type: "AUDIO.ENDED" });
    expect(a.getSnapshot().matches("checkingAd")).toBe(true);
    await waitFor(a, (s) => s.matches("playing") && s.context.currentIndex === 1);
    const c = ctx(a);
    expect([c.contentMode, c.activeAd, c.completedSinceAd, c.playAfterTracks]).toEqual(["content", null, 0, count]);
  });

  it.each([
    { event: "AUDIO.PLAY_REJECTED", message: "audio_context_not_running", want: ["play", "audio_context_not_running"] },
    { event: "AUDIO.PLAY_REJECTED", message: undefined, want: ["play", "Playback failed"] },
    { event: "AUDIO.ERROR", message: "Network stalled", want: ["source", "Network stalled"] },
    { event: "AUDIO.ERROR", message: undefined, want: ["source", "Media error"] },
  ] as const)("$event ($message) pauses with the error $want", async ({ event, message, want }) => {
    const { deps } = fakes();
    const a = await playing(["a", "b"], deps);
    a.send({ type: event, message });
    const c = ctx(a);
    expect([String(a.getSnapshot().value), c.desiredTransport, c.error?.code, c.error?.message]).toEqual([
      "paused",
      "paused",
      ...want,
    ]);
    // enabling Sing from there does not start the song by itself
    a.send({ type: "ENABLE_MIXER" });
    await waitFor(a, (s) => s.context.mixer.status === "enabled");
    expect(a.getSnapshot().matches("paused")).toBe(true);
  });

  it("stale output verdicts and recovery ids are ignored", async () => {
    const { deps } = fakes();
    const a = await playing(["a"], deps);
    a.send({ type: "AUDIO.RECOVERY_REQUESTED", cause: "lifecycle" });
    expect(a.getSnapshot().matches("interrupted")).toBe(true);
    const { generation } = ctx(a).audioOutput;
    a.send({ type: "AUDIO.OUTPUT_VERIFIED", generation: generation - 1 });
    expect(ctx(a).audioOutput.status).toBe("interrupted");
    a.send({ type: "AUDIO.OUTPUT_VERIFIED", generation });
    expect(ctx(a).audioOutput.status).toBe("healthy");
    const id = ctx(a).recovery.requestId;
    a.send({ type: "AUDIO.RECOVERY_SUCCEEDED", requestId: id - 1 });
    expect(a.getSnapshot().matches("interrupted")).toBe(true);
    a.send({ type: "AUDIO.RECOVERY_SUCCEEDED", requestId: id });
    expect(a.getSnapshot().matches("playing")).toBe(true);
    expect(ctx(a).recovery.status).toBe("idle");
  });

  it("sign-out drops the queue and counters but keeps volume and settings", async () => {
    const { deps } = fakes();
    const a = await playing(["a"], deps);
    a.send({ type: "SET_VOLUME", volume: 0.4 });
    a.send({ type: "TOGGLE_MUTE" });
    a.send({ type: "SET_TRANSITION_MODE", mode: "crossfade" });
    a.send({ type: "AUTH_CHANGED", status: "guest" });
    expect(a.getSnapshot().matches("idle")).toBe(true);
    const c = ctx(a);
    expect([c.playlist, c.currentIndex, c.error, c.completedSinceAd]).toEqual([null, null, null, 0]);
    expect([c.volume, c.muted, c.crossfadeEnabled, c.authStatus]).toEqual([0.4, true, true, "guest"]);
  });
});
