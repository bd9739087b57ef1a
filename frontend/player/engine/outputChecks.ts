// Checks that the output really plays: a play call's deadline, an element
// that can play on and an audio clock that moves.

export interface Clock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const realClock: Clock = {
  now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

/** Whether the context clock advances 0.02 s within 600 ms, sampled every 150 ms. */
export async function contextClockMoves(
  time: () => number,
  clock: Clock,
  windowMs = 600,
  stepMs = 150,
): Promise<boolean> {
  const start = time();
  for (let waited = 0; waited < windowMs; waited += stepMs) {
    await clock.sleep(stepMs);
    if (time() - start >= 0.02) return true;
  }
  return false;
}

export const PLAY_DEADLINE_MS = 8000;

export function playMediaWithDeadline(el: HTMLMediaElement, ms = PLAY_DEADLINE_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_r, reject) => {
    timer = setTimeout(() => reject(Object.assign(new Error("Media play timed out"), { name: "TimeoutError" })), ms);
  });
  return Promise.race([Promise.resolve(el.play()), deadline]).finally(() => clearTimeout(timer));
}

/** HTMLMediaElement.HAVE_FUTURE_DATA: the element can play on from where it stands. */
const HAVE_FUTURE_DATA = 3;

/**
 * Resolves true once the element can play from where it stands (not seeking,
 * data ahead), false on its error or after `ms`.
 */
export function untilPlayable(el: HTMLMediaElement, ms: number): Promise<boolean> {
  const playable = () => el.readyState >= HAVE_FUTURE_DATA && !el.seeking;
  if (playable()) return Promise.resolve(true);
  return new Promise((done) => {
    const events = ["canplay", "playing", "seeked", "error"];
    const check = (e?: Event) => {
      if (e?.type !== "error" && !playable()) return;
      clearTimeout(timer);
      for (const name of events) el.removeEventListener(name, check);
      done(playable());
    };
    const timer = setTimeout(() => check(new Event("error")), ms);
    for (const name of events) el.addEventListener(name, check);
  });
}
