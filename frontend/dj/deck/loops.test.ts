import { describe, expect, it, vi } from "vitest";
import { native, settle } from "../testing/fixture";
import { readyDeck, track, setUpDecks } from "./testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

setUpDecks();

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
