// Selector hooks of the playback machine for the player's views, and the
// view rules that need no component: the scrubber's pointer arithmetic,
// the time texts and the lyrics request.
import { useMemo } from "react";
import { formatClock, type Locale } from "../core/locale";
import { encodeSegment, SERVICE_ORIGIN } from "../core/address";
import type { PlaybackContext, Track } from "./context";
import { getPlaybackArtistName } from "./display";
import {
  selectCapabilities,
  selectCurrentItem,
  selectDisplayItem,
  selectIsLoading,
  selectIsPlaying,
  type PlaybackEvent,
} from "./machine";
import { usePlaybackActor, usePlaybackSelector } from "./playbackContext";

export const usePlayback = <T>(pick: (c: PlaybackContext) => T) => usePlaybackSelector((s) => pick(s.context));
export const useIsPlaying = () => usePlaybackSelector(selectIsPlaying);
export const useIsLoading = () => usePlaybackSelector(selectIsLoading);
export const useCurrentItem = () => usePlaybackSelector(selectCurrentItem);
export const useDisplayItem = () => usePlaybackSelector(selectDisplayItem);
export const usePlaybackCapabilities = () => usePlaybackSelector(selectCapabilities);
export const useMixer = () => usePlaybackSelector((s) => s.context.mixer);

export function usePlaybackActions() {
  const actor = usePlaybackActor();
  return useMemo(() => ({ send: (e: PlaybackEvent) => actor.send(e) }), [actor]);
}

export const SCRUB_TAP_SLOP = 4;

/**
 * The ratio a scrub gives: a mouse or pen jumps to the pointed place; a
 * touch moves the shown ratio by the drag distance.
 */
export function scrubRatio(
  kind: "mouse" | "pen" | "touch",
  startRatio: number,
  startX: number,
  x: number,
  left: number,
  width: number,
  rtl = false,
): number {
  if (width <= 0) return startRatio;
  const sign = rtl ? -1 : 1;
  const r =
    kind === "touch"
      ? startRatio + (sign * (x - startX)) / width
      : rtl
        ? (left + width - x) / width
        : (x - left) / width;
  return Math.min(1, Math.max(0, r));
}

/** The scrubber's key steps: the new position, or null for a key it does not take. */
export function scrubKey(key: string, position: number, duration: number): number | null {
  if (!(duration > 0)) return null;
  const clamp = (p: number) => Math.min(duration, Math.max(0, p));
  if (key === "ArrowRight" || key === "ArrowUp") return clamp(position + 5);
  if (key === "ArrowLeft" || key === "ArrowDown") return clamp(position - 5);
  if (key === "Home") return 0;
  if (key === "End") return duration;
  return null;
}

/** The duration a view shows: the machine's, else the entry's own. */
export function shownDuration(c: Pick<PlaybackContext, "duration">, item: Track | null): number {
  if (c.duration > 0) return c.duration;
  return item?.trackDuration ? item.trackDuration / 1000 : 0;
}

/** The right-hand time: the total, or the remaining time with "-" (only when the duration is known). */
export function endTimeText(position: number, duration: number, mode: "total" | "remaining", locale: Locale): string {
  if (!(duration > 0)) return formatClock(position, locale);
  if (mode === "remaining") return "-" + formatClock(Math.max(0, duration - position), locale);
  return formatClock(duration, locale);
}

export function lyricsAddress(item: Track): string {
  const credits = Array.isArray(item.artists) ? (item.artists as Parameters<typeof getPlaybackArtistName>[0][]) : [];
  const first = credits.length ? getPlaybackArtistName(credits[0]) : "";
  return `/api/spot/lyrics/${encodeSegment(item.id)}?title=${encodeURIComponent(`${first} ${item.trackName ?? ""}`)}`;
}

// ---- share -------------------------------------------------------------------------------------

/** What the system share sheet gets for an entry: none for an ad or no entry. */
export function shareDataFor(item: Track | null, title: string, artists: string, text: string): ShareData | null {
  if (!item || item.type === "ad") return null;
  return {
    title: [title, artists].filter(Boolean).join(" - "),
    text,
    url: `${SERVICE_ORIGIN}/track/${encodeSegment(item.id)}`,
  };
}

/**
 * Opens the share sheet; a completed share is reported. A cancelled or
 * refused share says nothing (the sheet's own business).
 */
export async function shareEntry(
  item: Track,
  data: ShareData,
  share: ((d: ShareData) => Promise<void>) | undefined,
  report: (name: string, fields: Record<string, unknown>) => void,
): Promise<boolean> {
  if (!share) return false;
  try {
    await share(data);
  } catch {
    return false;
  }
  report("share", { targetKind: "track", targetId: item.id, outcome: "completed" });
  return true;
}

// ---- the mobile sheet's artwork swipe -------------------------------------------------------

export const SWIPE_DISTANCE_RATIO = 0.28;
export const SWIPE_FLICK_PX_PER_MS = 0.45;
export const SWIPE_DAMPED_RATIO = 0.12;
export const SWIPE_SLIDE_MS = 240;

/** Where a released swipe goes: a long enough drag or a fast enough flick, where that is possible. */
export function swipeOutcome(
  dx: number,
  width: number,
  ms: number,
  canNext: boolean,
  canPrevious: boolean,
): "next" | "previous" | null {
  if (!(width > 0) || dx === 0) return null;
  const far = Math.abs(dx) >= SWIPE_DISTANCE_RATIO * width - 1e-9;
  const fast = ms > 0 && Math.abs(dx) / ms >= SWIPE_FLICK_PX_PER_MS;
  if (!far && !fast) return null;
  if (dx < 0) return canNext ? "next" : null;
  return canPrevious ? "previous" : null;
}

/** How far the artwork follows the finger: freely where a change is possible, damped (at most 12 %) where not. */
export function swipeOffset(dx: number, width: number, canNext: boolean, canPrevious: boolean): number {
  const possible = dx < 0 ? canNext : canPrevious;
  if (possible) return dx;
  return Math.sign(dx) * Math.min(Math.abs(dx) / 3, SWIPE_DAMPED_RATIO * Math.max(0, width));
}

// ---- the lyrics' scroll reveal --------------------------------------------------------------

export const LYRICS_REVEAL_MS = 3000;
export const LYRICS_SCROLL_DELAY_MS = 100;

/**
 * The full-screen lyrics follow the active line unless the user scrolls up:
 * then the passed lines show for 3 s and the following pauses meanwhile.
 * Scrolling the box itself (the follow) is told apart from the user's by
 * `following`.
 */
export function createLyricsScrollReveal(
  schedule: (fn: () => void, ms: number) => () => void,
  onChange: (revealed: boolean) => void,
) {
  let revealed = false;
  let cancel: (() => void) | null = null;
  let lastTop = 0;
  let followingUntil = -Infinity;
  const set = (v: boolean) => {
    if (v !== revealed) {
      revealed = v;
      onChange(v);
    }
  };
  const reveal = () => {
    cancel?.();
    set(true);
    cancel = schedule(() => {
      cancel = null;
      set(false);
    }, LYRICS_REVEAL_MS);
  };
  return {
    get revealed() {
      return revealed;
    },
    /** The box is about to be scrolled to the active line (until `until`, a clock reading). */
    following(until: number) {
      followingUntil = until;
    },
    /** A scroll of the box to `top` at clock `now`. */
    scrolled(top: number, now: number) {
      const up = top < lastTop;
      lastTop = top;
      if (up && now > followingUntil) reveal();
    },
    /** A wheel turn or drag upward by the user. */
    userUp: reveal,
    dispose() {
      cancel?.();
      cancel = null;
    },
  };
}
