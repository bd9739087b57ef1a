import { afterEach, describe, expect, it, vi } from "vitest";
import type { PlaybackEvent } from "../machine";
import { END_STALL_SAMPLE_MS } from "../endStall";
import { STALL_WINDOW_MS } from "../mix/stall";
import { FakeAudio, fakeClock, fakeGraph } from "../testing/engineFakes";
import { contextWith, list } from "../testing/fixture";
import { PlaybackEngine } from "./engine";
import { createFreezeGuard, MAX_THAWS } from "./freeze";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// An element standing at `at`; `done` records each thaw (and each reload, when `reloads`) as "thaw AT"/"reload AT".
function rig(at = 30.59, reloads = false) {
  const el = new FakeAudio();
  el.paused = false;
  el.currentTime = at;
  const clock = fakeClock();
  const thawed: number[] = [];
  const done: string[] = [];
  const guard = createFreezeGuard({
    element: () => el as unknown as HTMLMediaElement,
    thawed: (at) => {
      thawed.push(at);
      done.push(`thaw ${at}`);
    },
    reload: reloads ? (at) => void done.push(`reload ${at}`) : undefined,
    now: () => clock.t,
  });
  // Looks at the element as the engine does, for `ms` of the fake clock.
  const run = (ms: number) => {
    for (const end = clock.t + ms; clock.t <= end; clock.advance(END_STALL_SAMPLE_MS)) guard.tick();
  };
  return { el, guard, thawed, done, run, clock };
}

describe("a local song frozen after a seek", () => {
  it.each([
    ["its clock moves", (el: FakeAudio) => void (el.currentTime += 0.5), 0],
    ["it is paused", (el: FakeAudio) => void (el.paused = true), 0],
    ["it is seeking", (el: FakeAudio) => void (el.seeking = true), 0],
    ["it waits for data", (el: FakeAudio) => void (el.readyState = 2), 0],
    ["it says it plays and its clock stands still", () => {}, 1],
  ])("is thawed only when %s", (_, each, thaws) => {
    const { el, guard, thawed, clock } = rig();
    for (let i = 0; i * END_STALL_SAMPLE_MS <= 3 * STALL_WINDOW_MS && !guard.thawing; i++) {
      each(el);
      guard.tick();
      clock.advance(END_STALL_SAMPLE_MS);
    }
    expect(thawed.length).toBe(thaws);
  });

  it("is paused, put back where it stood and played again once the seek is done, three times at most", async () => {
    const { el, guard, thawed, run } = rig();
    for (let n = 1; n <= MAX_THAWS + 1; n++) {
      run(2 * STALL_WINDOW_MS);
      if (n > MAX_THAWS) break;
      expect([el.paused, guard.thawing, el.currentTime]).toEqual([true, true, 30.59]);
      el.fire("seeked");
      await flush();
      expect([el.paused, guard.thawing]).toEqual([false, false]);
    }
    expect(thawed).toEqual(Array(MAX_THAWS).fill(30.59));
    expect(el.paused).toBe(false);
  });

  it("is loaded afresh where it stood when it stands still again where a thaw left it", async () => {
    const { el, guard, done, run } = rig(15.67, true);
    run(2 * STALL_WINDOW_MS);
    el.fire("seeked");
    await flush();
    // the thaw's seek did nothing: the element stands at the same reading
    run(2 * STALL_WINDOW_MS);
    expect([done, guard.thawing]).toEqual([["thaw 15.67", "reload 15.67"], false]);
    // a reloaded song that flows on and stands still elsewhere is thawed again; the count still holds
    el.currentTime = 20.5;
    run(2 * STALL_WINDOW_MS);
    el.fire("seeked");
    await flush();
    run(4 * STALL_WINDOW_MS);
    expect(done).toEqual(["thaw 15.67", "reload 15.67", "thaw 20.5"]);
  });

  it("stays paused when the song was paused or changed during the thaw", async () => {
    const { el, guard, run } = rig();
    run(2 * STALL_WINDOW_MS);
    expect(el.paused).toBe(true);
    guard.reset();
    el.fire("seeked");
    await flush();
    expect(el.paused).toBe(true);
  });
});

describe("the engine's thaw", () => {
  afterEach(() => void vi.useRealTimers());

  it("plays a frozen local copy on without the chart hearing of a pause, afresh when the thaw did nothing", async () => {
    vi.useFakeTimers();
    const sent: PlaybackEvent[] = [];
    const clock = fakeClock();
    const engine = new PlaybackEngine({
      send: (e) => void sent.push(e),
      createElement: () => new FakeAudio() as unknown as HTMLAudioElement,
      graph: fakeGraph(),
      clock,
      storage: { getItem: () => null, setItem: () => {} } as unknown as Storage,
    });
    engine.update({
      state: "playing",
      context: contextWith({
        playlist: list(["a"]),
        currentIndex: 0,
        resolvedPrimarySource: "blob:x",
        desiredTransport: "playing",
      }),
    } as never);
    await flush();
    const el = engine.primary as unknown as FakeAudio;
    el.currentTime = 30;
    clock.advance(5000); // past the switch window
    expect(el.paused).toBe(false);
    for (let i = 0; i < 4 && !el.paused; i++) {
      clock.advance(END_STALL_SAMPLE_MS);
      vi.advanceTimersByTime(END_STALL_SAMPLE_MS);
    }
    expect(el.paused).toBe(true);
    el.fire("seeked");
    await flush();
    expect(el.paused).toBe(false);
    // it stands still again where the thaw left it: loaded again, played from there
    const load = vi.spyOn(el, "load");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    for (let i = 0; i < 4 && !load.mock.calls.length; i++) {
      clock.advance(END_STALL_SAMPLE_MS);
      vi.advanceTimersByTime(END_STALL_SAMPLE_MS);
    }
    expect([load.mock.calls.length, el.src]).toEqual([1, "blob:x"]);
    el.currentTime = 0;
    el.fire("loadedmetadata");
    await flush();
    expect([el.currentTime, el.paused]).toEqual([30, false]);
    expect(sent.map((e) => e.type)).not.toContain("AUDIO.INTERRUPTED");
  });
});
