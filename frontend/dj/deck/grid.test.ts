import { describe, expect, it, vi } from "vitest";
import {} from "../testing/fixture";
import { readyDeck, records, setUpDecks } from "./testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

setUpDecks();

describe("grid editing", () => {
  it("shifts the grid and fills the hot cues from the suggestions", async () => {
    const deck = await readyDeck();
    const first = deck.state.beatsMs[1];
    deck.shiftGrid(12);
    expect([deck.state.beatsMs[1], deck.state.downbeatsMs[1]]).toEqual([first + 12, records.grid.downbeatsMs[1] + 12]);
    deck.autoCues();
    expect(deck.state.hotCues.length).toBe(8);
    expect(deck.state.hotCues[0]).toBeCloseTo(0.012, 6);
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
