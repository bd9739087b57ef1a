import { describe, expect, it } from "vitest";
import { MAX_RACE_RESEEKS, RACE_WATCH_MS, createSeekRaceGuard } from "./seekRace";

function guard() {
  let t = 1000;
  const g = createSeekRaceGuard({ now: () => t });
  return { g, advance: (ms: number) => (t += ms) };
}

describe("seek race guard", () => {
  it.each([
    // [seek to, ms since, element time, rate, put back to]
    ["a 10-s seek that ran to the end", 5, 400, 40, 1, 5.4],
    ["the hour-long song's race after a seek", 1803, 1000, 3468, 1, 1804],
    ["normal play after a seek", 1803, 1000, 1804.1, 1, null],
    ["within the slack (a seek lands late)", 5, 0, 7.9, 1, null],
    ["a faster playback rate moves faster", 10, 2000, 14.5, 2, null],
    ["a seek back is not a race", 30, 200, 29.8, 1, null],
  ])("%s", (_what, to, since, current, rate, back) => {
    const { g, advance } = guard();
    g.sought(to);
    advance(since);
    const got = g.raced(current, rate);
    if (back === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(back, 6);
  });

  it("puts a racing element back a few times at most, then gives in", () => {
    const { g, advance } = guard();
    g.sought(5);
    for (let i = 0; i < MAX_RACE_RESEEKS; i++) {
      advance(100);
      expect(g.raced(40)).not.toBeNull();
    }
    advance(100);
    expect(g.raced(40)).toBeNull();
    // a new seek is watched afresh
    g.sought(10);
    expect(g.raced(40)).toBeCloseTo(10, 6);
  });

  it("watches only for a while after the seek, and not after a reset", () => {
    const { g, advance } = guard();
    expect(g.raced(100)).toBeNull();
    g.sought(5);
    advance(RACE_WATCH_MS + 1);
    expect(g.raced(400)).toBeNull();
    g.sought(5);
    g.reset();
    expect(g.raced(400)).toBeNull();
  });
});
