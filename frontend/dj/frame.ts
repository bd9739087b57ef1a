// The console's paint pacing and its store hooks. Views paint meters, clocks
// and playheads in animation frames at most once per 12 ms while anything
// plays, loads, mixes or the user is interacting, and once per 100 ms when
// idle; all callers of one animation frame get the same answer.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { DeckState, DjDeck } from "./deck";
import type { DjEngine, EngineState } from "./engine";

export const IDLE_AFTER_MS = 1500;
export const BUSY_FRAME_MS = 12;
export const IDLE_FRAME_MS = 100;

const always = () => true;
let busy: () => boolean = always;
let lastInput = -Infinity;
let idlePaintAt = -Infinity;
let idleFrame = NaN;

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
}

export function shouldPaint(t: number): boolean {
  if (t === idleFrame) return true;
  const active = busy() || frameClock.now() - lastInput < IDLE_AFTER_MS;
  if (t - idlePaintAt < (active ? BUSY_FRAME_MS : IDLE_FRAME_MS)) return false;
  idlePaintAt = t;
  idleFrame = t;
  return true;
}

/** Calls the latest callback in every animation frame that may paint. */
export function useFrame(callback: (t: number) => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    let id = 0;
    const loop = (t: number) => {
      if (shouldPaint(t)) latest.current(t);
      id = requestAnimationFrame(loop);
    };
    id = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(id);
  }, []);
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
