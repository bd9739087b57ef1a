import { describe, expect, it, vi } from "vitest";
import { native, settle } from "../testing/fixture";
import { setUpDecks } from "./testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

const { DjDeck, eqDb, filterCorners } = await import("../deck");
setUpDecks();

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
