// The one road from the DJ model to the native engine: messages queued in one
// event-loop turn leave together in a single `audio_send_many` call, each
// stamped with the controller numbers current when it was queued. Also the
// small shared pieces of the model: the change notifier, the peak holder,
// the clock and the song-address rewriting.
import { invoke } from "../core/bridge";
import { hardware } from "./midi";

export type Message = { type: string; [field: string]: unknown };

/** Controller numbers, written by the desktop MIDI access. */
export { hardware };

let messages: Message[] = [];
let seen: number[] = [];
let during: number[] = [];

function flush(): void {
  const batch = { messages, seen, during };
  messages = [];
  seen = [];
  during = [];
  invoke("audio_send_many", batch).catch((error: unknown) => console.error("[dj]", error));
}

const badNumber = (v: unknown) => typeof v === "number" && !Number.isFinite(v);

/** True when no field (nor an element of a list field) is a non-finite number. */
function wellFormed(message: Message): boolean {
  for (const v of Object.values(message)) {
    if (badNumber(v)) return false;
    if (Array.isArray(v) && v.some(badNumber)) return false;
  }
  return true;
}

/** Queues one message; the batch of this turn leaves as a microtask. The
 * native reader refuses a whole batch for one malformed element, so a message
 * carrying a non-finite number is dropped here with a "[dj]" error instead. */
export function audio(message: Message): void {
  if (!wellFormed(message)) {
    console.error("[dj] message dropped", message.type);
    return;
  }
  if (messages.length === 0) queueMicrotask(flush);
  messages.push(message);
  seen.push(hardware.seen);
  during.push(hardware.during);
}

let tail: Promise<unknown> = Promise.resolve();

/** Runs the task after every earlier task has settled; answers its own promise. */
export function inOrder<T>(task: () => Promise<T>): Promise<T> {
  const run = tail.then(task);
  tail = run.catch(() => undefined);
  return run;
}

/** The engine's last reported peak, read like a sound analyser. */
export class PeakMeter {
  readonly fftSize = 512;
  peak = 0;

  getFloatTimeDomainData(buffer: Float32Array): void {
    if (buffer.length > 0) buffer[0] = this.peak;
  }
}

/** Seconds of the page's high-resolution clock. */
export const clockSource = { now: (): number => performance.now() / 1000 };

export function now(): number {
  return clockSource.now();
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** Decibels to a linear factor. */
export function db(decibels: number): number {
  return Math.pow(10, decibels / 20);
}

/** A finite number, or null. */
export function finite(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/** Stream addresses of the service become plain service paths; others pass unchanged. */
export function sameOriginAudio(link: string): string {
  try {
    const url = new URL(link, location.href);
    // A file path goes to the native side as written; the parsed address would escape its spaces.
    if (url.protocol === "file:") return link;
    if (url.pathname.startsWith("/api/mp3/")) return url.pathname + url.search;
    return url.href;
  } catch {
    return link;
  }
}
