// The network watchdog: samples a playing element and retries a stalled song.
import type { PlaybackEvent } from "../machine";

export const WATCHDOG_SAMPLE_MS = 500;
export const WATCHDOG_STALL_MS = 7000;
export const WATCHDOG_RETRY_DELAYS = [0, 1000, 2000, 4000, 8000];

export interface WatchdogSample {
  paused: boolean;
  seeking: boolean;
  readyState: number;
  currentTime: number;
}

/**
 * Samples the primary element while the stream should be progressing. No
 * progress reports buffering; a stall of 7 s (or an error) schedules up to
 * five retries; after the fifth the watchdog gives up with "Network stalled".
 */
export function createNetworkWatchdog(opts: {
  sample(): WatchdogSample;
  send(e: PlaybackEvent): void;
  retry(attempt: number): void;
  online(): boolean;
  errorMessage(): string | undefined;
  now(): number;
}) {
  let last: { t: number; time: number } | null = null;
  let stalledSince: number | null = null;
  let buffering = false;
  let attempts = 0;
  let retryAt: number | null = null;
  let gaveUp = false;

  const setBuffering = (on: boolean) => {
    if (on === buffering) return;
    buffering = on;
    opts.send({ type: "AUDIO.BUFFERING", buffering: on });
  };

  const schedule = (t: number) => {
    if (retryAt !== null || gaveUp) return;
    if (attempts >= WATCHDOG_RETRY_DELAYS.length) {
      gaveUp = true;
      opts.send({ type: "AUDIO.ERROR", message: opts.errorMessage() ?? "Network stalled" });
      return;
    }
    retryAt = t + WATCHDOG_RETRY_DELAYS[attempts];
  };

  return {
    /** One sample; the engine calls it every 500 ms while the watchdog is active. */
    tick() {
      const t = opts.now();
      const s = opts.sample();
      const prev = last;
      last = { t, time: s.currentTime };
      const elapsed = prev ? (t - prev.t) / 1000 : 0;
      const advanced = prev ? s.currentTime - prev.time : 0;
      const progress =
        !!prev && !s.paused && !s.seeking && s.readyState >= 3 && advanced > 0 && advanced <= 2 * elapsed + 1;
      if (progress) {
        setBuffering(false);
        stalledSince = null;
        attempts = 0;
        retryAt = null;
        gaveUp = false;
        return;
      }
      if (!prev) return;
      setBuffering(true);
      if (!opts.online()) return;
      stalledSince ??= t;
      if (retryAt !== null && t >= retryAt) {
        retryAt = null;
        attempts++;
        opts.retry(attempts);
        stalledSince = t;
        return;
      }
      if (t - stalledSince >= WATCHDOG_STALL_MS) schedule(t);
    },
    /** Loading activity ("progress", "canplay", ...) postpones the stall. */
    activity() {
      if (stalledSince !== null) stalledSince = opts.now();
    },
    /** A network or unsupported-source error schedules a retry at once. */
    error() {
      stalledSince ??= opts.now();
      schedule(opts.now());
    },
    online() {
      attempts = 0;
      gaveUp = false;
      retryAt = opts.now();
    },
    reset() {
      last = null;
      stalledSince = null;
      attempts = 0;
      retryAt = null;
      gaveUp = false;
      setBuffering(false);
    },
    get attempts() {
      return attempts;
    },
  };
}
