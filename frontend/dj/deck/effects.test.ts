import { describe, expect, it, vi } from "vitest";
import { native, settle } from "../testing/fixture";
import { readyDeck, setUpDecks } from "./testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

setUpDecks();

describe("effects", () => {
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
});
