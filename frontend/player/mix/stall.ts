// Notices a media element whose clock stands still while it says it plays.
// The web view's media layer now and then does this to an element after a
// seek, most often while the element is kept out of the graph: it reports
// playing with data to hand, yet its time does not move. Pure logic fed
// with the element's time and a wall clock. [any]

/** How long an element's time may stand still while it plays before it counts as frozen. */
export const STALL_WINDOW_MS = 600;

export interface StallSample {
  /** The element's own time, seconds. */
  time: number;
  /** Whether it says it plays: not paused, not seeking, not ended, data to hand. */
  playing: boolean;
  /** Wall time, milliseconds. */
  now: number;
}

export interface StallWatch {
  /** True once the element played for `windowMs` without its time moving. */
  frozen(s: StallSample): boolean;
  /** Forgets what was seen (after the element is recovered). */
  reset(): void;
}

export function watchStall(windowMs: number = STALL_WINDOW_MS): StallWatch {
  let last = Number.NaN;
  let since: number | null = null;
  return {
    frozen({ time, playing, now }) {
      if (!playing || time !== last) {
        last = time;
        since = playing ? now : null;
        return false;
      }
      since ??= now;
      return now - since >= windowMs;
    },
    reset() {
      last = Number.NaN;
      since = null;
    },
  };
}

export function playsNow(el: HTMLMediaElement): boolean {
  return !el.paused && !el.seeking && !el.ended && el.readyState >= 3;
}

/**
 * Plays a frozen element again from `at`: paused, sought there and played
 * once that seek is done (played at once, it froze again). `settled` runs
 * when that play has succeeded or failed; nothing is played when `wanted`
 * says no by the time the seek is done.
 */
export function thaw(el: HTMLMediaElement, at: number, settled: () => void, wanted: () => boolean = () => true): void {
  el.addEventListener(
    "seeked",
    () => {
      if (!wanted()) return;
      void el
        .play()
        .catch(() => {})
        .finally(settled);
    },
    { once: true },
  );
  el.pause();
  el.currentTime = at;
}
