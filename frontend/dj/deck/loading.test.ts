import { describe, expect, it, vi } from "vitest";
import type { DeckDependencies } from "./native";
import type { LoadAnswer } from "./state";
import { analysis, native, peaks, settle } from "../testing/fixture";
import { readyDeck, track, setUpDecks } from "./testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

const { DjDeck } = await import("../deck");
const { DEFAULT_DJ_SETTINGS } = await import("../settings");
const rig = setUpDecks();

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
    expect(rig.errors).toHaveBeenCalledWith("[dj] load failed", "this song is no longer in your folders");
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

describe("a deck on its own dependencies", () => {
  it("shows the load's progress until the song is ready, and neither a non-finite value nor a superseded load's", async () => {
    const loads: { onProgress: (value: number) => void; release: (answer: LoadAnswer) => void }[] = [];
    const sent: string[] = [];
    const dependencies: DeckDependencies = {
      send: (message) => sent.push(message.type),
      load: (_deck, _source, onProgress) => new Promise((release) => loads.push({ onProgress, release })),
      cancelLoad: () => {},
      fetchAnalysis: async () => null,
    };
    const deck = new DjDeck(0, () => {}, dependencies);
    const first = deck.load(track("a"));
    loads[0].onProgress(0.3);
    expect(deck.state).toMatchObject({ status: "loading", progress: 0.3 });
    const second = deck.load(track("b"));
    loads[0].onProgress(0.9);
    loads[1].onProgress(NaN);
    expect(deck.state.progress).toBe(0);
    loads[1].onProgress(0.5);
    expect(deck.state.progress).toBe(0.5);
    loads[0].release(peaks(10));
    loads[1].release(peaks(20));
    await Promise.all([first, second]);
    loads[1].onProgress(0.7);
    expect(deck.state).toMatchObject({ status: "ready", progress: 1, duration: 20 });
    expect(sent.filter((t) => t === "attach")).toHaveLength(1);
    expect(native.calls).toEqual([]);
  });
});
