import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analysis, grid120, native, peaks, report, settle, useDjClock } from "../testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

const { DjDeck } = await import("../deck");
const { SilentSampleBank } = await import("../samples");
const {
  repeatsOf,
  patternOf,
  samplePatternBeat,
  setSampleManual,
  setSampleLoop,
  armSampleBeat,
  removeSampleHits,
  undoSampleHit,
} = await import("./patterns");
const { litDot } = await import("./BeatDots");
const { forgetLatency, renderLead, setOutputLatency } = await import("./latency");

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
  stop(slot: number | null = null) {
    this.log.push(["stop", slot]);
  }
}

const records = {
  grid: { beatsMs: grid120(60), downbeatsMs: grid120(60).filter((_, i) => i % 4 === 0), features: { bpm: 120 } },
};

/** A deck on the 120 BPM grid song at `position`, playing or paused, with a recording bank. */
async function deckAt(position: number, playing: boolean) {
  native.handlers.set("deck_load", () => peaks(60));
  const deck = new DjDeck(0);
  const bank = new RecordingBank();
  deck.samples = bank;
  await deck.load({ id: "grid", link: "/api/mp3/grid", name: "grid", artist: "", features: null });
  await settle();
  if (playing) {
    deck.play();
    await settle();
    deck.report(report(position, native.last("play")!.seq as number));
  } else {
    deck.seek(position);
    await settle();
  }
  return { deck, bank, now: Date.now() / 1000 };
}
const playingAt = (position: number) => deckAt(position, true);
const pausedAt = (position: number) => deckAt(position, false);

beforeEach(async () => {
  native.reset();
  forgetLatency();
  setOutputLatency(0.01);
  await useDjClock();
  vi.stubGlobal("fetch", analysis(records));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("sample pads on the beat grid", () => {
  it.each([
    // output latency, seconds after the beat at 10 s, the beat the hit is cued on
    [0.01, 0.1, 10.5],
    [0.01, 0.3, 10.5],
    [0.18, 0.25, 10.5],
    // 0.2 s before 10.5 lies inside the renderer's lead (0.18 s and the send margin): the beat after
    [0.18, 0.3, 11],
    [0.18, 0.48, 11],
  ])("with %s s of latency a press %s s after a beat is cued on %s s", async (latency, after, beat) => {
    setOutputLatency(latency);
    const { deck, bank, now } = await playingAt(10 + after);
    deck.playSample(0);
    const [play, arm] = bank.log as [unknown[], unknown[]];
    expect(bank.log).toHaveLength(2);
    expect(play.slice(0, 2)).toEqual(["play", 0]);
    expect(play[4]).toEqual({ deck: 0, seconds: beat });
    expect(play[2]).toBeCloseTo(now + beat - 10 - after, 6);
    expect(arm[0]).toBe("arm");
    expect(arm[2]).toBeCloseTo(beat - 10 - after, 6);
    expect(beat - 10 - after).toBeGreaterThan(renderLead());
  });

  it("with Loop on the first hit is the press's own beat, and the repeats continue from it a cycle later", async () => {
    setOutputLatency(0.18);
    const { deck, bank } = await playingAt(10.33);
    deck.patch({ sampleLoop: true });
    deck.playSample(0);
    // 10.5 s is only 0.17 s away: the first hit is grid beat 22 (11 s), beat 2 of the 4-beat pattern
    expect(repeatsOf(deck)).toMatchObject([{ slot: 0, beat: 2, sent: 22 }]);
    const cues = () => bank.log.filter((e) => e[0] === "play").map((e) => (e[4] as { seconds: number }).seconds);
    expect(cues()).toEqual([11]);
    for (let at = 10.35; at < 13.2; at += 0.05) {
      deck.report(report(at, deck["transport"].latestSeq));
      deck.tickSamples();
    }
    expect(cues()).toEqual([11, 13]);
  });

  it("a long sound with Loop on raises the loop size to 8 (auto); repeats go out ahead, replay after a jump back, and a second press ends them", async () => {
    const { deck, bank } = await playingAt(10.05);
    deck.patch({ sampleLoop: true });
    deck.playSample(2);
    expect([deck.state.loopSize, deck.state.loopSizeAuto]).toEqual([8, true]);
    expect(repeatsOf(deck)).toMatchObject([{ slot: 2, beat: 5, sent: 21 }]);
    bank.log = [];
    // the next cycle's beat 5 is at grid beat 29 = 14.5 s: sent once, 0.5 s ahead at most, so that it reaches the
    // native side before a sound server's output latency has rendered that beat
    for (const at of [13.9, 14.1, 14.4]) {
      deck.report(report(at, deck["transport"].latestSeq));
      deck.tickSamples();
      expect(bank.log.filter((e) => e[0] === "play")).toHaveLength(at === 13.9 ? 0 : 1);
    }
    const plays = bank.log.filter((e) => e[0] === "play");
    expect(plays).toHaveLength(1);
    expect(plays[0][4]).toEqual({ deck: 0, seconds: 14.5 });
    deck.report(report(10.1, deck["transport"].latestSeq));
    deck.tickSamples();
    expect(bank.log.filter((e) => e[0] === "play").at(-1)![4]).toEqual({ deck: 0, seconds: 10.5 });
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

/** Hits spread over the four loaded slots and distinct beats, for filling a pattern. */
const spread = (n: number) => Array.from({ length: n }, (_, i) => ({ slot: i % 4, beat: 8 + Math.floor(i / 4) }));

describe("recording a pattern with Manual", () => {
  it("records hits on a page-clock pattern while paused: snapped to the beat, looped from the next cycle or from the coming beat", async () => {
    const { deck, bank, now } = await pausedAt(10);
    setSampleManual(deck, true);
    deck.playSample(0);
    expect(patternOf(deck)).toEqual({ start: now, beat: 0.5, size: 4 });
    // on beat 0: sounds now and loops from the next cycle
    expect(bank.log).toEqual([
      ["play", 0, 0, null, null],
      ["loop", 0, now + 2, 0.5, 4, null],
    ]);
    // 0.4 beat before beat 2 (0.2 s ahead): loops from that beat, nothing now
    vi.advanceTimersByTime(800);
    bank.log = [];
    deck.playSample(1);
    expect(bank.log).toHaveLength(1);
    expect(bank.log[0].slice(0, 2)).toEqual(["loop", 1]);
    expect(bank.log[0][2]).toBeCloseTo(now + 1, 6);
    expect(samplePatternBeat(deck)).toBeCloseTo(1.6, 6);
    // the same slot on the same beat again only plays once
    bank.log = [];
    deck.playSample(1);
    expect(bank.log.map((e) => e[0])).toEqual(["play"]);
    expect(deck.state.sampleHits).toEqual([
      { slot: 0, beat: 0 },
      { slot: 1, beat: 2 },
    ]);
  });

  it.each([
    // where, hits already there, whether the press is recorded
    ["clock", 11, true],
    ["clock", 12, false],
    ["grid", 47, true],
    ["grid", 48, false],
  ] as const)("on the %s a pattern with %s hits records the next one: %s", async (where, count, recorded) => {
    const { deck, bank } = where === "clock" ? await pausedAt(10) : await playingAt(10.05);
    setSampleManual(deck, true);
    deck.patch({ sampleHits: spread(count) });
    deck.playSample(3);
    expect(deck.state.sampleHits.length).toBe(recorded ? count + 1 : count);
    if (where === "clock") expect(bank.log.some((e) => e[0] === "loop")).toBe(recorded);
    else expect(repeatsOf(deck).length).toBe(recorded ? 1 : 0);
  });

  it("records on the deck's grid while it plays; the manual repeats go out ahead and a second press does not end them", async () => {
    const { deck, bank } = await playingAt(10.05);
    setSampleManual(deck, true);
    deck.playSample(0);
    deck.playSample(0);
    // grid beat 20 at 10 s is beat 0 of the 4-beat pattern; the second press does not add a second repeat
    expect(deck.state.sampleHits).toEqual([{ slot: 0, beat: 0 }]);
    expect(repeatsOf(deck)).toMatchObject([{ slot: 0, beat: 0, manual: true, sent: 20 }]);
    bank.log = [];
    deck.report(report(11.9, deck["transport"].latestSeq));
    deck.tickSamples();
    expect(bank.log.filter((e) => e[0] === "play").map((e) => e[4])).toEqual([{ deck: 0, seconds: 12 }]);
    setSampleLoop(deck, true);
    expect([deck.state.sampleManual, deck.state.sampleLoop, deck.state.sampleHits, repeatsOf(deck)]).toEqual([
      false,
      true,
      [],
      [],
    ]);
  });

  it("puts pads on an armed beat with a preview, and lets go on a second arm", async () => {
    const { deck, bank, now } = await pausedAt(10);
    setSampleManual(deck, true);
    armSampleBeat(deck, 3);
    deck.playSample(2);
    expect(bank.log).toEqual([
      ["play", 2, 0, null, null],
      ["loop", 2, now + 1.5, 0.5, 4, null],
    ]);
    expect(deck.state.sampleHits).toEqual([{ slot: 2, beat: 3 }]);
    armSampleBeat(deck, 3);
    expect(deck.state.sampleArmBeat).toBeNull();
  });

  it("undo and remove restart the affected slot's other hits; the last removal ends the pattern", async () => {
    const { deck, bank, now } = await pausedAt(10);
    setSampleManual(deck, true);
    for (const beat of [0, 1, 2]) {
      armSampleBeat(deck, beat);
      deck.playSample(beat === 2 ? 1 : 0);
    }
    bank.log = [];
    removeSampleHits(deck, 0, 1);
    expect(bank.log).toEqual([
      ["stop", 0],
      ["loop", 0, now + 0.5, 0.5, 4, null],
    ]);
    expect(deck.state.sampleHits).toEqual([
      { slot: 0, beat: 1 },
      { slot: 1, beat: 2 },
    ]);
    undoSampleHit(deck);
    undoSampleHit(deck);
    expect([deck.state.sampleHits, patternOf(deck)]).toEqual([[], null]);
    expect(bank.log.filter((e) => e[0] === "stop").map((e) => e[1])).toEqual([0, 1, 0]);
  });
});
