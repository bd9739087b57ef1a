import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analysis, grid120, native, peaks, report, settle, useDjClock } from "./testing/fixture";

vi.mock("../core/bridge", async () => (await import("./testing/fixture")).bridgeMock());

const { DjDeck, eqDb, filterCorners } = await import("./deck");
const { DEFAULT_DJ_SETTINGS } = await import("./settings");

const track = (id: string, features: Record<string, unknown> | null = null) => ({
  id,
  link: "/api/mp3/" + id,
  name: id,
  artist: "",
  features,
});

const records = {
  grid: { beatsMs: grid120(60), downbeatsMs: grid120(60).filter((_, i) => i % 4 === 0), features: { bpm: 120 } },
  loud: { features: { integratedLufs: -2 } },
  quiet: { features: { integratedLufs: -30 } },
};

async function readyDeck(id = "grid", seconds = 60) {
  native.handlers.set("deck_load", () => peaks(seconds));
  const deck = new DjDeck(0);
  await deck.load(track(id));
  await settle();
  return deck;
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  native.reset();
  await useDjClock();
  vi.stubGlobal("fetch", analysis(records));
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("position reports", () => {
  it("takes only reports with the latest seq; ended_seq stops a playing deck at its end", async () => {
    const deck = await readyDeck();
    deck.play();
    await settle();
    const seq = native.last("play")!.seq as number;
    deck.report(report(30, seq - 1));
    expect(deck.position()).toBeLessThan(1);
    expect(deck.meter.peak).toBe(0.25);
    deck.report(report(12, seq));
    expect(deck.position()).toBeCloseTo(12, 6);
    vi.advanceTimersByTime(1000);
    expect(deck.position()).toBeCloseTo(13, 6);
    deck.report(report(59.9, seq, seq));
    expect(deck.state.playing).toBe(false);
    expect(deck.position()).toBe(60);
  });
  it("a start cued on another deck's place holds the clock until it is heard, then runs", async () => {
    const cue = await readyDeck();
    const deck = await readyDeck();
    cue.play();
    deck.seek(4);
    deck.playOnCue(cue, 0.3);
    await settle();
    const play = native.last("play")!;
    expect(play).toMatchObject({ type: "play", cueDeck: 0, cueSeconds: 0.3 });
    expect(deck.state.playing).toBe(true);
    expect(deck.waiting()).toBe(true);
    vi.advanceTimersByTime(250);
    deck.report(report(4, (play.seq as number) - 1));
    expect(deck.position()).toBeCloseTo(4, 6);
    vi.advanceTimersByTime(150);
    expect(deck.waiting()).toBe(false);
    expect(deck.position()).toBeCloseTo(4.1, 6);
    deck.report(report(4.1, play.seq as number));
    vi.advanceTimersByTime(100);
    expect(deck.position()).toBeCloseTo(4.2, 6);
  });
  it("ignores ended_seq on a paused deck and every report while scrubbing", async () => {
    const deck = await readyDeck();
    deck.seek(5);
    await settle();
    const seq = native.last("seek")!.seq as number;
    deck.report(report(5, seq, seq));
    expect(deck.position()).toBe(5);
    deck.scrubStart(8);
    deck.report(report(20, seq));
    expect(deck.position()).toBe(8);
  });
  it("never shows the old position after a seek", async () => {
    const deck = await readyDeck();
    deck.play();
    await settle();
    const seq = native.last("play")!.seq as number;
    deck.report(report(10, seq));
    deck.seek(40);
    deck.report(report(10.03, seq));
    expect(deck.position()).toBeGreaterThanOrEqual(40);
  });
  it.each([
    [60, 100, 59.95],
    [60, -3, 0],
    [0.03, 1, 0],
  ])("a %d s song seeks %d to %d", async (seconds, to, want) => {
    const deck = await readyDeck("none", seconds);
    deck.seek(to);
    await settle();
    expect(native.last("seek")!.seconds).toBeCloseTo(want, 9);
  });
  it("ignores a seek before any song is ready", () => {
    new DjDeck(1).seek(3);
    expect(native.of("seek")).toEqual([]);
  });
});

describe("loading", () => {
  it("attaches, reads the grid and starts the new song on a deck that was playing", async () => {
    const deck = await readyDeck();
    deck.play();
    await settle();
    native.clear();
    await deck.load(track("grid"));
    await settle();
    const types = native.messages().map((m) => m.type);
    expect(types[0]).toBe("unload");
    expect(types.indexOf("attach")).toBeLessThan(types.lastIndexOf("play"));
    expect(deck.state).toMatchObject({ status: "ready", playing: true, bpm: 120, listedBpm: 120, estimated: false });
  });
  it("ends a superseded load silently", async () => {
    let release!: (v: unknown) => void;
    native.handlers.set("deck_load", () => new Promise((r) => (release = r)));
    const deck = new DjDeck(0);
    const first = deck.load(track("a"));
    const firstRelease = release;
    const second = deck.load(track("b"));
    firstRelease(peaks(10));
    release(peaks(20));
    await Promise.all([first, second]);
    await settle();
    expect(native.of("attach")).toHaveLength(1);
    expect(deck.state).toMatchObject({ status: "ready", duration: 20 });
    expect(deck.state.track!.id).toBe("b");
  });
  it("logs a failed load and shows the error", async () => {
    native.handlers.set("deck_load", () => {
      throw "this song is no longer in your folders";
    });
    const deck = new DjDeck(0);
    await deck.load(track("x"));
    expect(deck.state.status).toBe("error");
    expect(errors).toHaveBeenCalledWith("[dj] load failed", "this song is no longer in your folders");
  });
  it.each([
    ["quiet", true, 6, 6],
    ["loud", true, -9, -9],
    ["none", true, 0, 0],
    ["quiet", false, 6, 0],
  ])("auto-gain of %s with the setting %s", async (id, on, auto, gain) => {
    native.handlers.set("deck_load", () => peaks(30));
    const deck = new DjDeck(0);
    deck.applySettings({ ...DEFAULT_DJ_SETTINGS, autoGain: on });
    await deck.load(track(id));
    expect(deck.state.autoGainDb).toBe(auto);
    expect(deck.state.gain).toBe(gain);
  });
  it("counts bad stored numbers as missing, so every message stays finite", async () => {
    vi.stubGlobal(
      "fetch",
      analysis({ bad: { features: { bpm: "fast", integratedLufs: "x" }, beatsMs: [0, "a"], audioEndMs: "end" } }),
    );
    const deck = await readyDeck("bad");
    deck.play();
    vi.advanceTimersByTime(100);
    await settle();
    const numbers = JSON.stringify(native.messages());
    expect(numbers).not.toMatch(/null,"seq"|NaN|Infinity/);
    for (const m of native.messages())
      for (const v of Object.values(m)) if (typeof v === "number") expect(Number.isFinite(v)).toBe(true);
    expect(deck.state.endMs).toBe(60000);
  });
});

describe("cues and loops", () => {
  it("returns to the start on a double cue press", async () => {
    const deck = await readyDeck();
    deck.seek(10.2);
    deck.cuePress();
    expect(deck.state.cue).toBe(10);
    deck.play();
    vi.advanceTimersByTime(1000);
    deck.cuePress();
    vi.advanceTimersByTime(200);
    deck.cuePress();
    expect(deck.state).toMatchObject({ cue: 0, playing: false });
    await settle();
    expect(native.last("seek")!.seconds).toBe(0);
  });
  it("keeps loops in bounds and refuses a too short loop-out", async () => {
    const deck = await readyDeck();
    deck.seek(4.1);
    deck.setLoopIn();
    deck.setLoopOut();
    expect(deck.state.loop).toBeNull();
    deck.autoLoop(4);
    expect(deck.state.loop).toEqual({ start: 4, end: 6, beats: 4 });
    await settle();
    expect(native.last("loop")).toMatchObject({ start: 4, end: 6, beats: 4 });
    deck.scaleLoop(1 / 1000);
    expect(deck.state.loop!.end - deck.state.loop!.start).toBeCloseTo(0.02, 9);
    for (let i = 0; i < 12; i++) deck.resizeLoop(2);
    expect(deck.state.loopSize).toBe(64);
    for (let i = 0; i < 12; i++) deck.resizeLoop(0.5);
    expect(deck.state.loopSize).toBe(0.0625);
  });
  it("returns to where the song would be when a slip loop ends", async () => {
    const deck = await readyDeck();
    deck.setSlip(true);
    deck.seek(10);
    deck.play();
    deck.autoLoop(1);
    vi.advanceTimersByTime(3000);
    deck.exitLoop();
    await settle();
    expect(native.last("seek")!.seconds).toBeCloseTo(13, 3);
  });
  it("ends the engine's loop too when a new song loads", async () => {
    const deck = await readyDeck();
    deck.autoLoop(4);
    await settle();
    native.clear();
    await deck.load(track("grid"));
    await settle();
    expect(native.of("loop")[0]).toMatchObject({ start: null, end: null });
  });
});

describe("mixer", () => {
  it.each([
    [-1, -40],
    [-0.99, -25.74],
    [-0.5, -13],
    [0.5, 3],
    [1, 6],
  ])("EQ %d gives %d dB", (v, want) => expect(eqDb(v)).toBeCloseTo(want, 2));
  it.each([
    [0.019, 20000, 10],
    [-0.019, 20000, 10],
    [-1, 200, 10],
    [1, 20000, 8000],
  ])("filter %d gives %d / %d Hz", (f, lp, hp) => {
    const c = filterCorners(f);
    expect(c.lowpass).toBeCloseTo(lp, 6);
    expect(c.highpass).toBeCloseTo(hp, 6);
  });
  it("sends the trim, channel and held bass", async () => {
    const deck = new DjDeck(1);
    deck.setGain(6);
    deck.setVolume(0.5);
    deck.setAutoEq(-1);
    await settle();
    expect(native.last("mix", 1)).toMatchObject({ lowDb: -40, bassHeld: true, channel: 0.25 });
    expect(native.last("mix", 1)!.trim).toBeCloseTo(1.9953, 4);
  });
});

describe("effects and grid editing", () => {
  it("a roll returns to where the song would be, a looper does not, every switch sends pitch 0", async () => {
    const deck = await readyDeck();
    deck.seek(10);
    deck.play();
    deck.setEffect("roll");
    vi.advanceTimersByTime(2000);
    native.clear();
    deck.setEffect("looper");
    await settle();
    expect(native.last("seek")!.seconds).toBeCloseTo(12, 3);
    expect(native.last("pitch")).toMatchObject({ semitones: 0 });
    native.clear();
    vi.advanceTimersByTime(1000);
    deck.setEffect("echo");
    await settle();
    expect(native.of("seek")).toEqual([]);
    expect(native.last("pitch")).toMatchObject({ semitones: 0 });
  });
  it("brakes down to 8 % and no further, then back to full rate", async () => {
    const deck = await readyDeck();
    deck.play();
    deck.setEffectPad(0, 0.5);
    deck.setEffect("brake");
    for (let i = 0; i < 50; i++) {
      vi.advanceTimersByTime(20);
      deck.tick(null);
    }
    expect(deck.liveRate()).toBeCloseTo(0.08, 9);
    deck.setEffect(null);
    expect(deck.liveRate()).toBe(1);
  });
  it.each([
    [0, -12],
    [0.5, 0],
    [1, 12],
  ])("pitcher at X %d gives %d semitones", async (x, want) => {
    const deck = await readyDeck();
    deck.setEffectPad(x, 0.5);
    deck.setEffect("pitcher");
    await settle();
    expect(native.last("pitch")).toMatchObject({ semitones: want });
  });
  it.each([
    [0, 0.5],
    [1, 2],
  ])("speed at X %d plays at %d with key lock off", async (x, rate) => {
    const deck = await readyDeck();
    deck.setEffectPad(x, 0.5);
    deck.setEffect("speed");
    await settle();
    expect(native.last("rate")).toMatchObject({ rate, keyLock: false, lock: true });
  });
  it("masher slices one roll length back per slice, reverse runs backwards and returns where the song would be", async () => {
    const deck = await readyDeck();
    deck.seek(20);
    deck.play();
    deck.setEffectPad(0.3, 0.5); // roll index 1: half a beat, 0.25 s at 120 BPM
    deck.setEffect("masher");
    native.clear();
    for (let i = 0; i < 25; i++) {
      vi.advanceTimersByTime(20);
      deck.tick(null);
    }
    await settle();
    // 500 ms of page time: two slices, each a quarter second back from where the deck stood
    const slices = native.of("seek").map((m) => m.seconds as number);
    expect(slices.length).toBe(2);
    for (const at of slices) expect(Math.abs(at - 20)).toBeLessThan(0.021); // within a tick
    deck.setEffect("reverse");
    await settle();
    expect(native.last("reverse")).toMatchObject({ on: true });
    const from = deck.position();
    vi.advanceTimersByTime(1000);
    expect(deck.position()).toBeCloseTo(from - 1, 6);
    native.clear();
    deck.setEffect(null);
    await settle();
    expect(native.last("reverse")).toMatchObject({ on: false });
    expect(native.last("seek")!.seconds).toBeCloseTo(from + 1, 6);
  });
  it("a roll's loop follows the pad's X and goes with the effect", async () => {
    const deck = await readyDeck();
    deck.seek(10);
    deck.play();
    deck.setEffectPad(0, 0.5);
    deck.setEffect("roll");
    expect(deck.state.loop).toMatchObject({ start: 10, end: 10.5 });
    deck.setEffectPad(0.9, 0.5);
    expect(deck.state.loop).toMatchObject({ start: 10, end: 10.0625 });
    deck.setEffect(null);
    expect(deck.state.loop).toBeNull();
  });
  it("shifts the grid and fills the hot cues from the suggestions", async () => {
    const deck = await readyDeck();
    const first = deck.state.beatsMs[1];
    deck.shiftGrid(12);
    expect([deck.state.beatsMs[1], deck.state.downbeatsMs[1]]).toEqual([first + 12, records.grid.downbeatsMs[1] + 12]);
    deck.autoCues();
    expect(deck.state.hotCues.length).toBe(8);
    expect(deck.state.hotCues[0]).toBeCloseTo(0.012, 6);
  });
  it("sends one beat hit per beat, within 80 ms before it", async () => {
    const deck = await readyDeck();
    deck.play();
    deck.setEffect("kick");
    vi.advanceTimersByTime(2000);
    await settle();
    const hits = native.of("fxHit");
    expect(hits.length).toBe(4);
    for (const h of hits) expect(h.seconds as number).toBeLessThanOrEqual(0.08);
  });
  it("switches at once when the beat is 5 ms away", async () => {
    const deck = await readyDeck();
    deck.seek(0.995 * 1);
    deck.play();
    deck.setEffectOnBeat("echo");
    expect(deck.state.effect).toBe("echo");
  });
  it("taps a tempo from the third tap and folds it into 70..180", async () => {
    const deck = await readyDeck();
    const tapAt = (ms: number, count: number) => {
      for (let i = 0; i < count; i++) {
        deck.tap();
        vi.advanceTimersByTime(ms);
      }
    };
    tapAt(300, 2);
    expect(deck.state.tapped).toBe(false);
    vi.advanceTimersByTime(3000);
    tapAt(300, 4);
    expect(deck.state.bpm).toBeCloseTo(100, 6);
    vi.advanceTimersByTime(3000);
    tapAt(1000, 4);
    expect(deck.state.bpm).toBeCloseTo(120, 6);
    deck.untap();
    expect(deck.state).toMatchObject({ bpm: 120, tapped: false, beatsMs: records.grid.beatsMs });
  });
  it("steps the tempo within 40..250 with one decimal and restores the analysed grid", async () => {
    const deck = await readyDeck();
    deck.stepBpm(0.13);
    expect(deck.state.bpm).toBe(120.1);
    for (let i = 0; i < 5; i++) deck.stepBpm(50);
    expect(deck.state.bpm).toBe(250);
    deck.untap();
    expect(deck.state.bpm).toBe(120);
  });
});
