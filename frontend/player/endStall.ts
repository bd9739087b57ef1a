// The end of a song the media element never reports. The web view's media
// layer now and then leaves a local song (a `blob:` copy) playing a second
// or two before its end with its clock standing still and no "ended"; the
// network watchdog does not watch local copies, so the player would wait
// there for good. A song that stood still that close to its end for a
// while is over. [main]

export const END_STALL_SAMPLE_MS = 500;
/** How long the clock must stand still. */
export const END_STALL_MS = 2500;
/** How near the end "near" is, in seconds. */
export const END_STALL_SLACK_S = 2.5;
/** Clock movement below this is standing still (the media layer rounds its reports). */
const STILL_S = 0.05;

export interface EndStallSample {
  paused: boolean;
  seeking: boolean;
  currentTime: number;
  duration: number;
}

export function createEndStallGuard(opts: { sample(): EndStallSample; ended(): void; now(): number }) {
  let still: { since: number; time: number } | null = null;
  let done = false;
  return {
    /** One sample; called every END_STALL_SAMPLE_MS while a local song should be playing. */
    tick() {
      const s = opts.sample();
      const t = opts.now();
      const near = Number.isFinite(s.duration) && s.duration > 0 && s.duration - s.currentTime <= END_STALL_SLACK_S;
      if (done || s.paused || s.seeking || !near || !still || Math.abs(s.currentTime - still.time) > STILL_S) {
        still = done ? still : { since: t, time: s.currentTime };
        return;
      }
      if (t - still.since < END_STALL_MS) return;
      done = true;
      opts.ended();
    },
    reset() {
      still = null;
      done = false;
    },
  };
}
