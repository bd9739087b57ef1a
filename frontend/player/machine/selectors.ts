// What the views read from the playback chart: the entry playing and the
// one the bar shows, the neighbours next and previous would reach, whether
// a step is loading, the media session's override, and which controls the
// current entry allows.
import {
  crossfadeOf,
  crossfadeTargetShown,
  currentItemFromContext,
  displayItemFromContext,
  type Track,
} from "../context";
import { findNextPlayableIndex } from "../queue";
import type { PlaybackSnapshot } from "./chart";

export const selectCurrentItem = (s: PlaybackSnapshot) => currentItemFromContext(s.context);
export const selectDisplayItem = (s: PlaybackSnapshot) => displayItemFromContext(s.context);
export const selectIsPlaying = (s: PlaybackSnapshot) => s.matches("playing");
export const selectIsPlayerActive = (s: PlaybackSnapshot) => !!currentItemFromContext(s.context);

export function selectAdjacentItem(s: PlaybackSnapshot, direction: 1 | -1): Track | null {
  const c = s.context;
  const shown = crossfadeTargetShown(c);
  const session = crossfadeOf(c);
  const list = shown ? (session!.incomingPlaylist ?? c.playlist) : c.playlist;
  const index = shown ? session!.targetIndex : c.currentIndex;
  if (!list || index === null) return null;
  const at = findNextPlayableIndex(list.tracks, index, direction, c.temporarilyUnavailableTrackIds);
  return at === null ? null : list.tracks[at];
}

export function selectIsLoading(s: PlaybackSnapshot): boolean {
  const c = s.context;
  if (c.desiredTransport !== "playing") return false;
  if (s.matches("resolvingSource") || s.matches("loadingMixer") || s.matches("checkingAd")) return true;
  if (s.matches("interrupted")) return c.recovery.status !== "idle" && c.recovery.status !== "needs-gesture";
  return s.matches("playing") && c.buffering;
}

export function selectMediaSessionPlaybackOverride(s: PlaybackSnapshot): "paused" | "playing" | null {
  if (s.matches("interrupted") || s.context.desiredTransport === "paused") return "paused";
  if (crossfadeOf(s.context)?.status === "active") return "playing";
  return null;
}

export interface Capabilities {
  canPlayPause: boolean;
  canSeek: boolean;
  canNavigate: boolean;
  canSelectTrack: boolean;
  canShuffle: boolean;
  canRepeat: boolean;
  canUseMixer: boolean;
  canChangeVolume: boolean;
}

const capabilityCache = new Map<string, Capabilities>();

export function selectCapabilities(s: PlaybackSnapshot): Capabilities {
  const ad = s.context.contentMode === "ad";
  const item = !!currentItemFromContext(s.context);
  const session = !!s.context.crossfadeSession;
  const key = `${ad}${item}${session}`;
  let caps = capabilityCache.get(key);
  if (!caps) {
    const content = item && !ad;
    caps = {
      canPlayPause: item,
      canSeek: content && !session,
      canNavigate: content,
      canSelectTrack: !ad,
      canShuffle: content,
      canRepeat: content,
      canUseMixer: content,
      canChangeVolume: item,
    };
    capabilityCache.set(key, caps);
  }
  return caps;
}
