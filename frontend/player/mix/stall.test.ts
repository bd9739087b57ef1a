import { describe, expect, it } from "vitest";
import { STALL_WINDOW_MS, watchStall, type StallSample } from "./stall";

// Feeds samples every 200 ms of a fake wall clock and answers the first time the watch said frozen.
function firstFrozen(times: (number | null)[]): number | null {
  const watch = watchStall();
  for (let i = 0; i < times.length; i++) {
    const t = times[i];
    const s: StallSample = { time: t ?? 0, playing: t !== null, now: 1000 + i * 200 };
    if (watch.frozen(s)) return s.now - 1000;
  }
  return null;
}

describe("watchStall", () => {
  it.each([
    ["an element whose time moves", [0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2], null],
    ["a jump ahead that then stands still", [0, 0.2, 1.24, 1.24, 1.24, 1.24, 1.24], 1000],
    ["a standstill shorter than the window", [0, 0.2, 0.2, 0.2, 0.4, 0.6, 0.8], null],
    ["a standstill while paused", [0, 0.2, null, null, null, null, null], null],
    ["a standstill that starts as play resumes", [null, 3, 3, 3, 3, 3], 800],
  ])("%s", (_, times, at) => {
    expect(firstFrozen(times)).toBe(at);
  });

  it("starts over after a reset", () => {
    const watch = watchStall();
    const at = (now: number) => watch.frozen({ time: 5, playing: true, now });
    expect([at(0), at(STALL_WINDOW_MS)]).toEqual([false, true]);
    watch.reset();
    expect([at(STALL_WINDOW_MS + 1), at(2 * STALL_WINDOW_MS), at(2 * STALL_WINDOW_MS + 1)]).toEqual([
      false,
      false,
      true,
    ]);
  });
});
