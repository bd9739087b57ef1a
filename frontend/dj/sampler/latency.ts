// How far the native renderer runs ahead of the sound leaving the device.
// A deck's reported position is the place in the song that is audible now,
// while a command (a cue for a sample, a deck start) is met by the renderer
// at the place it is rendering, this much further on. Everything that has
// to land on a musical moment therefore acts this early. The engine status
// tells it (`output_latency_ms`: what the render ring holds plus what the
// device or sound server still holds, about a hundredth of a second on an
// idle machine and more while the engine's output lead has grown).
// Main thread only.

/** Seconds a message needs to reach the renderer and the start of its next block. */
export const SEND_MARGIN = 0.025;

/** Until the first status arrives: about what a sound server adds, so an early press errs towards a later beat. */
export const UNKNOWN_LATENCY = 0.2;

export interface LatencyStatus {
  output_latency_ms?: unknown;
}

let seconds = UNKNOWN_LATENCY;
let transit = 0;

/** The renderer's lead in seconds from an `audio_status` answer, or null before it has rendered. */
export function latencyOfStatus(status: LatencyStatus | null | undefined): number | null {
  const ms = status?.output_latency_ms;
  return typeof ms === "number" && ms > 0 && Number.isFinite(ms) ? ms / 1000 : null;
}

export function outputLatency(): number {
  return seconds;
}

export function setOutputLatency(value: number): void {
  if (Number.isFinite(value) && value >= 0) seconds = value;
}

/**
 * Seconds a report takes to reach the page plus a message to reach the
 * engine, from the round trips of the status reads (smoothed). The page's
 * positions are that much old when it acts on them, in effect.
 */
export function messageTransit(): number {
  return transit;
}

/** Takes in one measured round trip of a native call, seconds. */
export function noteRoundTrip(value: number): void {
  if (!Number.isFinite(value) || value < 0) return;
  transit = transit === 0 ? value : transit + (value - transit) * 0.3;
}

/** Back to knowing nothing (a new engine run). */
export function forgetLatency(): void {
  seconds = UNKNOWN_LATENCY;
  transit = 0;
}

/** How far ahead of the audible position a moment must lie for a message sent now to meet it. */
export function renderLead(): number {
  return seconds + Math.max(SEND_MARGIN, transit);
}
