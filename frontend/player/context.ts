// The web player's playback context and the pure rules the playback machine
// applies to it: queue index arithmetic, shuffling, history trimming, the
// play-next block, the continuation of a finished list and the crossfade
// timing and eligibility rules. Nothing here performs input or output.

import type { MixPlan } from "./mix/planner";
export type TrackId = string | number;

export interface Track {
  id: TrackId;
  type?: string;
  downloadLink?: string;
  bucketLink?: string;
  streamLink?: string;
  trackName?: string;
  nameFa?: string;
  artists?: unknown;
  images?: unknown;
  trackDuration?: number;
  audioFeatures?: Record<string, unknown>;
  [field: string]: unknown;
}

export interface Playlist {
  tracks: Track[];
  id?: string;
  name?: string;
  nameFa?: string;
  anchorTrackId?: TrackId;
  aiContinuation?: unknown;
  [field: string]: unknown;
}

export type RepeatMode = "off" | "one";
export type Transport = "playing" | "paused";
export type Origin = "direct" | "queue-forward" | "queue-backward";
export type Direction = "natural" | "next" | "previous" | "select";

export interface MixerState {
  status: "disabled" | "loading" | "enabled";
  vocalSource: string | null;
  accompanimentSource: string | null;
  secondaryVolume: number;
}

export type { MixPlan };

export interface CrossfadeSession {
  status: "pending" | "active";
  mixPlan: MixPlan | null;
  direction: Direction;
  targetIndex: number;
  targetTrackId: TrackId | null;
  incomingPlaylist: Playlist | null;
  durationSeconds: number;
  syncRemainingSeconds: number;
  incomingUri: string | null;
  startedAtMs: number | null;
  progress: number;
  uiSwitched: boolean;
}

export interface Continuation {
  queueKey: string | null;
  status: "idle" | "pending" | "exhausted";
  cursor: number;
  appendedIds: TrackId[];
}

export interface PlaybackContext {
  playlist: Playlist | null;
  originalPlaylist: Playlist | null;
  currentIndex: number | null;
  shuffled: boolean;
  repeatMode: RepeatMode;
  activeAd: Track | null;
  contentMode: "content" | "ad";
  resolvedPrimarySource: string | null;
  resolvedMixerSource: string | null;
  pendingIndexAfterAd: number | null;
  sourceResolutionOrigin: Origin;
  desiredTransport: Transport;
  position: number;
  duration: number;
  listenedSeconds: number;
  lastAudioPosition: number;
  volume: number;
  muted: boolean;
  mixer: MixerState;
  mixerResumeTrackId: TrackId | null;
  recovery: { status: "idle" | "requested" | "soft" | "needs-gesture"; requestId: number; cause: string | null };
  audioOutput: { status: "unverified" | "healthy" | "interrupted" | "rebuild-required"; generation: number };
  buffering: boolean;
  completedSinceAd: number;
  playAfterTracks: number;
  playAdsAfterPodcastMinutes: number;
  listenedSecondsSinceAd: number;
  podcastResumePosition: number | null;
  adsEnabled: boolean;
  authStatus: "guest" | "authenticated";
  guestPlayCount: number;
  lastGuestCountedTrackId: TrackId | null;
  lastTrackedPlayId: TrackId | null;
  manualQueueIds: TrackId[];
  temporarilyUnavailableTrackIds: TrackId[];
  error: { code: "source" | "play" | "mixer"; message: string } | null;
  normalization: { enabled: boolean; level: string };
  autoMix: { enabled: boolean; mixOnNextPrev: boolean; mixOnSelect: boolean };
  autoMixPlan: MixPlan | null;
  crossfadeEnabled: boolean;
  crossfadeDuration: number;
  crossfadeOutgoingStartPercent: number;
  crossfadeIncomingStartPercent: number;
  crossfadeOnNextPrev: boolean;
  crossfadeOnSelect: boolean;
  directOutput: boolean;
  lastNextSkipAtMs: number | null;
  crossfade: CrossfadeSession | null;
  naturalCrossfadeFailed: boolean;
  continuation: Continuation;
  autoplayEnabled: boolean;
}

export const DISABLED_MIXER: MixerState = {
  status: "disabled",
  vocalSource: null,
  accompanimentSource: null,
  secondaryVolume: 0.3,
};

export function idleContinuation(queueKey: string | null = null): Continuation {
  return { queueKey, status: "idle", cursor: 0, appendedIds: [] };
}

/** The context the machine starts in: crossfade and automatic mix on. */
export function createInitialPlaybackContext(input: { authStatus?: "guest" | "authenticated" } = {}): PlaybackContext {
  return {
    playlist: null,
    originalPlaylist: null,
    currentIndex: null,
    shuffled: false,
    repeatMode: "off",
    activeAd: null,
    contentMode: "content",
    resolvedPrimarySource: null,
    resolvedMixerSource: null,
    pendingIndexAfterAd: null,
    sourceResolutionOrigin: "direct",
    desiredTransport: "paused",
    position: 0,
    duration: 0,
    listenedSeconds: 0,
    lastAudioPosition: 0,
    volume: 1,
    muted: false,
    mixer: { ...DISABLED_MIXER },
    mixerResumeTrackId: null,
    recovery: { status: "idle", requestId: 0, cause: null },
    audioOutput: { status: "unverified", generation: 0 },
    buffering: false,
    completedSinceAd: 0,
    playAfterTracks: 3,
    playAdsAfterPodcastMinutes: 20,
    listenedSecondsSinceAd: 0,
    podcastResumePosition: null,
    adsEnabled: true,
    authStatus: input.authStatus ?? "guest",
    guestPlayCount: 0,
    lastGuestCountedTrackId: null,
    lastTrackedPlayId: null,
    manualQueueIds: [],
    temporarilyUnavailableTrackIds: [],
    error: null,
    normalization: { enabled: true, level: "normal" },
    autoMix: { enabled: true, mixOnNextPrev: true, mixOnSelect: true },
    autoMixPlan: null,
    crossfadeEnabled: true,
    crossfadeDuration: 10,
    crossfadeOutgoingStartPercent: 0,
    crossfadeIncomingStartPercent: 0,
    crossfadeOnNextPrev: true,
    crossfadeOnSelect: true,
    directOutput: false,
    lastNextSkipAtMs: null,
    crossfade: null,
    naturalCrossfadeFailed: false,
    continuation: idleContinuation(),
    autoplayEnabled: true,
  };
}

export const PERSISTED_FIELDS = [
  "playlist",
  "originalPlaylist",
  "currentIndex",
  "shuffled",
  "repeatMode",
  "manualQueueIds",
  "guestPlayCount",
  "lastGuestCountedTrackId",
  "completedSinceAd",
] as const;

export type PersistedPlayback = Pick<PlaybackContext, (typeof PERSISTED_FIELDS)[number]>;

// ---- items ---------------------------------------------------------------

export function isPodcast(track: Track | null | undefined): boolean {
  return typeof track?.type === "string" && track.type.toLowerCase().includes("podcast");
}

export function currentItemFromContext(c: PlaybackContext): Track | null {
  if (c.contentMode === "ad") return c.activeAd;
  if (!c.playlist || c.currentIndex === null) return null;
  return c.playlist.tracks[c.currentIndex] ?? null;
}

export function crossfadeTargetShown(c: PlaybackContext): boolean {
  const s = c.crossfade;
  return !!s && !s.uiSwitched && c.contentMode !== "ad" && (s.direction !== "natural" || s.status !== "pending");
}

export function displayItemFromContext(c: PlaybackContext): Track | null {
  if (crossfadeTargetShown(c)) {
    const s = c.crossfade!;
    const list = s.incomingPlaylist ?? c.playlist;
    return list?.tracks[s.targetIndex] ?? currentItemFromContext(c);
  }
  return currentItemFromContext(c);
}

// ---- queue arithmetic ----------------------------------------------------

export function getWrappedIndex(index: number, offset: number, length: number): number | null {
  if (!Number.isInteger(length) || length <= 0) return null;
  return (((index + offset) % length) + length) % length;
}

export function findNextPlayableIndex(
  entries: Track[],
  index: number,
  direction: 1 | -1,
  unavailable: readonly TrackId[] = [],
): number | null {
  const n = entries.length;
  if (n === 0) return null;
  for (let i = 1; i <= n; i++) {
    const candidate = getWrappedIndex(index, direction * i, n)!;
    const entry = entries[candidate];
    if (entry && !unavailable.includes(entry.id)) return candidate;
  }
  return null;
}

export function nextCompletionIndex(c: PlaybackContext): number | null {
  if (!c.playlist || c.currentIndex === null) return null;
  if (c.repeatMode === "one") return c.currentIndex;
  return findNextPlayableIndex(c.playlist.tracks, c.currentIndex, 1, c.temporarilyUnavailableTrackIds);
}

/**
 * Whether the end of the current entry ends the list: repeat is off, the
 * completion would wrap back to (or stay on) an earlier entry, and nothing
 * further can come from the continuation.
 */
export function completionEndsList(c: PlaybackContext): boolean {
  if (!c.playlist || c.currentIndex === null || c.repeatMode === "one") return false;
  const next = nextCompletionIndex(c);
  return next === null || next <= c.currentIndex;
}

export function nextManualIndex(c: PlaybackContext, direction: 1 | -1): number | null {
  if (!c.playlist || c.currentIndex === null) return null;
  return findNextPlayableIndex(c.playlist.tracks, c.currentIndex, direction, c.temporarilyUnavailableTrackIds);
}

export function nextIndexAfterUnavailable(c: PlaybackContext, id: TrackId, direction: 1 | -1 = 1): number | null {
  if (!c.playlist || c.currentIndex === null) return null;
  return findNextPlayableIndex(c.playlist.tracks, c.currentIndex, direction, [...c.temporarilyUnavailableTrackIds, id]);
}

export function shufflePreservingCurrent(
  entries: Track[],
  currentId: TrackId | undefined,
  random: () => number = Math.random,
): { tracks: Track[]; index: number } {
  const tracks = entries.slice();
  for (let a = tracks.length - 1; a >= 1; a--) {
    const b = Math.floor(random() * (a + 1));
    [tracks[a], tracks[b]] = [tracks[b], tracks[a]];
  }
  const found = tracks.findIndex((t) => t.id === currentId);
  return { tracks, index: found < 0 ? 0 : found };
}

export const HISTORY_LIMIT = 50;

export function trimPlayedHistory(
  entries: Track[],
  currentIndex: number | null,
  limit = HISTORY_LIMIT,
): { tracks: Track[]; currentIndex: number | null; removedIds: TrackId[] } {
  if (currentIndex === null || currentIndex <= limit) return { tracks: entries, currentIndex, removedIds: [] };
  const drop = currentIndex - limit;
  return { tracks: entries.slice(drop), currentIndex: limit, removedIds: entries.slice(0, drop).map((t) => t.id) };
}

export function appendUnique(existing: Track[], tracks: Track[]): Track[] {
  const seen = new Set<TrackId>(existing.map((t) => t.id));
  const out: Track[] = [];
  for (const t of tracks) {
    if (!t || t.id === undefined || t.id === null || seen.has(t.id)) continue;
    seen.add(t.id);
    out.push(t);
  }
  return out;
}

export function indexOfId(list: Playlist | null, id: TrackId | undefined): number {
  if (!list || id === undefined) return -1;
  return list.tracks.findIndex((t) => t.id === id);
}

export function appendToQueue(c: PlaybackContext, tracks: Track[]): Partial<PlaybackContext> {
  if (!c.playlist) return {};
  const fresh = appendUnique(c.playlist.tracks, tracks);
  if (!fresh.length) return {};
  const trimmed = trimPlayedHistory([...c.playlist.tracks, ...fresh], c.currentIndex);
  const removed = new Set(trimmed.removedIds);
  const playlist: Playlist = { ...c.playlist, tracks: trimmed.tracks };
  if (playlist.anchorTrackId === undefined && c.playlist.tracks.length)
    playlist.anchorTrackId = c.playlist.tracks[0].id;
  const out: Partial<PlaybackContext> = { playlist };
  if (c.originalPlaylist)
    out.originalPlaylist = {
      ...c.originalPlaylist,
      tracks: [...c.originalPlaylist.tracks, ...fresh].filter((t) => !removed.has(t.id)),
    };
  if (removed.size) {
    out.currentIndex = trimmed.currentIndex;
    out.manualQueueIds = c.manualQueueIds.filter((id) => !removed.has(id));
  }
  return out;
}

// ---- manual queue (play next) ---------------------------------------------

export function pruneManualIds(entries: Track[], currentIndex: number | null, ids: readonly TrackId[]): TrackId[] {
  const after = new Set(entries.slice((currentIndex ?? -1) + 1).map((t) => t.id));
  return ids.filter((id) => after.has(id));
}

export function manualInsertIndex(entries: Track[], currentIndex: number | null, ids: readonly TrackId[]): number {
  let i = (currentIndex ?? -1) + 1;
  while (i < entries.length && ids.includes(entries[i].id)) i++;
  return i;
}

export function insertManualTracks(
  entries: Track[],
  currentIndex: number | null,
  manualIds: readonly TrackId[],
  incoming: Track[],
): { tracks: Track[]; currentIndex: number | null; manualQueueIds: TrackId[] } | null {
  const currentId = currentIndex === null ? undefined : entries[currentIndex]?.id;
  const unique = appendUnique([], incoming).filter((t) => t.id !== currentId);
  let tracks = entries.slice();
  let index = currentIndex;
  let ids = manualIds.slice();
  let changed = false;
  for (const t of unique) {
    const at = manualInsertIndex(tracks, index, ids);
    const found = tracks.findIndex((x) => x.id === t.id);
    if (found >= 0 && found === at - 1 && ids[ids.length - 1] === t.id) continue;
    if (found >= 0) {
      const [moved] = tracks.splice(found, 1);
      const to = found < at ? at - 1 : at;
      tracks.splice(to, 0, moved);
      ids = [...ids.filter((id) => id !== t.id), t.id];
    } else {
      tracks.splice(at, 0, t);
      ids = [...ids, t.id];
    }
    changed = true;
    if (currentId !== undefined) index = tracks.findIndex((x) => x.id === currentId);
  }
  if (!changed) return null;
  return { tracks, currentIndex: index, manualQueueIds: ids };
}

export function clearManualTracks(
  entries: Track[],
  currentIndex: number | null,
  manualIds: readonly TrackId[],
): { tracks: Track[]; currentIndex: number | null; manualQueueIds: TrackId[]; removedIds: TrackId[] } | null {
  const start = (currentIndex ?? -1) + 1;
  const removedIds = entries
    .slice(start)
    .filter((t) => manualIds.includes(t.id))
    .map((t) => t.id);
  if (!removedIds.length) return null;
  const tracks = entries.filter((t, i) => i < start || !manualIds.includes(t.id));
  return { tracks, currentIndex, manualQueueIds: [], removedIds };
}

export function applyManualFlag(ids: readonly TrackId[], id: TrackId, manual: boolean | undefined): TrackId[] {
  if (manual === undefined) return ids.slice();
  const rest = ids.filter((x) => x !== id);
  return manual ? [...rest, id] : rest;
}

// ---- queue view ------------------------------------------------------------

export interface QueueRow {
  track: Track;
  index: number;
}

export function getQueueSections(
  list: Playlist | null,
  currentIndex: number | null,
  manualIds: readonly TrackId[],
  limit: number,
  appendedIds: readonly TrackId[] = [],
): { nowPlaying: QueueRow | null; queued: QueueRow[]; upcoming: QueueRow[]; autoplay: QueueRow[] } {
  const out = {
    nowPlaying: null as QueueRow | null,
    queued: [] as QueueRow[],
    upcoming: [] as QueueRow[],
    autoplay: [] as QueueRow[],
  };
  if (!list || currentIndex === null) return out;
  const tracks = list.tracks;
  if (tracks[currentIndex]) out.nowPlaying = { track: tracks[currentIndex], index: currentIndex };
  const firstAppended = tracks.findIndex((t) => appendedIds.includes(t.id));
  for (let i = currentIndex + 1; i < tracks.length; i++) {
    const row = { track: tracks[i], index: i };
    if (manualIds.includes(tracks[i].id)) out.queued.push(row);
    else if (out.upcoming.length + out.autoplay.length < limit) {
      if (firstAppended >= 0 && i >= firstAppended) out.autoplay.push(row);
      else out.upcoming.push(row);
    }
  }
  return out;
}

export function toReorderIndices(from: number, to: number): { from: number; to: number } | null {
  const target = to > from ? to - 1 : to;
  return target === from ? null : { from, to: target };
}

export function collectionIdsMatch(a: unknown, b: unknown): boolean {
  const reduce = (v: unknown) => {
    if (v === undefined || v === null || v === "") return "";
    const parts = String(v).split(":");
    return parts.length >= 3 ? parts[parts.length - 1] : String(v);
  };
  const x = reduce(a);
  const y = reduce(b);
  return x !== "" && y !== "" && x === y;
}

// ---- continuation ------------------------------------------------------------

export function queueKeyFor(list: Playlist | null): string {
  const anchor = list?.anchorTrackId ?? list?.tracks[0]?.id ?? "-";
  return `${list?.id ?? "-"}::${anchor}`;
}

export function continuationFor(c: PlaybackContext): Continuation {
  const key = queueKeyFor(c.playlist);
  return c.continuation.queueKey === key ? c.continuation : idleContinuation(key);
}

export const TAIL_THRESHOLD = 3;

export function shouldRequestTail(c: PlaybackContext): boolean {
  if (!c.autoplayEnabled || c.contentMode === "ad" || c.repeatMode !== "off") return false;
  if (c.currentIndex === null || !c.playlist || !c.playlist.tracks.length) return false;
  if (continuationFor(c).status !== "idle") return false;
  if (typeof c.playlist.id === "string" && c.playlist.id.startsWith("morvink-ai-result:") && !c.playlist.aiContinuation)
    return false;
  return c.playlist.tracks.length - 1 - c.currentIndex <= TAIL_THRESHOLD;
}

export interface ContinuationRequest {
  seedIds: TrackId[];
  excludeIds: TrackId[];
  cursor: number;
  aiContinuation?: unknown;
}

export function continuationRequest(c: PlaybackContext): ContinuationRequest | null {
  if (!c.playlist || c.currentIndex === null) return null;
  const tracks = c.playlist.tracks;
  const seedIds = tracks.slice(Math.max(0, c.currentIndex - 5), c.currentIndex + 1).map((t) => t.id);
  if (!seedIds.length) return null;
  const req: ContinuationRequest = {
    seedIds,
    excludeIds: tracks.slice(-200).map((t) => t.id),
    cursor: continuationFor(c).cursor,
  };
  if (c.playlist.aiContinuation !== undefined) req.aiContinuation = c.playlist.aiContinuation;
  return req;
}

export interface ContinuationAnswer {
  tracks: Track[];
  nextCursor: number;
  hasMore: boolean;
  aiContinuation?: unknown;
}

export function applyContinuation(c: PlaybackContext, answer: ContinuationAnswer): Partial<PlaybackContext> {
  const key = queueKeyFor(c.playlist);
  const before = continuationFor(c);
  const appended = appendToQueue(c, answer.tracks);
  let playlist = appended.playlist ?? c.playlist;
  if (playlist && answer.aiContinuation !== undefined)
    playlist = { ...playlist, aiContinuation: answer.aiContinuation };
  const present = new Set((playlist?.tracks ?? []).map((t) => t.id));
  const fresh = appendUnique(c.playlist?.tracks ?? [], answer.tracks).map((t) => t.id);
  return {
    ...appended,
    playlist,
    continuation: {
      queueKey: key,
      status: answer.hasMore ? "idle" : "exhausted",
      cursor: answer.nextCursor,
      appendedIds: [...before.appendedIds, ...fresh].filter((id) => present.has(id)),
    },
  };
}

// ---- crossfade arithmetic --------------------------------------------------------

export function effectiveCrossfadeDuration(duration: number, setting: number): number {
  if (!(Number.isFinite(duration) && duration > 0 && Number.isFinite(setting) && setting > 0)) return 0;
  const d = Math.min(setting, duration / 2);
  return d < 0.5 ? 0 : d;
}

export function outgoingStartRemainingSeconds(duration: number, effective: number, percent: number): number {
  if (!Number.isFinite(duration) || !Number.isFinite(effective) || duration <= 0 || effective < 0) return 0;
  const p = Number.isFinite(percent) ? Math.min(50, Math.max(0, Math.round(percent / 10) * 10)) : 0;
  return Math.max(effective, (p / 100) * duration);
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
): CrossfadeSession | null {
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
    status: "pending",
    mixPlan: plan,
    direction,
    targetIndex,
    targetTrackId: target?.id ?? null,
    incomingPlaylist,
    durationSeconds: plan ? planDuration : effective,
    syncRemainingSeconds: sync,
    incomingUri: null,
    startedAtMs: null,
    progress: 0,
    uiSwitched: false,
  };
}

export const NATURAL_LEAD_SECONDS = 12;

export function shouldPrepareNaturalCrossfade(c: PlaybackContext): boolean {
  const duration = entryDuration(c);
  const effective = effectiveCrossfadeDuration(duration, c.crossfadeDuration);
  if (effective < 0.5 || c.crossfade) return false;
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
  if (c.crossfade || !c.crossfadeOnNextPrev || c.contentMode === "ad") return false;
  if (!crossfadeEligibleForTarget(c, nextManualIndex(c, direction))) return false;
  if (effectiveCrossfadeDuration(entryDuration(c), c.crossfadeDuration) <= 0) return false;
  if (direction === 1 && c.lastNextSkipAtMs !== null && nowMs - c.lastNextSkipAtMs < NEXT_FADE_WINDOW_MS) return false;
  return true;
}
