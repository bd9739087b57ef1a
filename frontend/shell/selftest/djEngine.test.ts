import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SelftestEngine } from "./djModes";
import { analysis, native, peaks, settle, useDjClock } from "../../dj/testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../../dj/testing/fixture")).bridgeMock());

const { CUE_AHEAD_MS, DjEngine, listOutputs, revealOutputs } = await import("../../dj/engine");
const { DEFAULT_DJ_SETTINGS } = await import("../../dj/settings");
const { samplePeak } = await import("./steps");
const { forgetLatency, messageTransit, outputLatency } = await import("../../dj/sampler/latency");
type Engine = InstanceType<typeof DjEngine>;

const bars = (bpm: number, seconds: number) => {
  const beatsMs: number[] = [];
  for (let t = 0; t < seconds * 1000; t += 60000 / bpm) beatsMs.push(t);
  return { beatsMs, downbeatsMs: beatsMs.filter((_, i) => i % 4 === 0), features: { bpm } };
};
const records = { a: bars(120, 120), b: bars(118, 120), c: bars(120, 120) };
const track = (id: string) => ({ id, link: "/api/mp3/" + id, name: id, artist: "" });

let engines: Engine[] = [];
function engine(settings = DEFAULT_DJ_SETTINGS): Engine {
  const e = new DjEngine(settings);
  engines.push(e);
  return e;
}
async function loaded(e: Engine, ...ids: string[]) {
  native.handlers.set("deck_load", () => peaks(120));
  await Promise.all(ids.map((id, i) => e.decks[i].load(track(id))));
  await settle();
}
/** Runs ticks for ms, letting each deck's clock follow its own messages. */
function run(ms: number) {
  vi.advanceTimersByTime(ms);
}

/** An engine status whose renderer runs `frames` ahead at `rate`. */
const status = (rate: number, frames: number) => ({
  master_rate: rate,
  output_latency_ms: (frames * 1000) / rate,
  positions: [0, 0],
});

beforeEach(async () => {
  native.reset();
  forgetLatency();
  native.handlers.set("audio_status", () => status(48000, 512));
  await useDjClock();
  vi.stubGlobal("fetch", analysis(records));
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  for (const e of engines) e.dispose();
  engines = [];
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("start and end", () => {
  it("opens the outputs, subscribes in order and sends the start messages", async () => {
    const e = engine({ ...DEFAULT_DJ_SETTINGS, masterDevice: "sink-1" });
    await settle();
    expect(native.calls.filter((c) => c.cmd !== "audio_send_many").map((c) => c.cmd)).toEqual([
      "audio_set_devices",
      "audio_subscribe",
      "audio_status",
    ]);
    expect(native.calls.find((c) => c.cmd === "audio_set_devices")!.args).toEqual({ master: "sink-1", headset: "" });
    expect(native.last("limiter")).toMatchObject({ on: true });
    expect(native.last("volume")!.value).toBeCloseTo(0.81, 9);
    expect(native.last("headsetVolume")!.value).toBeCloseTo(0.64, 9);
    expect(native.of("output").map((m) => m.deck)).toEqual([0, 1]);
    e.dispose();
    await settle();
    expect(native.calls.map((c) => c.cmd)).toContain("audio_release");
    expect(native.of("unload").length).toBe(2);
  });
  it("logs failing outputs and lists none when listing fails", async () => {
    native.handlers.set("audio_set_devices", () => {
      throw "no output device";
    });
    native.handlers.set("audio_list_outputs", () => {
      throw "x";
    });
    engine();
    await settle();
    expect(console.error).toHaveBeenCalledWith("[dj] outputs", "no output device");
    expect(await listOutputs()).toEqual([]);
    expect(await revealOutputs()).toBe(true);
  });
  it("hands reports to the decks and the master meter", async () => {
    const e = engine();
    await settle();
    native.channels.at(-1)!.onmessage({
      decks: [
        { position: 0, seq: 0, ended_seq: 0, peak: 0.3, pre_peak: 0.4 },
        { position: 0, seq: 0, ended_seq: 0, peak: 0, pre_peak: 0 },
      ],
      master_peak: 0.7,
    });
    expect(e.masterMeter.peak).toBe(0.7);
    expect(e.decks[0].meter.peak).toBe(0.3);
    // The self-test harness reads the same meters through its own view of the engine.
    const harness: SelftestEngine = e;
    const sampled = Promise.all([
      samplePeak(() => harness.masterMeter.peak, 2),
      samplePeak(() => harness.decks[0].preMeter.peak, 2),
    ]);
    await vi.advanceTimersByTimeAsync(60);
    expect(await sampled).toEqual([0.7, 0.4]);
  });
});

describe("crossfader and knobs", () => {
  it("glides from -1 to +1: 0 at 300 ms, +1 at 600 ms; a hand move stops it", async () => {
    const e = engine();
    e.setCrossfader(-1);
    e.glideCrossfader(1);
    run(300);
    expect(e.state.crossfader).toBeCloseTo(0, 1);
    run(300);
    expect(e.state.crossfader).toBe(1);
    e.glideCrossfader(-1);
    run(100);
    e.setCrossfader(0.5);
    run(600);
    expect(e.state.crossfader).toBe(0.5);
  });
  it.each([
    [0, 1, 0],
    [1, 0, 1],
  ])("headset blend %d sends cue %d and master %d", async (b, cue, master) => {
    const e = engine();
    e.setHeadsetMix(b);
    await settle();
    expect(native.last("headsetMix")!.cue).toBeCloseTo(cue, 9);
    expect(native.last("headsetMix")!.master).toBeCloseTo(master, 9);
  });
});

describe("live deck and sync", () => {
  it("follows the crossfader with both decks stopped and ready, none with neither ready", async () => {
    const e = engine();
    expect(e.liveDeck()).toBeNull();
    e.mixNow();
    expect(e.state.auto.plan).toBeNull();
    await loaded(e, "a", "b");
    e.setCrossfader(0);
    expect(e.liveDeck()!.index).toBe(0);
    e.setCrossfader(0.1);
    expect(e.liveDeck()!.index).toBe(1);
  });
  it("syncs tempo to the leader and hands the master role on", async () => {
    const e = engine();
    await loaded(e, "a", "b");
    const [, b] = e.decks;
    e.setMaster(1);
    e.sync(b);
    expect(b.rate()).toBeCloseTo(120 / 118, 9);
    expect(e.state.masterDeck).toBe(0);
    expect(b.state.synced).toBe(true);
    e.sync(b);
    expect(b.state.synced).toBe(false);
  });
  it.each([
    [10.01, false],
    [10.1, true],
  ])("a deck at %d s against the leader's beat at 10 s seeks: %s", async (at, seeks) => {
    const e = engine();
    await loaded(e, "a", "c");
    e.decks[0].seek(10);
    e.decks[1].seek(at);
    await settle();
    native.clear();
    e.sync(e.decks[1]);
    await settle();
    const seek = native.last("seek", 1);
    if (seeks) expect(seek!.seconds).toBeCloseTo(10, 6);
    else expect(seek).toBeUndefined();
  });
});

describe("automatic mix", () => {
  it("starts at the planned bar, travels, pauses the outgoing deck and returns to tempo", async () => {
    const e = engine({ ...DEFAULT_DJ_SETTINGS, mixBars: 4 });
    await loaded(e, "a", "b");
    const [a, b] = e.decks;
    e.setAutoMix(true);
    const plan = e.state.auto.plan!;
    expect(plan.inRate).toBeCloseTo(120 / 118, 9);
    // 11 ms of output latency at 48 kHz: the transition leaves when the rendered position is CUE_AHEAD_MS short
    a.seek((plan.outStartMs - CUE_AHEAD_MS) / 1000 - 0.049);
    run(20);
    expect(e.state.auto.mixing).toBe(false);
    run(20);
    expect(e.state.auto.mixing).toBe(true);
    expect(b.state).toMatchObject({ playing: true, autoEq: -1, synced: true });
    await settle();
    expect(native.last("play", 1)).toMatchObject({ cueDeck: 0, cueSeconds: plan.outStartMs / 1000 });
    expect(e.state.crossfader).toBeLessThan(-0.9);
    // the incoming song holds at its cue until the bar is heard, and the fader waits for it
    run(CUE_AHEAD_MS - 40);
    expect(b.position()).toBeCloseTo(plan.inCueMs / 1000, 6);
    expect(e.state.auto.progress).toBe(0);
    expect(e.state.crossfader).toBeLessThan(-0.9);
    run(60);
    run(plan.seconds * 500);
    expect(b.state.autoEq).toBeNull();
    expect(a.state.autoEq).toBe(-1);
    expect(e.state.crossfader).toBeGreaterThan(-0.2);
    run(plan.seconds * 500 + 40);
    expect(e.state.auto.mixing).toBe(false);
    expect(e.state.crossfader).toBe(1);
    expect(a.state).toMatchObject({ playing: false, autoEq: null });
    expect(b.state.synced).toBe(false);
    run(8000);
    expect(b.rate()).toBe(1);
  });
  it.each([
    // rate, the renderer's lead in frames (on a device, through a sound server), a status round trip in ms
    [48000, 512, 0],
    [48000, 1280, 0],
    [44100, 7936, 0],
    [44100, 7936, 40],
  ])(
    "at %i Hz with a %i-frame lead and %i ms round trips the incoming start is cued on the bar in time",
    async (rate, frames, trip) => {
      native.handlers.set("audio_status", () => {
        vi.setSystemTime(Date.now() + trip);
        return status(rate, frames);
      });
      const lead = frames / rate + trip / 1000;
      const e = engine({ ...DEFAULT_DJ_SETTINGS, mixBars: 4 });
      await loaded(e, "a", "b");
      expect(outputLatency() + messageTransit()).toBeCloseTo(lead, 9);
      const [a, b] = e.decks;
      e.setAutoMix(true);
      const plan = e.state.auto.plan!;
      expect(plan.beatmatch).toBe(true);
      let startedAt: number | null = null;
      e.subscribe(() => {
        if (startedAt === null && e.state.auto.mixing) startedAt = e.renderedMs(a) - plan.outStartMs;
      });
      // the audible position is the lead and CUE_AHEAD_MS short of the bar when the start has to leave
      a.seek((plan.outStartMs - CUE_AHEAD_MS) / 1000 - lead - 0.039);
      run(20);
      expect(e.state.auto.mixing).toBe(false);
      run(20);
      expect(e.state.auto.mixing).toBe(true);
      expect(startedAt).toBeGreaterThanOrEqual(-CUE_AHEAD_MS);
      expect(startedAt).toBeLessThan(-CUE_AHEAD_MS + 20);
      expect(b.rate()).toBeCloseTo(plan.inRate, 9);
      await settle();
      expect(native.last("play", 1)).toMatchObject({ cueDeck: 0, cueSeconds: plan.outStartMs / 1000 });
    },
  );
  it("completes when the outgoing deck stops during the mix, and a hand move abandons it", async () => {
    const e = engine({ ...DEFAULT_DJ_SETTINGS, mixBars: 4 });
    await loaded(e, "a", "b");
    const [a] = e.decks;
    e.setAutoMix(true);
    a.seek(e.state.auto.plan!.outStartMs / 1000);
    run(40);
    expect(e.state.auto.mixing).toBe(true);
    a.pause();
    run(20);
    expect(e.state.auto.mixing).toBe(false);
    expect(e.state.crossfader).toBe(1);
  });
  it("starts no return to tempo for a rate within 0.001 of 1", async () => {
    const e = engine({ ...DEFAULT_DJ_SETTINGS, mixBars: 4 });
    await loaded(e, "a", "c");
    e.setAutoMix(true);
    const plan = e.state.auto.plan!;
    e.decks[0].seek(plan.outStartMs / 1000);
    run(plan.seconds * 1000 + 100);
    await settle();
    const seq = Math.max(
      ...native
        .messages()
        .filter((m) => m.deck === 0 && typeof m.seq === "number")
        .map((m) => m.seq as number),
    );
    e.decks[0].report({ position: 120, seq, ended_seq: seq, peak: 0, pre_peak: 0 });
    run(20);
    expect(e.state.auto.mixing).toBe(false);
    expect(e.decks[1].rate()).toBe(1);
  });
  it("Mix now starts the live deck and mixes from the first bar ahead with AutoMix off", async () => {
    const e = engine({ ...DEFAULT_DJ_SETTINGS, mixBars: 4 });
    await loaded(e, "a", "b");
    e.decks[0].seek(10.2);
    e.mixNow();
    expect(e.decks[0].state.playing).toBe(true);
    expect(e.state.auto).toMatchObject({ enabled: false, outgoing: 0 });
    expect(e.state.auto.plan!.outStartMs).toBe(12000);
    run(1280);
    expect(e.state.auto.mixing).toBe(false);
    run(20);
    expect(e.state.auto.mixing).toBe(true);
    e.glideCrossfader(0);
    expect(e.state.auto.mixing).toBe(false);
  });
  it("fetches the next song onto an empty incoming deck", async () => {
    const e = engine();
    await loaded(e, "a");
    e.nextTrack = vi.fn(() => track("b"));
    e.setAutoMix(true);
    run(20);
    await settle();
    expect(e.nextTrack).toHaveBeenCalledTimes(1);
    expect(e.decks[1].state.track!.id).toBe("b");
  });
});
