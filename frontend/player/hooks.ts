// Selector hooks of the playback machine for the player's views, and the
// view rules that need no component: the scrubber's pointer arithmetic,
// the time texts and the lyrics request.
import { useMemo } from "react";
import { formatClock, type Locale } from "../app/locale";
import { encodeSegment } from "../catalog/address";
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
import { usePlaybackActor, usePlaybackSelector } from "./PlaybackProvider";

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
export function scrubRatio(kind: "mouse" | "pen" | "touch", startRatio: number, startX: number, x: number, left: number, width: number, rtl = false): number {
  if (width <= 0) return startRatio;
  const sign = rtl ? -1 : 1;
  const r = kind === "touch" ? startRatio + (sign * (x - startX)) / width : rtl ? (left + width - x) / width : (x - left) / width;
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
