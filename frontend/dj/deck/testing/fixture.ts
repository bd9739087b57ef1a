// A deck on the scripted native side: songs of a 120 BPM grid or none, stored
// analysis records to load them with, and a deck made ready on one. A test
// file mocks the bridge itself (vi.mock is per file) and calls setUpDecks().
import { afterEach, beforeEach, vi, type MockInstance } from "vitest";
import { analysis, grid120, native, peaks, settle, useDjClock } from "../../testing/fixture";

export const track = (id: string, features: Record<string, unknown> | null = null) => ({
  id,
  link: "/api/mp3/" + id,
  name: id,
  artist: "",
  features,
});

export const records = {
  grid: { beatsMs: grid120(60), downbeatsMs: grid120(60).filter((_, i) => i % 4 === 0), features: { bpm: 120 } },
  loud: { features: { integratedLufs: -2 } },
  quiet: { features: { integratedLufs: -30 } },
};

/** A deck with song `id` (a `seconds` long song) loaded and ready. */
export async function readyDeck(id = "grid", seconds = 60) {
  const { DjDeck } = await import("../../deck");
  native.handlers.set("deck_load", () => peaks(seconds));
  const deck = new DjDeck(0);
  await deck.load(track(id));
  await settle();
  return deck;
}

/** Fresh native side, the DJ clock on fake timers, the analysis records served; `errors` catches console.error. */
export function setUpDecks(): { errors: MockInstance } {
  const rig = {} as { errors: MockInstance };
  beforeEach(async () => {
    native.reset();
    await useDjClock();
    vi.stubGlobal("fetch", analysis(records));
    rig.errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  return rig;
}
