// A local song the web view froze after a seek. Under load its media layer
// now and then leaves a sought element saying it plays, with the whole song
// in memory, while its clock stands still: the song is silent and the
// player waits for good (the network watchdog leaves local copies alone and
// the end-stall guard looks only near the end). Paused, put back where it
// stood and played again once that seek is done, it flows, as the mix's
// incoming element does (mix/stall.ts). A few times per song at most.
// Now and then that seek does nothing: the element reads a second or so
// past where its media layer stands and, sought to its own reading, stays
// where it was; one that stands still again where a thaw left it is
// loaded afresh from its copy at that place instead.
import { playsNow, thaw, watchStall } from "../mix/stall";

/** How often one song's element is thawed before the player gives in. */
export const MAX_THAWS = 3;

export interface FreezeGuard {
  /** One look at the element; called every END_STALL_SAMPLE_MS while a local song should be playing. */
  tick(): void;
  /** A new song (or none): what was seen and done is forgotten. */
  reset(): void;
  /** Whether a pause now is the guard's own. */
  readonly thawing: boolean;
}

export function createFreezeGuard(opts: {
  element(): HTMLMediaElement;
  /** The element stood still at `at` seconds and is being played again from there. */
  thawed(at: number): void;
  /**
   * Loads the element's song afresh and plays it from `at` seconds; without
   * it a thaw that did nothing is tried again as before.
   */
  reload?(at: number): void;
  now(): number;
}): FreezeGuard {
  const stall = watchStall();
  let thaws = 0;
  let thawing = false;
  let generation = 0;
  let thawedAt = Number.NaN;
  return {
    tick() {
      const el = opts.element();
      if (thawing || thaws >= MAX_THAWS) return;
      if (!stall.frozen({ time: el.currentTime, playing: playsNow(el), now: opts.now() })) return;
      thaws++;
      stall.reset();
      const at = el.currentTime;
      if (at === thawedAt && opts.reload) {
        thawedAt = Number.NaN;
        opts.reload(at);
        return;
      }
      thawing = true;
      thawedAt = at;
      const mine = ++generation;
      opts.thawed(at);
      // (not played at all after a reset, which a pause or another song brings)
      thaw(
        el,
        at,
        () => {
          if (mine === generation) thawing = false;
        },
        () => mine === generation,
      );
    },
    reset() {
      stall.reset();
      thaws = 0;
      thawedAt = Number.NaN;
      thawing = false;
      generation++;
    },
    get thawing() {
      return thawing;
    },
  };
}
