import { describe, expect, it, vi } from "vitest";
import { native, report, settle } from "../testing/fixture";
import { readyDeck, setUpDecks } from "./testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

const { DjDeck } = await import("../deck");
setUpDecks();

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
