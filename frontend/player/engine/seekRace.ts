// A sought element that races on. Under load the web view's media layer now
// and then runs an element on from where it was sought at the speed its bytes
// arrive (hundreds of seconds of song a second) while it reports "waiting",
// until it reaches the song's end or the watchdog reloads it: one press of
// "10 s on" lands at the end, a seek in an hour-long song plays from
// wherever the race stopped. The playback machine's seeks are the only ones
// the player makes, so an element far ahead of where a seek and the time
// since can have taken it is put back there, a few times at most.

/** How far ahead of the farthest place a seek can have reached is a race. */
export const RACE_SLACK_S = 3;
/** How long after a seek its element is watched. */
export const RACE_WATCH_MS = 20_000;
/** How often one seek's element is put back before the player gives in. */
export const MAX_RACE_RESEEKS = 3;

export function createSeekRaceGuard(opts: { now(): number }) {
  let seek: { to: number; at: number; reseeks: number } | null = null;
  const farthest = (s: NonNullable<typeof seek>, rate: number) =>
    s.to + ((opts.now() - s.at) / 1000) * Math.max(1, rate);
  return {
    /** The player moved the element to `seconds`. */
    sought(seconds: number) {
      if (Number.isFinite(seconds)) seek = { to: seconds, at: opts.now(), reseeks: 0 };
    },
    /**
     * Where the element should be put back to, when its time `current` is a
     * race after the last seek; null when it is not (or when the player has
     * already put it back often enough).
     */
    raced(current: number, rate = 1): number | null {
      const s = seek;
      if (!s || opts.now() - s.at > RACE_WATCH_MS || !Number.isFinite(current)) return null;
      const limit = farthest(s, rate);
      if (current <= limit + RACE_SLACK_S || s.reseeks >= MAX_RACE_RESEEKS) return null;
      s.reseeks++;
      // (back to where the seek and the time since would have taken it; its
      // watch starts again from there)
      const back = Math.min(limit, current);
      s.to = back;
      s.at = opts.now();
      return back;
    },
    /** A new source or another element: nothing to watch. */
    reset() {
      seek = null;
    },
  };
}
