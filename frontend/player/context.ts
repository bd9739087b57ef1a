// The web player's playback record: what the playback machine holds (the
// queue, the transport intent, the ad detour, Sing, the crossfade session,
// the recovery request and the output's health), the record it starts
// from, the fields kept across runs, and the entries it shows. The rules
// over it live beside it: the queue's in queue.ts, the continuation's in
// continuation.ts, the crossfade session's in mix/sessionRules.ts (when one
// opens) and machine/crossfadeSession.ts (its states; the record keeps that
// machine's snapshot, which `crossfadeOf` reads as one session record).

import { crossfadeRecordOf, type CrossfadeSnapshot } from "./machine/crossfadeSession";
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

/** What a crossfade session holds besides its states. */
export interface CrossfadeRecord {
  mixPlan: MixPlan | null;
  direction: Direction;
  targetIndex: number;
  targetTrackId: TrackId | null;
  incomingPlaylist: Playlist | null;
  durationSeconds: number;
  syncRemainingSeconds: number;
  incomingUri: string | null;
  startedAtMs: number | null;
}

/** A session as its readers see it: its record and what its states say. */
export interface CrossfadeSession extends CrossfadeRecord {
  status: "pending" | "active";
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
  /** The crossfade session's snapshot, stepped by the chart; `crossfadeOf` reads it. */
  crossfadeSession: CrossfadeSnapshot | null;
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
    crossfadeSession: null,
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

/** The crossfade session under way, or null. */
export const crossfadeOf = (c: PlaybackContext): CrossfadeSession | null => crossfadeRecordOf(c.crossfadeSession);

export function crossfadeTargetShown(c: PlaybackContext): boolean {
  const s = crossfadeOf(c);
  return !!s && !s.uiSwitched && c.contentMode !== "ad" && (s.direction !== "natural" || s.status !== "pending");
}

export function displayItemFromContext(c: PlaybackContext): Track | null {
  if (crossfadeTargetShown(c)) {
    const s = crossfadeOf(c)!;
    const list = s.incomingPlaylist ?? c.playlist;
    return list?.tracks[s.targetIndex] ?? currentItemFromContext(c);
  }
  return currentItemFromContext(c);
}
