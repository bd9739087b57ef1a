import { describe, expect, it, vi } from "vitest";
import type { PlaybackEvent } from "../machine";
import {
  appendDiagnostic,
  contextClockMoves,
  createNetworkWatchdog,
  createPlaybackTelemetry,
  DIAGNOSTICS_KEY,
  DIRECT_OUTPUT_KEY,
  equalizerCurve,
  loudnessGain,
  mediaSessionFields,
  PlaybackEngine,
  PLAY_DEADLINE_MS,
  sanitizeEqualizer,
  startsInDirectOutput,
  type AudioGraph,
  type Clock,
  type Diagnostic,
} from ".";
import { FakeAudio, fakeClock, fakeGraph } from "../testing/engineFakes";
import { contextWith, list } from "../testing/fixture";

function rig(graphOver: Partial<AudioGraph> = {}) {
  const sent: PlaybackEvent[] = [];
  const clock = fakeClock();
  const graph = fakeGraph(graphOver);
  const store = new Map<string, string>();
  const engine = new PlaybackEngine({
    send: (e) => void sent.push(e),
    createElement: () => new FakeAudio() as unknown as HTMLAudioElement,
    graph,
    clock,
    storage: {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    } as Storage,
  });
  const el = () => engine.primary as unknown as FakeAudio;
  const types = () => sent.map((e) => e.type);
  return { engine, sent, clock, graph, store, el, types };
}

const playingView = (fields = {}) => ({
  state: "playing",
  context: contextWith({
    playlist: list(["a"]),
    currentIndex: 0,
    resolvedPrimarySource: "/api/mp3/a.mp3",
    desiredTransport: "playing",
    ...fields,
  }),
});
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("equalizer and loudness", () => {
  it.each([
    [
      { enabled: true, preset: "custom", gains: [12, 0, 0, 0, 0, 0] },
      { enabled: true, preset: "custom", gains: [12, 0, 0, 0, 0, 0] },
      -6,
    ],
    [
      { enabled: true, preset: "rock", gains: [20, -20, 1.26, 0, 0, 0] },
      { enabled: true, preset: "rock", gains: [12, -12, 1.3, 0, 0, 0] },
      -6,
    ],
    [
      { enabled: true, preset: "mine", gains: [1, 2] },
      { enabled: true, preset: "custom", gains: [0, 0, 0, 0, 0, 0] },
      -0,
    ],
    [null, { enabled: false, preset: "flat", gains: [0, 0, 0, 0, 0, 0] }, -0],
    [
      { enabled: false, preset: "dance", gains: [3.5, 6, 2, 0, 4.5, 2] },
      { enabled: false, preset: "dance", gains: [3.5, 6, 2, 0, 4.5, 2] },
      -0,
    ],
  ])("%j sanitises to %j with a preamp of %s dB", (input, want, preamp) => {
    const s = sanitizeEqualizer(input);
    expect(s).toEqual(want);
    expect(equalizerCurve(s).preampDb).toBe(preamp);
  });

  it.each([
    [0, false, 1],
    [-80, false, 10 ** (-60 / 20)],
    [9, false, 10 ** (6 / 20)],
    [9, true, 10 ** (9 / 20)],
    [14, true, 10 ** (10 / 20)],
    [NaN, false, 1],
  ])("loudness %s dB (limit boost %s) is gain %f", (db, boost, want) => {
    expect(loudnessGain(db, boost)).toBeCloseTo(want, 10);
  });
});

describe("element rules", () => {
  it("plays the routed source at the volume, paused by the transport", async () => {
    const { engine, el, graph, types } = rig();
    engine.update(playingView({ volume: 0.6 }));
    await flush();
    expect(el().src).toBe("/api/mp3/a.mp3");
    expect(el().paused).toBe(false);
    expect(graph.gains.get(el())).toBe(0.6);
    expect(types()).toContain("AUDIO.PLAYING");
    engine.update(playingView({ volume: 0.6, muted: true }));
    expect(graph.gains.get(el())).toBe(0);
    engine.update({
      ...playingView(),
      state: "paused",
      context: { ...playingView().context, desiredTransport: "paused" },
    });
    expect(el().paused).toBe(true);
  });

  it("the Sing vocal starts where the song is and a lasting drift is pulled at most every 2 s", async () => {
    const { engine, el, clock } = rig();
    const mixer = { status: "enabled" as const, vocalSource: "/v", accompanimentSource: "/a", secondaryVolume: 0.3 };
    const view = (position: number) =>
      playingView({ resolvedPrimarySource: "/a", resolvedMixerSource: "/v", mixer, position });
    engine.update(view(0));
    await flush();
    const vocal = engine.secondary as unknown as FakeAudio;
    expect(vocal.paused).toBe(false);
    const pulls: number[] = [];
    const drift = () => {
      el().currentTime += 1;
      vocal.currentTime = el().currentTime + 1; // a pipeline that keeps running ahead
    };
    for (let i = 0; i < 6; i++) {
      clock.advance(500);
      drift();
      engine.update(view(el().currentTime));
      if (vocal.currentTime === el().currentTime) pulls.push(clock.t);
    }
    expect(pulls).toHaveLength(2);
    expect(pulls[1] - pulls[0]).toBe(2000);
  });

  it.each([
    ["loads late", true],
    ["never loads", false],
  ])(
    "Sing with a vocal that %s: both are silent until the vocal can play beside the song, in step",
    async (_, loads) => {
      vi.useFakeTimers();
      try {
        const { engine, el, graph } = rig();
        const mixer = {
          status: "enabled" as const,
          vocalSource: "/v",
          accompanimentSource: "/a",
          secondaryVolume: 0.3,
        };
        const vocal = engine.secondary as unknown as FakeAudio;
        vocal.readyState = 0;
        el().currentTime = 12;
        const view = playingView({ resolvedPrimarySource: "/a", resolvedMixerSource: "/v", mixer, position: 12 });
        engine.update(view);
        await vi.advanceTimersByTimeAsync(500);
        engine.update(view);
        // both asked to play at once, held silent
        expect([el().paused, vocal.paused, graph.gains.get(el()), graph.gains.get(vocal)]).toEqual([
          false,
          false,
          0,
          0,
        ]);
        if (loads) {
          vocal.currentTime = 13; // its clock ran ahead while it loaded
          vocal.readyState = 4;
          vocal.fire("canplay");
        }
        await vi.advanceTimersByTimeAsync(PLAY_DEADLINE_MS);
        // (past the deadline the song is heard on its own)
        expect([graph.gains.get(el()), graph.gains.get(vocal), vocal.currentTime]).toEqual([1, 0.3, 12]);
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it("the first source of the page loads only once playback is wanted", () => {
    const { engine, el } = rig();
    engine.update({ state: "paused", context: { ...playingView().context, desiredTransport: "paused" } });
    expect(el().src).toBe("");
  });

  it("an element that races on after a seek is put back, and the end it raced to is not the song's", async () => {
    const { engine, el, clock, types, sent } = rig();
    engine.update(playingView());
    await flush();
    engine.seekTo(5);
    clock.advance(400);
    el().currentTime = 40;
    el().fire("timeupdate");
    expect(el().currentTime).toBeCloseTo(5.4, 6);
    expect(sent.some((e) => e.type === "AUDIO.TIME" && e.position === 40)).toBe(false);
    el().currentTime = 40;
    el().ended = true;
    el().fire("ended");
    expect(types()).not.toContain("AUDIO.ENDED");
    expect(el().currentTime).toBeLessThan(6);
    // a song played on to its end after the seek ends as ever
    clock.advance(40_000);
    el().currentTime = 40;
    el().fire("ended");
    expect(types()).toContain("AUDIO.ENDED");
  });

  it("a pause inside the 1500-ms switch window is not an interruption; later it is", async () => {
    const { engine, el, clock, types } = rig();
    engine.update(playingView());
    await flush();
    el().pause();
    expect(types()).not.toContain("AUDIO.INTERRUPTED");
    await el().play();
    clock.advance(1500);
    el().pause();
    expect(types()).toContain("AUDIO.INTERRUPTED");
  });

  it("a frozen context clock fails the output and rejects the play", async () => {
    const { engine, sent } = rig({ getContextTime: () => 3 });
    engine.update(playingView());
    await flush();
    expect(sent).toContainEqual({ type: "AUDIO.OUTPUT_FAILED", generation: 0 });
    expect(sent).toContainEqual({ type: "AUDIO.PLAY_REJECTED", message: "audio_context_clock_frozen" });
  });

  it("a context that will not run rejects with audio_context_not_running; a moving clock verifies", async () => {
    const stuck = rig({ resume: async () => false });
    stuck.engine.update(playingView());
    await flush();
    expect(stuck.sent).toContainEqual({ type: "AUDIO.PLAY_REJECTED", message: "audio_context_not_running" });
    const ok = rig();
    ok.engine.update(playingView());
    await flush();
    expect(ok.sent).toContainEqual({ type: "AUDIO.OUTPUT_VERIFIED", generation: 0 });
  });

  it("after the graph dies, a gesture plays on directly at the same position and remembers it for two hours", async () => {
    const { engine, el, sent, store, graph } = rig();
    engine.update(playingView());
    await flush();
    el().currentTime = 42;
    engine.update(playingView({ audioOutput: { status: "rebuild-required", generation: 1 } }));
    const before = el();
    engine.gesture();
    await flush();
    expect(sent.map((e) => e.type)).toEqual(expect.arrayContaining(["AUDIO.OUTPUT_REBUILT", "AUDIO.OUTPUT_DIRECT"]));
    expect(el()).not.toBe(before);
    expect(graph.isBypassed()).toBe(true);
    expect(el().src).toBe("/api/mp3/a.mp3");
    expect(el().paused).toBe(false);
    el().fire("loadedmetadata");
    expect(el().currentTime).toBe(42);
    const until = Number(store.get(DIRECT_OUTPUT_KEY));
    expect(until - Date.now()).toBeGreaterThan(7_190_000);
    expect(startsInDirectOutput({ getItem: () => String(until) } as unknown as Storage)).toBe(true);
    expect(startsInDirectOutput({ getItem: () => String(Date.now() - 1) } as unknown as Storage)).toBe(false);
  });

  it("a failing preloaded copy falls back to the stream route instead of an error", async () => {
    const { engine, el, types } = rig();
    engine.update(playingView({ resolvedPrimarySource: "blob:x" }));
    await flush();
    el().error = { code: 4, message: "bad" };
    el().fire("error");
    expect(el().src).toBe("/api/mp3/a.mp3");
    expect(types()).not.toContain("AUDIO.ERROR");
    // The snapshots that follow still name the failed copy: the route plays on.
    el().error = null;
    engine.update(playingView({ resolvedPrimarySource: "blob:x" }));
    await flush();
    expect(el().src).toBe("/api/mp3/a.mp3");
    expect(el().paused).toBe(false);
    // Another song's copy is loaded as usual.
    engine.update(playingView({ resolvedPrimarySource: "blob:y" }));
    expect(el().src).toBe("blob:y");
  });
});

describe("output checks, watchdog and records", () => {
  it("the clock must move 0.02 s within 600 ms", async () => {
    const clock = fakeClock();
    let t = 0;
    expect(await contextClockMoves(() => (t += 0.008), clock)).toBe(true);
    expect(await contextClockMoves(() => 5, clock)).toBe(false);
    expect(clock.t).toBe(450 + 600);
  });

  it("a stall reports buffering after one sample and gives up with Network stalled after five retries", () => {
    const clock = fakeClock();
    const sent: PlaybackEvent[] = [];
    const retries: number[] = [];
    const w = createNetworkWatchdog({
      sample: () => ({ paused: false, seeking: false, readyState: 2, currentTime: 10 }),
      send: (e) => void sent.push(e),
      retry: (n) => void retries.push(n),
      online: () => true,
      errorMessage: () => undefined,
      now: () => clock.t,
    });
    w.tick();
    clock.advance(500);
    w.tick();
    expect(sent).toEqual([{ type: "AUDIO.BUFFERING", buffering: true }]);
    let errorAt = -1;
    for (let i = 0; i < 200 && errorAt < 0; i++) {
      clock.advance(500);
      w.tick();
      if (sent.some((e) => e.type === "AUDIO.ERROR")) errorAt = clock.t;
    }
    expect(retries).toEqual([1, 2, 3, 4, 5]);
    expect(sent.at(-1)).toEqual({ type: "AUDIO.ERROR", message: "Network stalled" });
    expect(errorAt / 1000).toBeGreaterThan(20);
    expect(errorAt / 1000).toBeLessThan(60);
  });

  it("diagnostics keep the last 100 well-formed entries and cut error names at 80", () => {
    const m = new Map<string, string>([[DIAGNOSTICS_KEY, JSON.stringify([{ junk: true }])]]);
    const store = {
      getItem: (k: string) => m.get(k) ?? null,
      setItem: (k: string, v: string) => void m.set(k, v),
    } as Storage;
    const entry = (i: number): Diagnostic => ({
      timestamp: new Date(i).toISOString(),
      monotonicMs: i,
      event: "direct-play:rejected",
      visibility: "visible",
      desiredTransport: "playing",
      recoveryStatus: "idle",
      audio: null,
      errorName: "E".repeat(120),
    });
    let out: Diagnostic[] = [];
    for (let i = 0; i < 105; i++) out = appendDiagnostic(store, entry(i));
    expect(out).toHaveLength(100);
    expect(out[0].monotonicMs).toBe(5);
    expect(out[0].errorName).toHaveLength(80);
  });

  it("telemetry buffers 200 events, flushes in batches of 50 and keeps what could not be handed over", () => {
    const bodies: string[] = [];
    let accept = true;
    let timer: (() => void) | null = null;
    const t = createPlaybackTelemetry({
      sessionId: "s",
      deliver: (b) => (accept ? (bodies.push(b), true) : false),
      schedule: (fn) => void (timer = fn),
    });
    for (let i = 0; i < 230; i++)
      t.record({
        type: "start:ok",
        trackId: i,
        source: "route",
        state: "playing",
        at: "",
        sinceLoadMs: i,
        message: "m".repeat(300),
      });
    expect(t.size).toBe(200);
    accept = false;
    timer!();
    expect(t.size).toBe(200);
    accept = true;
    t.flush();
    expect(bodies.map((b) => JSON.parse(b).events.length)).toEqual([50, 50, 50, 50]);
    const first = JSON.parse(bodies[0]);
    expect(first).toMatchObject({ platform: "web", sessionId: "s" });
    expect(first.events[0].trackId).toBe(30);
    expect(first.events[0].message).toHaveLength(200);
  });

  it("media session metadata falls back to Unknown Track and Unknown Artist", () => {
    const texts = { unknownTrack: "Unknown Track", unknownArtist: "Unknown Artist", album: "Morvink" };
    const m = mediaSessionFields(null, texts, "", "", "", "");
    expect([m.title, m.artist, m.album]).toEqual(["Unknown Track", "Unknown Artist", "Morvink"]);
    expect(m.artwork[0].src).toMatch(/\/icons\/placeholders\/song-cover\.png$/);
  });
});
