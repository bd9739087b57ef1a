import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analysis, grid120, native, peaks, report, settle, useDjClock } from "./djFixture";

vi.mock("../app/bridge", async () => (await import("./djFixture")).bridgeMock());

const { DjDeck } = await import("../dj/deck");
const { SilentSampleBank } = await import("../dj/samples");
const { repeatsOf } = await import("../dj/sampler/patterns");
const { litDot } = await import("../dj/sampler/BeatDots");

/** A bank of four loaded slots that records what the deck asks of it. */
class RecordingBank extends SilentSampleBank {
  log: unknown[][] = [];
  durations = [0.45, 0.25, 3, 0.1];
  loaded(slot: number) {
    return slot < this.durations.length;
  }
  duration(slot: number) {
    return this.durations[slot] ?? 0;
  }
  play(slot: number, when = 0, deck: number | null = null, cue: unknown = null) {
    this.log.push(["play", slot, when, deck, cue]);
  }
  loop(slot: number, when: number, beat: number, beats: number, deck: number | null = null) {
    this.log.push(["loop", slot, when, beat, beats, deck]);
  }
  arm(slot: number, seconds: number) {
    this.log.push(["arm", slot, seconds]);
  }
  hold(slot: number, on: boolean) {
    this.log.push(["hold", slot, on]);
  }
}

const records = { grid: { beatsMs: grid120(60), downbeatsMs: grid120(60).filter((_, i) => i % 4 === 0), features: { bpm: 120 } } };

async function playingAt(position: number) {
  native.handlers.set("deck_load", () => peaks(60));
  const deck = new DjDeck(0);
  const bank = new RecordingBank();
  deck.samples = bank;
  await deck.load({ id: "grid", link: "/api/mp3/grid", name: "grid", artist: "", features: null });
  await settle();
  deck.play();
  await settle();
  deck.report(report(position, native.last("play")!.seq as number));
  return { deck, bank, now: Date.now() / 1000 };
}

beforeEach(async () => {
  native.reset();
  await useDjClock();
  vi.stubGlobal("fetch", analysis(records));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("sample pads on the beat grid", () => {
  it.each([
    // seconds after the beat at 10 s, what the press does
    [0.1, "now"],
    [0.3, "next"],
  ])("a press %s s after a beat plays %s", async (after, expected) => {
    const { deck, bank, now } = await playingAt(10 + after);
    deck.playSample(0);
    if (expected === "now") expect(bank.log).toEqual([["play", 0, 0, null, null]]);
    else {
      const [play, arm] = bank.log as [unknown[], unknown[]];
      expect(play.slice(0, 2)).toEqual(["play", 0]);
      expect(play[2]).toBeCloseTo(now + 0.5 - after, 6);
      expect(play[4]).toEqual({ deck: 0, seconds: 10.5 });
      expect(arm[0]).toBe("arm");
      expect(arm[2]).toBeCloseTo(0.5 - after, 6);
    }
  });

  it("a long sound with Loop on raises the loop size to 8 (auto); repeats go out ahead, replay after a jump back, and a second press ends them", async () => {
    const { deck, bank } = await playingAt(10.05);
    deck.patch({ sampleLoop: true });
    deck.playSample(2);
    expect([deck.state.loopSize, deck.state.loopSizeAuto]).toEqual([8, true]);
    expect(repeatsOf(deck)).toMatchObject([{ slot: 2, beat: 4, sent: 20 }]);
    bank.log = [];
    // the next cycle's beat 4 is at grid beat 28 = 14 s: sent once 0.15 s ahead
    deck.report(report(13.9, deck["seq"] as number));
    deck.tickSamples();
    deck.tickSamples();
    const plays = bank.log.filter((e) => e[0] === "play");
    expect(plays).toHaveLength(1);
    expect(plays[0][4]).toEqual({ deck: 0, seconds: 14 });
    deck.report(report(9.9, deck["seq"] as number));
    deck.tickSamples();
    expect(bank.log.filter((e) => e[0] === "play").at(-1)![4]).toEqual({ deck: 0, seconds: 10 });
    deck.playSample(2);
    expect(repeatsOf(deck)).toEqual([]);
    expect(bank.log.at(-1)).toEqual(["hold", 2, false]);
  });
});

describe("beat dots", () => {
  it.each([
    [10.05, 4, 0],
    [11.6, 4, 3],
    [13.6, 8, 1],
  ])("at %s s with a loop size of %s the lit dot is %s", async (position, size, lit) => {
    const { deck } = await playingAt(position);
    deck.patch({ loopSize: size });
    expect(litDot(deck)).toEqual({ dots: 4, lit });
  });
});
