// The playback queue's rules: index arithmetic over the entries a song may
// move to, shuffling, trimming the played history, appending, the play-next
// block and the queue view's sections. Pure functions of the playback
// record; nothing here performs input or output.
import type { PlaybackContext, Playlist, Track, TrackId } from "./context";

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
