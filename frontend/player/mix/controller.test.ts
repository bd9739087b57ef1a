import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHtmlCrossfadeController, type CrossfadeEvent, type CrossfadeRequest, type GainBus } from "./controller";

// A media element as the controller sees it: it becomes playable `loadMs`
// after load() (never when Infinity) and plays as soon as asked, its clock
// moving a moment later (a fade waits for that).
class FakeMedia extends EventTarget {
  src = "";
  currentTime = 0;
  duration = NaN;
  paused = true;
  ended = false;
  readyState = 0;
  seeking = false;
  volume = 1;
  muted = false;
  constructor(
    public name: string,
    public loadMs = 100,
    public length = 200,
  ) {
    super();
  }
  /** Loads that end in an element error before one succeeds. */
  failLoads = 0;
  /** Loads of an address. */
  loads = 0;
  load() {
    this.readyState = 0;
    if (this.src) this.loads++;
    if (this.src && this.failLoads > 0) {
      this.failLoads--;
      setTimeout(() => this.dispatchEvent(new Event("error")), 10);
      return;
    }
    if (!this.src || this.loadMs === Infinity) return;
    setTimeout(() => {
      this.readyState = 4;
      this.duration = this.length;
      this.dispatchEvent(new Event("canplay"));
    }, this.loadMs);
  }
  play() {
    this.paused = false;
    setTimeout(() => {
      if (!this.paused) this.currentTime += 0.001;
    }, 10);
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
}

const asMedia = (m: FakeMedia) => m as unknown as HTMLMediaElement;

function rig(opts: { loadMs?: number } = {}) {
  const a = new FakeMedia("a");
  a.src = "song-a";
  a.duration = 200;
  a.readyState = 4;
  a.paused = false;
  const b = new FakeMedia("b", opts.loadMs ?? 100);
  let primary = a;
  let spare = b;
  const events: CrossfadeEvent[] = [];
  const gains = new Map<string, number>();
  // a gain bus on the fake clock, like the audio graph's but unscheduled
  const bus: GainBus = {
    setGain: (el, v) => gains.set((el as unknown as FakeMedia).name, v),
    getContextTime: () => Date.now() / 1000,
  };
  const released: string[] = [];
  const finished: boolean[] = [];
  const controller = createHtmlCrossfadeController(
    () => asMedia(primary),
    () => asMedia(spare),
    (e) => events.push(e),
    {
      gainBus: bus,
      onPromote: () => ([primary, spare] = [spare, primary]),
      releaseDeck: (el) => released.push((el as unknown as FakeMedia).name),
    },
  );
  const request = (extra: Partial<CrossfadeRequest> = {}): CrossfadeRequest => ({
    targetTrackId: "t2",
    durationSeconds: 10,
    userVolume: 0.8,
    onRampStart: () => (completed) => finished.push(completed),
    ...extra,
  });
  const types = () => events.map((e) => e.type.replace("AUDIO.CROSSFADE_", ""));
  return { a, b, events, types, gains, released, finished, controller, request, primary: () => primary };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("crossfade controller", () => {
  it("runs a whole crossfade: ready, handoff half way, complete, and retires the spent element", async () => {
    const r = rig();
    void r.controller.startCrossfade("song-b", r.request());
    await vi.advanceTimersByTimeAsync(150);
    expect(r.events[0]).toEqual({ type: "AUDIO.CROSSFADE_READY", uri: "song-b", targetTrackId: "t2" });
    expect(r.b.src).toBe("song-b");
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.types()).toEqual(["READY", "HANDOFF"]);
    expect(r.gains.get("a")).toBeCloseTo(0.8 * Math.SQRT1_2, 1);
    await vi.advanceTimersByTimeAsync(5100);
    expect(r.types()).toEqual(["READY", "HANDOFF", "COMPLETE"]);
    expect([r.gains.get("a"), r.gains.get("b"), r.finished]).toEqual([0, 0.8, [true]]);
    expect(r.primary()).toBe(r.b);
    expect([r.a.muted, r.a.paused]).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([r.a.src, r.released]).toEqual(["", ["a"]]);
  });

  it("a pause before half way cancels and brings the outgoing song back", async () => {
    const r = rig();
    void r.controller.startCrossfade("song-b", r.request());
    await vi.advanceTimersByTimeAsync(3000);
    expect(r.gains.get("a")).toBeLessThan(0.8);
    r.controller.cancelCrossfade({ restorePrimaryVolume: true });
    expect(r.gains.get("a")).toBe(0.8);
    expect([r.b.paused, r.b.muted, r.b.src, r.controller.isCrossfading(), r.finished]).toEqual([
      true,
      true,
      "",
      false,
      [false],
    ]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(r.types()).toEqual(["READY"]);
    expect(r.primary()).toBe(r.a);
  });

  it("a pause after half way completes the mix", async () => {
    const r = rig();
    void r.controller.startCrossfade("song-b", r.request());
    await vi.advanceTimersByTimeAsync(6000);
    expect(r.controller.hasUiSwitched()).toBe(true);
    r.controller.cancelCrossfade();
    expect(r.types()).toEqual(["READY", "HANDOFF", "COMPLETE"]);
    expect([r.primary(), r.finished]).toEqual([r.b, [true]]);
  });

  it.each([
    [
      "0.2 s left: the window is missed",
      199.8,
      { durationSeconds: 10, syncRemainingSeconds: 10 },
      "crossfade_window_missed",
    ],
    [
      "0.2 s left of a 0.5-s mix still fails below 0.25 s",
      199.8,
      { durationSeconds: 0.5, syncRemainingSeconds: 0.5 },
      "crossfade_window_missed",
    ],
  ])("natural crossfade, %s", async (_name, position, extra, reason) => {
    const r = rig();
    r.a.currentTime = position;
    void r.controller.startCrossfade("song-b", r.request({ syncToOutgoing: true, ...extra }));
    await vi.advanceTimersByTimeAsync(200);
    expect(r.events).toEqual([{ type: "AUDIO.CROSSFADE_ABORTED", reason }]);
    expect([r.gains.get("a"), r.b.src]).toEqual([0.8, ""]);
  });

  it("a natural crossfade waits for the outgoing song's start point and takes what is left", async () => {
    const r = rig();
    r.a.currentTime = 184;
    void r.controller.startCrossfade("song-b", r.request({ syncToOutgoing: true, syncRemainingSeconds: 10 }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.types()).toEqual([]);
    // the incoming song loads only 5 s before the start point (an element
    // left paused for long may stall once played)
    expect(r.b.src).toBe("");
    // it sleeps until the song would come near its start point, then looks again
    r.a.currentTime = 190.5;
    await vi.advanceTimersByTimeAsync(1200);
    expect([r.types(), r.b.src]).toEqual([["READY"], "song-b"]);
    // the mix takes the 9.5 s that were left
    await vi.advanceTimersByTimeAsync(9400);
    expect(r.types()).toEqual(["READY", "HANDOFF"]);
    await vi.advanceTimersByTimeAsync(200);
    expect(r.types()).toEqual(["READY", "HANDOFF", "COMPLETE"]);
  });

  it('no "canplay" within 15 s fails with crossfade_load_timeout', async () => {
    const r = rig({ loadMs: Infinity });
    void r.controller.startCrossfade("song-b", r.request());
    await vi.advanceTimersByTimeAsync(14_900);
    expect(r.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(r.events).toEqual([{ type: "AUDIO.CROSSFADE_ABORTED", reason: "crossfade_load_timeout" }]);
  });

  it.each([
    [
      "fails every load: three loads, then crossfade_load_failed",
      3,
      3,
      [{ type: "AUDIO.CROSSFADE_ABORTED", reason: "crossfade_load_failed" }],
    ],
    [
      "fails twice, then loads: the crossfade goes on",
      2,
      3,
      [{ type: "AUDIO.CROSSFADE_READY", uri: "song-b", targetTrackId: "t2" }],
    ],
  ])("an element that %s", async (_name, fails, loads, events) => {
    const r = rig();
    r.b.failLoads = fails;
    void r.controller.startCrossfade("song-b", r.request());
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.b.loads).toBe(loads);
    expect(r.events.slice(0, 1)).toEqual(events);
  });

  it("a newer start leaves the older one's later steps without effect", async () => {
    const r = rig({ loadMs: 500 });
    const older = r.controller.startCrossfade("song-old", r.request({ targetTrackId: "old" }));
    await vi.advanceTimersByTimeAsync(200);
    void r.controller.startCrossfade("song-new", r.request({ targetTrackId: "new" }));
    await older;
    // the older load's timer still fires into the same element
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.events).toEqual([{ type: "AUDIO.CROSSFADE_READY", uri: "song-new", targetTrackId: "new" }]);
    expect(r.b.src).toBe("song-new");
  });

  it("starts the incoming song at its resolved start, kept a mix length before its end", async () => {
    const r = rig();
    void r.controller.startCrossfade("song-b", r.request({ resolveIncomingStartSeconds: () => 195 }));
    await vi.advanceTimersByTimeAsync(150);
    expect(r.b.currentTime).toBeCloseTo(190, 2);
  });

  it("reconcile after a throttled page finishes an overdue mix", async () => {
    const r = rig();
    expect(r.controller.reconcile()).toBe("idle");
    void r.controller.startCrossfade("song-b", r.request());
    await vi.advanceTimersByTimeAsync(150);
    vi.setSystemTime(Date.now() + 11_000);
    expect(r.controller.reconcile()).toBe("completed");
    expect(r.types()).toEqual(["READY", "HANDOFF", "COMPLETE"]);
  });
});
