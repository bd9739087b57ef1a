// Timing of a tempo-matched mix: where the stretched copy of the incoming
// song starts and ends, how long its glide back to rate 1 must last so that
// it meets the real element, and when the bass swap happens. Seconds
// throughout. Pure functions. [any]
import type { MixPlan } from "./planner";

export const STRETCH_GLIDE_SECONDS = 8;
export const STRETCH_EXTRA_SECONDS = 3.5;
export const STRETCH_LEAD_SECONDS = 0.05;
export const SEAM_SECONDS = 0.06;
export const DECK_RESYNC_SECONDS = 0.25;
/** Rates closer to 1 than this play without a stretch. */
export const STRETCH_RATE_EPSILON = 0.002;

export interface StretchTiming {
  cueSeconds: number;
  deckStartSeconds: number;
  endSeconds: number;
}

export function stretchTiming(plan: MixPlan): StretchTiming {
  const r = plan.incomingRate;
  const D = plan.durationSeconds;
  const G = STRETCH_GLIDE_SECONDS;
  const shift = (D + G / 2) * (r - 1);
  const bar = plan.commonBpm ? (240 / plan.commonBpm) * r : 2;
  let cue = plan.incomingCueMs / 1000;
  while (cue + shift < 0) cue += bar;
  return { cueSeconds: cue, deckStartSeconds: cue + shift, endSeconds: cue + D * r + (G * (r + 1)) / 2 };
}

/** Where the element playing at rate 1 must be now for the copy started at B to meet it after mix and glide. */
export function deckSecondsForGlide(r: number, B: number, D: number, G: number = STRETCH_GLIDE_SECONDS): number {
  return B + D * (r - 1) + (G * (r - 1)) / 2;
}

/** The glide that makes the copy meet an element now at E; 1 s when no stretch is needed. */
export function solveGlideSeconds(r: number, B: number, E: number, D: number): number {
  if (Math.abs(r - 1) < STRETCH_RATE_EPSILON) return 1;
  const G = (2 * (E - B + D * (1 - r))) / (r - 1);
  return Number.isFinite(G) ? Math.min(16, Math.max(1, G)) : STRETCH_GLIDE_SECONDS;
}

/** Whether a plan changes the incoming song's tempo at all. */
export function planNeedsStretch(plan: MixPlan | null | undefined): plan is MixPlan {
  return !!plan && plan.beatmatched && !plan.fixedTempo && Math.abs(plan.incomingRate - 1) >= STRETCH_RATE_EPSILON;
}

/** Context time of the bass swap of a transition from t0 lasting D seconds. */
export function bassSwapSeconds(t0: number, D: number, bpm: number | null): number {
  const beat = bpm && bpm > 0 ? 60 / bpm : D / 8;
  const bars = Math.max(1, Math.round(D / (4 * beat)));
  return bars === 1 ? t0 + D / 2 : t0 + Math.floor(bars / 2) * 4 * beat;
}
