// The continuation of a finished list: when the queue asks the service for
// more songs, what it asks with, and how the answer is appended. Pure
// functions of the playback record.
import {
  idleContinuation,
  type Continuation,
  type PlaybackContext,
  type Playlist,
  type Track,
  type TrackId,
} from "./context";
import { appendToQueue, appendUnique } from "./queue";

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
