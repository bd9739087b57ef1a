// The outgoing song while the incoming one plays stretched: its element's
// sound recorded for a moment and located in a decoded reference of the song
// (`measureLead`), and then played from a copy of that reference on the
// context's clock (`copyOf`, `playOutgoingCopy`).
import { locateCapture } from "./alignment";
import { splitPath, swapGains, type ElementPath } from "./elementPath";
import type { SoundReference } from "./stretchWindow";
import { SEAM_SECONDS } from "./timing";
import { TAP_PROCESSOR } from "./worklets";

/** The recording of the outgoing element located in its song's window. */
export const TAP_SECONDS = 0.5;
export const TAP_SEARCH_SECONDS = 0.3;
export const TAP_TIMEOUT_MS = 1500;

/**
 * Records TAP_SECONDS of what `source` feeds the graph and locates it in the
 * song's reference: `done` gets the song time less the context time (null
 * when not found or after TAP_TIMEOUT_MS). `guessLead` is that difference
 * as far as it is known. Returns a cancel function.
 */
export function measureLead(
  ctx: AudioContext,
  source: AudioNode,
  ref: SoundReference,
  guessLead: number,
  done: (lead: number | null) => void,
): () => void {
  const sr = ctx.sampleRate;
  const tap = new AudioWorkletNode(ctx, TAP_PROCESSOR, {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [1],
    processorOptions: { frames: Math.round(TAP_SECONDS * sr) },
  });
  // pulled by the graph through a silent gain, whatever the processor outputs
  const mute = ctx.createGain();
  mute.gain.value = 0;
  let over = false;
  const finish = (lead: number | null) => {
    if (over) return;
    cancel();
    done(lead);
  };
  const cancel = () => {
    over = true;
    clearTimeout(timer);
    tap.port.onmessage = null;
    try {
      source.disconnect(tap);
      tap.disconnect();
      mute.disconnect();
    } catch {
      // already apart
    }
  };
  const timer = setTimeout(() => finish(null), TAP_TIMEOUT_MS);
  tap.port.onmessage = (e: MessageEvent) => {
    const d = e.data as { frame?: number; samples?: Float32Array } | null;
    if (!d || typeof d.frame !== "number" || !(d.samples instanceof Float32Array)) return finish(null);
    const startTime = d.frame / sr;
    const rs = ref.sampleRate;
    const guess = (startTime + guessLead - ref.fromSeconds) * rs;
    const found = locateCapture(d.samples, ref.left, ref.right, guess, TAP_SEARCH_SECONDS * rs);
    finish(found ? ref.fromSeconds + found.frame / rs - startTime : null);
  };
  source.connect(tap);
  tap.connect(mute).connect(ctx.destination);
  return cancel;
}

/** A stretch of a reference as an audio buffer, and the song time its first frame holds. */
export interface ReferenceCopy {
  buffer: AudioBuffer;
  fromSeconds: number;
}

export function copyOf(
  ctx: AudioContext,
  ref: SoundReference,
  songSeconds: number,
  seconds: number,
): ReferenceCopy | null {
  const sr = ref.sampleRate;
  const from = Math.max(0, Math.floor((songSeconds - ref.fromSeconds) * sr));
  const frames = Math.min(ref.left.length - from, Math.ceil(seconds * sr));
  if (frames <= Math.round(SEAM_SECONDS * sr)) return null;
  const buffer = ctx.createBuffer(2, frames, sr);
  for (const [c, samples] of [ref.left, ref.right].entries()) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < frames; i++) data[i] = samples[from + i] / 32768;
  }
  return { buffer, fromSeconds: ref.fromSeconds + from / sr };
}

/**
 * Plays the outgoing song from a copy of its reference on the context's
 * clock: from context time `at` (still to come) the element's graph sound
 * is replaced by the copy, playing song time `songSeconds` then. The
 * element's own sound slips against the context clock and now and then
 * skips; the copy does neither, so the incoming copy stays on its beat.
 * Ends (the element's sound back) on the element's pause, seeking, emptied
 * or ended, at the copy's end or on the returned stop.
 */
export function playOutgoingCopy(
  ctx: AudioContext,
  element: HTMLMediaElement,
  path: ElementPath,
  copy: ReferenceCopy,
  at: number,
  songSeconds: number,
): () => void {
  const split = splitPath(ctx, path);
  const node = ctx.createBufferSource();
  node.buffer = copy.buffer;
  node.connect(split.other);
  swapGains(split.direct.gain, split.other.gain, at);
  node.start(at, Math.max(0, songSeconds - copy.fromSeconds));
  const events = ["pause", "seeking", "emptied", "ended"] as const;
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    for (const t of events) element.removeEventListener(t, stop);
    node.onended = null;
    try {
      node.stop();
    } catch {
      // never started
    }
    node.disconnect();
    split.restore();
  };
  for (const t of events) element.addEventListener(t, stop);
  node.onended = stop;
  return stop;
}
