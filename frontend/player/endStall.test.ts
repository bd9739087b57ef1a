import { describe, expect, it } from "vitest";
import { createEndStallGuard, END_STALL_MS, END_STALL_SAMPLE_MS, type EndStallSample } from "./endStall";

// Each row: the element's clock per sample (null: paused), its duration, and whether the song is taken as over.
const rows: { name: string; times: (number | null)[]; duration: number; over: boolean }[] = [
  { name: "a clock standing still near the end", times: Array(8).fill(38.4), duration: 40, over: true },
  { name: "a clock moving to the end", times: [37, 37.5, 38, 38.5, 39, 39.5, 39.9, 39.9], duration: 40, over: false },
  { name: "a clock standing still mid-song", times: Array(12).fill(20), duration: 40, over: false },
  { name: "a paused element near the end", times: Array(12).fill(null), duration: 40, over: false },
  { name: "a song of unknown length", times: Array(12).fill(38.4), duration: NaN, over: false },
  {
    name: "a clock that moved again just in time",
    times: [38.4, 38.4, 38.4, 38.4, 38.4, 38.9, 38.9, 38.9, 38.9],
    duration: 40,
    over: false,
  },
];

describe("the end a local song never reports", () => {
  it.each(rows)("$name", ({ times, duration, over }) => {
    let now = 0;
    let sample: EndStallSample = { paused: false, seeking: false, currentTime: 0, duration };
    let ended = 0;
    const guard = createEndStallGuard({ sample: () => sample, ended: () => ended++, now: () => now });
    for (const t of times) {
      sample = { ...sample, paused: t === null, currentTime: t ?? 38.4 };
      guard.tick();
      now += END_STALL_SAMPLE_MS;
    }
    expect(ended).toBe(over ? 1 : 0);
  });

  it("ends a song once, and again after a reset (the next song)", () => {
    let now = 0;
    let ended = 0;
    const guard = createEndStallGuard({
      sample: () => ({ paused: false, seeking: false, currentTime: 58, duration: 60 }),
      ended: () => ended++,
      now: () => now,
    });
    const run = (ms: number) => {
      for (const end = now + ms; now <= end; now += END_STALL_SAMPLE_MS) guard.tick();
    };
    run(3 * END_STALL_MS);
    expect(ended).toBe(1);
    guard.reset();
    run(3 * END_STALL_MS);
    expect(ended).toBe(2);
  });
});
