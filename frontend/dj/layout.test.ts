import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BUSY_FRAME_MS,
  IDLE_FRAME_MS,
  MARKS_FRAME_MS,
  addCanvasPainter,
  addMarksPainter,
  clock,
  frameClock,
  noteInput,
  resetFrames,
  setFramesBusy,
  shouldPaint,
  snapFraction,
} from "./frame";
import {
  HEADER_HEIGHT as H,
  LAYOUT_KEY,
  defaultSizes,
  fitSizes,
  fullSection,
  halfSection,
  isFull,
  isHalf,
  loadStored,
  resizeSizes,
  toggleSection,
} from "./layout";

const sum = (s: number[]) => s.reduce((a, b) => a + b, 0);

describe("stored layout", () => {
  beforeEach(() => localStorage.clear());
  it.each(["[1,2]", '["1","2","3"]', "{", "null"])("ignores %s", (text) => {
    localStorage.setItem(LAYOUT_KEY, text);
    expect(loadStored()).toBeNull();
  });
  it("uses the 20/48/32 % default", () => expect(defaultSizes(1000)).toEqual([200, 480, 320]));
});

describe("fitting", () => {
  it.each([
    [[200, 480, 320], 500, [100, 260, 140]],
    [[200, 480, 320], 300, [H, 260, H]],
    [[200, 480, 320], 100, [H, 260, H]],
    [[H, 400, H], 800, [H, 744, H]],
  ])("fits %j into %d", (sizes, available, want) => expect(fitSizes(sizes, available)).toEqual(want));
  it("keeps one section open however short", () => {
    const s = fitSizes([200, 480, 320], 50);
    expect(s.filter((h) => h > H + 0.5)).toHaveLength(1);
  });
});

describe("splitters", () => {
  const open = [200, 480, 320];
  it.each([
    ["a zero drag", open, 0, 0, open],
    ["a plain drag down", open, 0, 50, [250, 430, 320]],
    ["a plain drag up", open, 1, -40, [200, 440, 360]],
    ["a short drag towards a shut section", [H, 652, 320], 0, 30, [H, 652, 320]],
    ["a long drag opening a shut section", [H, 652, 320], 0, 40, [90, 590, 320]],
    ["a drag past a minimum collapsing it", open, 0, 400, [652, H, 320]],
  ])("%s", (_, sizes, handle, delta, want) => {
    const out = resizeSizes(sizes, handle, delta);
    expect(out).toEqual(want);
    expect(sum(out)).toBe(sum(sizes));
  });
});

describe("section buttons", () => {
  const remembered = [120, 400, 250];
  it("does not minimize the only open section", () =>
    expect(toggleSection([H, 944, H], 1, 1000, remembered)).toEqual([H, 944, H]));
  it("gives a minimized section's height to the largest open one and opens it back", () => {
    const shut = toggleSection([200, 480, 320], 2, 1000, remembered);
    expect(shut).toEqual([200, 772, H]);
    const back = toggleSection(shut, 2, 1000, remembered);
    expect(back[2]).toBe(250);
    expect(sum(back)).toBeCloseTo(1000, 6);
  });
  it("fills and halves", () => {
    const full = fullSection(2, 1000);
    expect(full).toEqual([H, H, 944]);
    expect(isFull(full, 2)).toBe(true);
    const half = halfSection([200, 480, 320], 2, 1000, remembered);
    expect(isHalf(half, 2, 1000)).toBe(true);
    expect(sum(half)).toBeCloseTo(1000, 6);
  });
});

describe("frame pacing", () => {
  let t = 0;
  beforeEach(() => {
    resetFrames();
    t = 100000;
    frameClock.now = () => t;
  });
  it("paints every 12 ms while busy and every 100 ms when idle; one frame answers all alike", () => {
    setFramesBusy(() => true);
    expect(shouldPaint(t)).toBe(true);
    expect(shouldPaint(t)).toBe(true);
    expect(shouldPaint(t + BUSY_FRAME_MS - 1)).toBe(false);
    expect(shouldPaint(t + BUSY_FRAME_MS)).toBe(true);
    setFramesBusy(() => false);
    t += 5000;
    const frames = Array.from({ length: 60 }, (_, i) => t + i * 16.7).filter((f) => shouldPaint(f));
    expect(frames.length).toBeGreaterThanOrEqual(9);
    expect(frames.length).toBeLessThanOrEqual(11);
    expect(IDLE_FRAME_MS).toBe(100);
  });
  it("counts recent input as busy", () => {
    setFramesBusy(() => false);
    shouldPaint(t);
    noteInput();
    expect(shouldPaint(t + 13)).toBe(true);
    t += 1600;
    expect(shouldPaint(t + 30)).toBe(true);
    expect(shouldPaint(t + 50)).toBe(false);
  });
  it.each([
    [187, "3:07"],
    [-3, "0:00"],
    [59.9, "0:59"],
  ])("clock(%d) = %s", (s, want) => expect(clock(s)).toBe(want));
});

describe("the frame loop", () => {
  let now = 0;
  const pending = new Map<number, FrameRequestCallback>();
  let ids = 0;
  beforeEach(() => {
    resetFrames();
    setFramesBusy(() => true);
    now = 100000;
    frameClock.now = () => now;
    pending.clear();
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (pending.set(++ids, cb), ids));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => pending.delete(id));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    resetFrames();
  });
  /** One animation frame at `now`. */
  const frame = () => {
    const due = [...pending.values()];
    pending.clear();
    due.forEach((cb) => cb(now));
  };
  /** A marks painter that records the frames it ran in. */
  const marks = (seen: number[]) => addMarksPainter((t) => void seen.push(t));
  /** A canvas that scrolls (or not) and the marks, run `count` frames `step` ms apart: the frames each painted in. */
  const run = (scrolls: boolean, count: number, step: number) => {
    const canvas: number[] = [];
    const seen: number[] = [];
    const stops = [addCanvasPainter((t) => (canvas.push(t), scrolls)), marks(seen)];
    for (let i = 0; i < count; i++, now += step) frame();
    stops.forEach((stop) => stop());
    return { canvas, seen };
  };

  it("paints the marks in every painted frame while no canvas scrolls", () => {
    const { canvas, seen } = run(false, 4, 16);
    expect(canvas).toHaveLength(4);
    expect(seen).toEqual(canvas);
  });

  it("while a canvas scrolls, paints it in every painted frame and the marks in one of them at most every 30 ms", () => {
    const { canvas, seen } = run(true, 8, 16);
    expect(canvas).toHaveLength(8);
    expect(seen.length).toBeGreaterThanOrEqual(3);
    expect(seen.every((t) => canvas.includes(t))).toBe(true);
    seen.slice(1).forEach((t, i) => expect(t - seen[i]).toBeGreaterThanOrEqual(MARKS_FRAME_MS));
  });

  it("skips the frames within the pacing for canvas and marks alike", () => {
    const { canvas } = run(true, 6, 6);
    canvas.slice(1).forEach((t, i) => expect(t - canvas[i]).toBeGreaterThanOrEqual(BUSY_FRAME_MS));
    expect(canvas.length).toBeLessThan(6);
  });

  it("keeps painting the others when a painter throws, reports it once, and stops with the last painter", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: number[] = [];
    const stops = [
      addMarksPainter(() => {
        throw new Error("broken");
      }),
      marks(seen),
    ];
    for (let i = 0; i < 3; i++, now += 16) frame();
    expect(seen).toHaveLength(3);
    expect(errors).toHaveBeenCalledTimes(1);
    stops.forEach((stop) => stop());
    expect(pending.size).toBe(0);
  });

  it.each([
    [0.5004, 100, 0.5],
    [0.503, 100, 0.5],
    [0.506, 100, 0.51],
    [0.123, 0, 0.123],
  ])("snaps %s of %s device pixels to %s", (f, px, want) => expect(snapFraction(f, px)).toBeCloseTo(want, 9));
});
