// How far the native renderer runs ahead of the sound leaving the device.
// A deck's reported position is the place in the song that is audible now,
// while a command (a cue for a sample, a deck start) is met by the renderer
// at the place it is rendering, this much further on. Everything that has
// to land on a musical moment therefore acts this early.
//
// The render thread keeps the master device's last callback plus one block
// queued in its ring (at least two blocks, at most the ring less one block),
// so the engine status gives the latency. Main thread only.

const BLOCK_FRAMES = 256;
const RING_FRAMES = 8192;

/** Seconds a message needs to reach the renderer and the start of its next block. */
export const SEND_MARGIN = 0.025;

/** Until the first status arrives: about what a sound server adds, so an early press errs towards a later beat. */
export const UNKNOWN_LATENCY = 0.2;

export interface LatencyStatus {
  master_rate?: unknown;
  master_callback_frames?: unknown;
}

let seconds = UNKNOWN_LATENCY;

/** The renderer's lead in seconds from an `audio_status` answer, or null when it does not tell. */
export function latencyOfStatus(status: LatencyStatus | null | undefined): number | null {
  const rate = status?.master_rate;
  const callback = status?.master_callback_frames;
  if (typeof rate !== "number" || !(rate > 0) || typeof callback !== "number" || !(callback >= 0)) return null;
  const frames = Math.min(Math.max(callback, BLOCK_FRAMES) + BLOCK_FRAMES, RING_FRAMES - BLOCK_FRAMES);
  return frames / rate;
}

export function outputLatency(): number {
  return seconds;
}

export function setOutputLatency(value: number): void {
  if (Number.isFinite(value) && value >= 0) seconds = value;
}

/** How far ahead of the audible position a moment must lie for a message sent now to meet it. */
export function renderLead(): number {
  return seconds + SEND_MARGIN;
}
