import { describe, expect, it } from "vitest";
import { createInitialPlaybackContext } from "../context";
import { contextWith, list } from "../testing/fixture";
import { canStartManualCrossfade, effectiveCrossfadeDuration } from "./sessionRules";
import { outgoingStartRemainingSeconds } from "./settings";

describe("crossfade arithmetic", () => {
  it.each([
    [15, 10, 7.5],
    [0.8, 10, 0],
    [200, 10, 10],
    [0, 10, 0],
    [Infinity, 10, 0],
    [200, -1, 0],
  ])("effective duration of a %s-s entry at setting %s is %s", (duration, setting, want) => {
    expect(effectiveCrossfadeDuration(duration, setting)).toBe(want);
  });

  it.each([
    [200, 10, 0, 10],
    [200, 10, 20, 40],
    [200, 10, 74, 100],
    [200, 10, 14, 20],
    [-1, 10, 20, 0],
  ])("outgoing start of %s s, effective %s, %s %% is %s", (d, e, p, want) => {
    expect(outgoingStartRemainingSeconds(d, e, p)).toBe(want);
  });

  it("a second next within 10,000 ms cuts instead of fading", () => {
    const c = contextWith({ playlist: list(["a", "b", "c"]), currentIndex: 0, crossfadeEnabled: true, duration: 200 });
    expect(canStartManualCrossfade(c, 1, 50_000)).toBe(true);
    expect(canStartManualCrossfade({ ...c, lastNextSkipAtMs: 41_000 }, 1, 50_000)).toBe(false);
    expect(canStartManualCrossfade({ ...c, lastNextSkipAtMs: 40_000 }, 1, 50_000)).toBe(true);
    expect(canStartManualCrossfade({ ...c, lastNextSkipAtMs: 41_000 }, -1, 50_000)).toBe(true);
    expect(canStartManualCrossfade(createInitialPlaybackContext(), 1, 0)).toBe(false);
  });
});
