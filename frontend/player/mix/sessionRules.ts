// When the playback machine opens a crossfade session and what the session
// holds: the effective length of a transition, where it starts, whether a
// song may crossfade into another, and the session record itself. Pure
// functions of the playback record. [any]
import {
  currentItemFromContext,
  isPodcast,
  type CrossfadeRecord,
  type Direction,
  type PlaybackContext,
  type Playlist,
  type Track,
} from "../context";
import { nextCompletionIndex, nextManualIndex } from "../queue";
import type { MixPlan } from "./planner";
import { outgoingStartRemainingSeconds } from "./settings";

export function effectiveCrossfadeDuration(duration: number, setting: number): number {
  if (!(Number.isFinite(duration) && duration > 0 && Number.isFinite(setting) && setting > 0)) return 0;
  const d = Math.min(setting, duration / 2);
  return d < 0.5 ? 0 : d;
}

/** The current entry's length in seconds: the element's, else the catalogue's. */
export function entryDuration(c: PlaybackContext): number {
  const item = currentItemFromContext(c);
  return c.duration > 0 ? c.duration : (item?.trackDuration ?? 0) / 1000;
}

export function crossfadeEligibleForTarget(c: PlaybackContext, targetIndex: number | null, list = c.playlist): boolean {
  if (targetIndex === null || !list?.tracks[targetIndex]) return false;
  if (!(c.autoMix.enabled || c.crossfadeEnabled) || c.directOutput) return false;
  if (c.contentMode !== "content" || c.mixer.status !== "disabled" || c.repeatMode === "one") return false;
  return !isPodcast(currentItemFromContext(c)) && !isPodcast(list.tracks[targetIndex]);
}

function planFor(c: PlaybackContext, direction: Direction, target: Track | undefined): MixPlan | null {
  const plan = c.autoMixPlan;
  const current = currentItemFromContext(c);
  if (direction !== "natural" || !c.autoMix.enabled || !plan || !current || !target) return null;
  // plans name songs by the analysis' text ids
  return plan.fromTrackId === String(current.id) && plan.toTrackId === String(target.id) ? plan : null;
}

export function buildCrossfadeSession(
  c: PlaybackContext,
  direction: Direction,
  targetIndex: number,
  incomingPlaylist: Playlist | null = null,
): CrossfadeRecord | null {
  const duration = entryDuration(c);
  const effective = effectiveCrossfadeDuration(duration, c.crossfadeDuration);
  if (effective === 0) return null;
  const list = incomingPlaylist ?? c.playlist;
  const target = list?.tracks[targetIndex];
  const plan = planFor(c, direction, target);
  const planDuration = plan?.durationSeconds ?? effective;
  let sync = effective;
  if (direction === "natural")
    sync = plan
      ? Math.max(planDuration, duration - (plan.outgoingCueMs ?? 0) / 1000)
      : outgoingStartRemainingSeconds(duration, effective, c.crossfadeOutgoingStartPercent);
  return {
    mixPlan: plan,
    direction,
    targetIndex,
    targetTrackId: target?.id ?? null,
    incomingPlaylist,
    durationSeconds: plan ? planDuration : effective,
    syncRemainingSeconds: sync,
    incomingUri: null,
    startedAtMs: null,
  };
}

export const NATURAL_LEAD_SECONDS = 12;

export function shouldPrepareNaturalCrossfade(c: PlaybackContext): boolean {
  const duration = entryDuration(c);
  const effective = effectiveCrossfadeDuration(duration, c.crossfadeDuration);
  if (effective < 0.5 || c.crossfadeSession) return false;
  const target = c.playlist?.tracks[nextCompletionIndex(c) ?? -1];
  const plan = planFor(c, "natural", target);
  const start = Math.max(
    effective,
    plan
      ? Math.max(plan.durationSeconds ?? effective, duration - (plan.outgoingCueMs ?? 0) / 1000)
      : outgoingStartRemainingSeconds(duration, effective, c.crossfadeOutgoingStartPercent),
  );
  const left = duration - c.position;
  return left <= start + NATURAL_LEAD_SECONDS && left > 0.1;
}

export const NEXT_FADE_WINDOW_MS = 10_000;

export function canStartManualCrossfade(c: PlaybackContext, direction: 1 | -1, nowMs: number): boolean {
  if (c.crossfadeSession || !c.crossfadeOnNextPrev || c.contentMode === "ad") return false;
  if (!crossfadeEligibleForTarget(c, nextManualIndex(c, direction))) return false;
  if (effectiveCrossfadeDuration(entryDuration(c), c.crossfadeDuration) <= 0) return false;
  if (direction === 1 && c.lastNextSkipAtMs !== null && nowMs - c.lastNextSkipAtMs < NEXT_FADE_WINDOW_MS) return false;
  return true;
}
