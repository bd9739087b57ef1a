// The console's paint pacing and its store hooks. Views paint meters, clocks
// and playheads in animation frames at most once per 12 ms while anything
// plays, loads, mixes or the user is interacting, and once per 100 ms when
// idle; all callers of one animation frame get the same answer.
//
// Every painter runs from one animation-frame loop: first the canvases
// (the timeline), then the marks (meters, clocks, playheads, beat dots).
// The web view (without compositing) repaints, in one piece, the box around
// everything that changed in a frame once the changes lie apart: a meter in
// the mixer changed together with the timeline repaints the whole console
// between them, more than twice the timeline's pixels. So while a canvas
// scrolls, the marks move together in one of its frames at most once per
// `MARKS_FRAME_MS` (about the meters' own report rate), and the frames
// between carry the canvas alone. Frames of their own for the marks would
// cost more: the web view draws about as many frames a second either way,
// and each taken by the marks is one the timeline does not move in.
// With nothing scrolling the marks paint in every painted frame.
import { useEffect, useRef, useSyncExternalStore, type RefObject } from "react";
import type { DeckState, DjDeck } from "./deck";
import type { DjEngine, EngineState } from "./engine";

export const IDLE_AFTER_MS = 1500;
export const BUSY_FRAME_MS = 12;
export const IDLE_FRAME_MS = 100;
/** Marks change together at most this often while a canvas scrolls: the level reports come every 33 ms. */
export const MARKS_FRAME_MS = 30;

const always = () => true;
let busy: () => boolean = always;
let lastInput = -Infinity;
let idlePaintAt = -Infinity;
let idleFrame = NaN;
let marksAt = -Infinity;

/** The clock of input times; frames pass their own timestamps. */
export const frameClock = { now: (): number => performance.now() };

export function setFramesBusy(predicate: (() => boolean) | null): void {
  busy = predicate ?? always;
}

export function noteInput(): void {
  lastInput = frameClock.now();
}

export function resetFrames(): void {
  busy = always;
  lastInput = -Infinity;
  idlePaintAt = -Infinity;
  idleFrame = NaN;
  marksAt = -Infinity;
}

export function shouldPaint(t: number): boolean {
  if (t === idleFrame) return true;
  const active = busy() || frameClock.now() - lastInput < IDLE_AFTER_MS;
  if (t - idlePaintAt < (active ? BUSY_FRAME_MS : IDLE_FRAME_MS)) return false;
  idlePaintAt = t;
  idleFrame = t;
  return true;
}

/** A canvas painter answers whether it changed its canvas in this frame. */
export type CanvasPainter = (t: number) => boolean;
export type MarksPainter = (t: number) => void;

interface Painter {
  paint: (t: number) => boolean | void;
  failed: boolean;
}

const canvases = new Set<Painter>();
const marks = new Set<Painter>();
let loop = 0;

function run(p: Painter, t: number): boolean {
  try {
    return p.paint(t) === true;
  } catch (e) {
    // reported once: a painter that throws does so in every frame
    if (!p.failed) console.error("[dj] a view failed to paint:", e);
    p.failed = true;
    return false;
  }
}

function frame(t: number): void {
  loop = canvases.size + marks.size ? requestAnimationFrame(frame) : 0;
  if (!shouldPaint(t)) return;
  let scrolled = false;
  for (const p of canvases) scrolled = run(p, t) || scrolled;
  if (scrolled && t - marksAt < MARKS_FRAME_MS) return;
  marksAt = t;
  for (const p of marks) run(p, t);
}

function stop(): void {
  cancelAnimationFrame(loop);
  loop = 0;
}

function add(set: Set<Painter>, paint: Painter["paint"]): () => void {
  const p: Painter = { paint, failed: false };
  set.add(p);
  if (!loop) loop = requestAnimationFrame(frame);
  return () => {
    set.delete(p);
    if (loop && !canvases.size && !marks.size) stop();
  };
}

/** Paints a canvas in every painted frame; the loop runs while any painter is added. Gives the removal. */
export function addCanvasPainter(paint: CanvasPainter): () => void {
  return add(canvases, paint);
}

/** Paints marks in the painted frames that carry them (see above). Gives the removal. */
export function addMarksPainter(paint: MarksPainter): () => void {
  return add(marks, paint);
}

function usePainter<P extends (t: number) => boolean | void>(register: (paint: P) => () => void, callback: P): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => register(((t: number) => latest.current(t)) as P), [register]);
}

/** Calls the latest callback in every animation frame that paints the marks. */
export function useFrame(callback: MarksPainter): void {
  usePainter(addMarksPainter, callback);
}

/** Calls the latest callback in every animation frame that may paint; it answers whether its canvas changed. */
export function useCanvasFrame(callback: CanvasPainter): void {
  usePainter(addCanvasPainter, callback);
}

/**
 * A fraction of a length rounded to its device pixels (unrounded while the
 * length is unknown): a mark then moves only when the move shows.
 */
export function snapFraction(fraction: number, pixels: number): number {
  return pixels > 0 ? Math.round(fraction * pixels) / pixels : fraction;
}

/** An element's width or height in device pixels, kept by a resize observer (0 until measured): no layout read per frame. */
export function useDevicePixels(element: RefObject<HTMLElement | null>, side: "width" | "height"): RefObject<number> {
  const pixels = useRef(0);
  useEffect(() => {
    const el = element.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () =>
      (pixels.current = (side === "width" ? el.clientWidth : el.clientHeight) * (window.devicePixelRatio || 1));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [element, side]);
  return pixels;
}

/** Writes a text only when it changed: a written text node is laid out and painted again. */
export function writeText(node: HTMLElement | null, text: string): void {
  if (node && node.textContent !== text) node.textContent = text;
}

/** Records user input for the pacing, while mounted. */
export function useInputClock(): void {
  useEffect(() => {
    const options = { passive: true, capture: true } as const;
    const events = ["pointerdown", "pointermove", "wheel", "keydown"];
    for (const e of events) window.addEventListener(e, noteInput, options);
    return () => {
      for (const e of events) window.removeEventListener(e, noteInput, options);
    };
  }, []);
}

export function useDeck(deck: DjDeck): DeckState {
  return useSyncExternalStore(deck.subscribe, () => deck.state);
}

export function useMaster(engine: DjEngine): EngineState {
  return useSyncExternalStore(engine.subscribe, () => engine.state);
}

export function useDeckValue<T>(deck: DjDeck, select: (deck: DjDeck) => T): T {
  return useSyncExternalStore(deck.subscribe, () => select(deck));
}

export function useMasterValue<T>(engine: DjEngine, select: (state: EngineState) => T): T {
  return useSyncExternalStore(engine.subscribe, () => select(engine.state));
}

/** The deck state, renewed only when a field outside `keys` changed. */
export function useDeckExcept(deck: DjDeck, keys: readonly string[]): DeckState {
  const held = useRef<DeckState | null>(null);
  return useSyncExternalStore(deck.subscribe, () => {
    const next = deck.state;
    const prev = held.current;
    if (prev && prev !== next) {
      const changed = (Object.keys(next) as (keyof DeckState)[]).some((k) => !keys.includes(k) && prev[k] !== next[k]);
      if (!changed) return prev;
    }
    held.current = next;
    return next;
  });
}

/** Whole minutes and two-digit seconds. */
export function clock(seconds: number): string {
  const s = Math.floor(Math.max(0, Number.isFinite(seconds) ? seconds : 0));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}
