// The playback chart's queue: a list or song selected, next and previous,
// the end of a song, the user's edits (remove, reorder, append, play next,
// shuffle, repeat), entries the service no longer has, and the continuation
// of a list that runs out.
import { enqueueActions } from "xstate";
import {
  applyContinuation,
  continuationFor,
  continuationRequest,
  queueKeyFor,
  shouldRequestTail,
  type ContinuationAnswer,
} from "../continuation";
import { crossfadeOf, currentItemFromContext, type Playlist, type Track, type TrackId } from "../context";
import {
  appendToQueue,
  applyManualFlag,
  clearManualTracks,
  completionEndsList,
  findNextPlayableIndex,
  indexOfId,
  insertManualTracks,
  nextCompletionIndex,
  nextIndexAfterUnavailable,
  nextManualIndex,
  pruneManualIds,
  shufflePreservingCurrent,
} from "../queue";
import { isTrackUnavailableError, type PlaybackDependencies } from "./dependencies";
import {
  clampIndex,
  completionCount,
  currentId,
  entryReset,
  isAdMode,
  mayStartSelection,
  mixerReset,
  patch,
  selectionOf,
  signedIn,
  type Args,
  type Ctx,
  type Ev,
  type ErrorEvent,
  type Guard,
} from "./patch";

const listWithout = (list: Playlist | null, id: TrackId) =>
  list ? { ...list, tracks: list.tracks.filter((t) => t.id !== id) } : list;

const markId = (c: Ctx, id: TrackId | undefined) =>
  id === undefined || c.temporarilyUnavailableTrackIds.includes(id)
    ? c.temporarilyUnavailableTrackIds
    : [...c.temporarilyUnavailableTrackIds, id];

const eventEntry = (c: Ctx, e: Ev) =>
  e.type === "TRACK_UNAVAILABLE" ? c.playlist?.tracks.find((t) => t.id === e.trackId) : undefined;

const staleKey = (c: Ctx, e: Ev) => {
  const key = (e as { queueKey?: string }).queueKey;
  return key !== undefined && key !== queueKeyFor(c.playlist);
};

export function queueParts(deps: PlaybackDependencies) {
  const now = () => deps.nowMilliseconds();

  // Unavailable entries are told once, and only to a signed-in user.
  const notify = (c: Ctx, entry: Track | null | undefined) => {
    if (c.authStatus !== "authenticated" || !entry || c.temporarilyUnavailableTrackIds.includes(entry.id)) return;
    deps.notifyTrackUnavailable(entry);
  };

  const navigate = (direction: 1 | -1, transport: "playing" | "paused") =>
    patch((c) => {
      const index = nextManualIndex(c, direction);
      return {
        ...entryReset(c),
        currentIndex: index ?? c.currentIndex,
        sourceResolutionOrigin: direction === 1 ? "queue-forward" : "queue-backward",
        desiredTransport: transport,
        error: null,
      };
    });

  const guards: Record<string, Guard> = {
    canSoftReplaceQueue: ({ context, event }) => {
      if (event.type !== "LOAD_PLAYLIST" || isAdMode(context)) return false;
      const item = currentItemFromContext(context);
      const index = clampIndex(event.index, event.playlist?.tracks?.length ?? 0);
      return !!item && index !== null && event.playlist.tracks[index].id === item.id;
    },
    canStartSelected: ({ context, event }) =>
      !isAdMode(context) &&
      (event.type === "LOAD_PLAYLIST" || event.type === "SELECT_TRACK") &&
      (!event.autoplay || mayStartSelection(context, event)),
    selectionRequiresAuth: ({ context, event }) =>
      (event.type === "LOAD_PLAYLIST" || event.type === "SELECT_TRACK") &&
      !!event.autoplay &&
      !mayStartSelection(context, event),
    guestCompletionRequiresAuth: ({ context }) =>
      !isAdMode(context) && !signedIn(context) && nextCompletionIndex(context) !== null,
    completionEndsList: ({ context }) => !isAdMode(context) && completionEndsList(context),
    sourceIsUnavailable: ({ context, event }) =>
      !isAdMode(context) && isTrackUnavailableError((event as unknown as ErrorEvent).error),
    unavailableSourceCanAdvance: ({ context, event }) => {
      if (isAdMode(context) || !isTrackUnavailableError((event as unknown as ErrorEvent).error)) return false;
      if (context.sourceResolutionOrigin === "direct") return false;
      const id = currentId(context);
      if (id === undefined) return false;
      const next = nextIndexAfterUnavailable(context, id, context.sourceResolutionOrigin === "queue-backward" ? -1 : 1);
      return next !== null && next !== context.currentIndex;
    },
    unavailableEventCanAdvance: ({ context, event }) =>
      event.type === "TRACK_UNAVAILABLE" &&
      !isAdMode(context) &&
      event.trackId === currentId(context) &&
      !context.temporarilyUnavailableTrackIds.includes(event.trackId) &&
      (nextIndexAfterUnavailable(context, event.trackId) ?? context.currentIndex) !== context.currentIndex,
    unavailableEventMustStop: ({ context, event }) =>
      event.type === "TRACK_UNAVAILABLE" &&
      !isAdMode(context) &&
      event.trackId === currentId(context) &&
      !context.temporarilyUnavailableTrackIds.includes(event.trackId),
    unavailableEventIsNewQueueItem: ({ context, event }) =>
      event.type === "TRACK_UNAVAILABLE" &&
      !isAdMode(context) &&
      !context.temporarilyUnavailableTrackIds.includes(event.trackId) &&
      !!context.playlist?.tracks.some((t) => t.id === event.trackId),
    canRemoveQueueItem: ({ context, event }) =>
      event.type === "REMOVE_QUEUE_ITEM" &&
      !isAdMode(context) &&
      !!context.playlist &&
      event.index >= 0 &&
      event.index < context.playlist.tracks.length &&
      context.playlist.tracks.length > 1,
    removesActiveQueueItem: ({ context, event }) =>
      event.type === "REMOVE_QUEUE_ITEM" &&
      !isAdMode(context) &&
      !!context.playlist &&
      context.playlist.tracks.length > 1 &&
      event.index === context.currentIndex,
    removesLastQueueItem: ({ context, event }) =>
      event.type === "REMOVE_QUEUE_ITEM" && context.playlist?.tracks.length === 1 && event.index === 0,
    canAppendTracks: ({ context, event }) =>
      (event.type === "APPEND_TRACKS" || event.type === "ENQUEUE_TRACKS") &&
      !isAdMode(context) &&
      !!context.playlist &&
      event.tracks?.length > 0,
    canReorderQueue: ({ context, event }) => {
      if (event.type !== "REORDER_QUEUE" || isAdMode(context) || !context.playlist) return false;
      const n = context.playlist.tracks.length;
      return event.from >= 0 && event.from < n && event.to >= 0 && event.to < n;
    },
  };

  const actions = {
    // ---- selecting and stepping
    loadSelection: patch((c, e) => {
      const sel = selectionOf(e)!;
      const n = sel.playlist?.tracks?.length ?? 0;
      const index = clampIndex(sel.index, n);
      const selectedId = index === null ? undefined : sel.playlist.tracks[index].id;
      const isLoad = e.type === "LOAD_PLAYLIST";
      return {
        ...entryReset(c),
        playlist: sel.playlist,
        originalPlaylist: sel.playlist,
        currentIndex: index,
        shuffled: false,
        activeAd: null,
        contentMode: "content",
        sourceResolutionOrigin: "direct",
        desiredTransport: (e as { autoplay?: boolean }).autoplay ? "playing" : "paused",
        manualQueueIds: isLoad ? [] : pruneManualIds(sel.playlist.tracks, index, c.manualQueueIds),
        temporarilyUnavailableTrackIds: isLoad
          ? []
          : c.temporarilyUnavailableTrackIds.filter((id) => id !== selectedId),
        error: null,
      };
    }),
    // a new list that holds the playing song replaces the queue around it
    softReplaceQueue: patch((c, e) => {
      const list = (e as { playlist: Playlist }).playlist;
      const at = indexOfId(list, currentId(c));
      const index = at >= 0 ? at : clampIndex((e as { index?: number }).index, list.tracks.length);
      return {
        playlist: list,
        originalPlaylist: c.shuffled ? c.originalPlaylist : list,
        currentIndex: index,
        manualQueueIds: pruneManualIds(list.tracks, index, c.manualQueueIds),
      };
    }),
    goNext: navigate(1, "playing"),
    goPrevious: navigate(-1, "playing"),
    goNextPaused: navigate(1, "paused"),
    goPreviousPaused: navigate(-1, "paused"),
    recordNextSkip: patch(() => ({ lastNextSkipAtMs: now() })),
    // ---- the end of a song
    stopAtListEnd: patch(() => ({ desiredTransport: "paused", position: 0, lastAudioPosition: 0, listenedSeconds: 0 })),
    completeAndAdvance: patch((c) => ({
      ...entryReset(c),
      currentIndex: nextCompletionIndex(c),
      sourceResolutionOrigin: "queue-forward",
      completedSinceAd: completionCount(c),
      desiredTransport: "playing",
    })),
    // ---- entries the service no longer has
    notifyCurrentUnavailable: ({ context }: Args) => {
      if (context.contentMode !== "ad") notify(context, currentItemFromContext(context));
    },
    notifyEventUnavailable: ({ context, event }: Args) => notify(context, eventEntry(context, event)),
    markAndAdvanceCurrentUnavailable: patch((c) => {
      const id = currentId(c);
      const dir = c.sourceResolutionOrigin === "queue-backward" ? -1 : 1;
      const marked = markId(c, id);
      const next = c.playlist ? findNextPlayableIndex(c.playlist.tracks, c.currentIndex ?? 0, dir, marked) : null;
      return {
        ...entryReset(c),
        temporarilyUnavailableTrackIds: marked,
        currentIndex: next ?? c.currentIndex,
        error: null,
      };
    }),
    markAndStopCurrentUnavailable: patch((c) => ({
      ...entryReset(c),
      lastTrackedPlayId: c.lastTrackedPlayId,
      temporarilyUnavailableTrackIds: markId(c, currentId(c)),
      desiredTransport: "paused",
      error: null,
    })),
    markAndAdvanceEventUnavailable: patch((c, e) => {
      const marked = markId(c, (e as { trackId: TrackId }).trackId);
      const next = c.playlist ? findNextPlayableIndex(c.playlist.tracks, c.currentIndex ?? 0, 1, marked) : null;
      return {
        ...entryReset(c),
        temporarilyUnavailableTrackIds: marked,
        currentIndex: next ?? c.currentIndex,
        sourceResolutionOrigin: "queue-forward",
        error: null,
      };
    }),
    markAndStopEventUnavailable: patch((c, e) => ({
      ...entryReset(c),
      lastTrackedPlayId: c.lastTrackedPlayId,
      temporarilyUnavailableTrackIds: markId(c, (e as { trackId: TrackId }).trackId),
      desiredTransport: "paused",
      error: null,
    })),
    markEventUnavailable: patch((c, e) => ({
      temporarilyUnavailableTrackIds: markId(c, (e as { trackId: TrackId }).trackId),
    })),
    // ---- the user's edits
    toggleRepeat: patch((c) => ({ repeatMode: c.repeatMode === "one" ? "off" : "one" })),
    toggleShuffle: patch((c) => {
      if (!c.playlist || c.currentIndex === null) return {};
      const id = currentId(c);
      if (c.shuffled && c.originalPlaylist) {
        const at = indexOfId(c.originalPlaylist, id);
        return { playlist: c.originalPlaylist, currentIndex: at < 0 ? 0 : at, shuffled: false, manualQueueIds: [] };
      }
      const original = c.originalPlaylist ?? c.playlist;
      const { tracks, index } = shufflePreservingCurrent(c.playlist.tracks, id);
      return {
        originalPlaylist: original,
        playlist: { ...c.playlist, tracks },
        currentIndex: index,
        shuffled: true,
        manualQueueIds: [],
      };
    }),
    removeQueueItem: patch((c, e) => {
      const index = (e as { index: number }).index;
      const removed = c.playlist!.tracks[index];
      const playlist = listWithout(c.playlist, removed.id)!;
      const wasCurrent = index === c.currentIndex;
      const at = wasCurrent ? -1 : indexOfId(playlist, currentId(c));
      const currentIndex = at >= 0 ? at : Math.min(c.currentIndex ?? 0, playlist.tracks.length - 1);
      return {
        ...(wasCurrent ? entryReset(c) : {}),
        playlist,
        originalPlaylist: listWithout(c.originalPlaylist, removed.id),
        currentIndex,
        manualQueueIds: pruneManualIds(
          playlist.tracks,
          currentIndex,
          c.manualQueueIds.filter((id) => id !== removed.id),
        ),
      };
    }),
    appendTracks: patch((c, e) => appendToQueue(c, (e as { tracks: Track[] }).tracks)),
    clearQueue: patch((c) => ({
      playlist: c.playlist ? { ...c.playlist, tracks: [] } : null,
      originalPlaylist: c.originalPlaylist ? { ...c.originalPlaylist, tracks: [] } : null,
      currentIndex: null,
      resolvedPrimarySource: null,
      resolvedMixerSource: null,
      desiredTransport: "paused",
      position: 0,
      duration: 0,
      listenedSeconds: 0,
      lastAudioPosition: 0,
      ...mixerReset(c),
      manualQueueIds: [],
      crossfadeSession: null,
    })),
    reorderQueue: patch((c, e) => {
      const ev = e as { from: number; to: number; manual?: boolean };
      const tracks = c.playlist!.tracks.slice();
      const [moved] = tracks.splice(ev.from, 1);
      tracks.splice(ev.to, 0, moved);
      const playlist = { ...c.playlist!, tracks };
      const currentIndex = indexOfId(playlist, currentId(c));
      return {
        playlist,
        originalPlaylist: c.shuffled ? c.originalPlaylist : playlist,
        currentIndex: currentIndex < 0 ? c.currentIndex : currentIndex,
        manualQueueIds: pruneManualIds(tracks, currentIndex, applyManualFlag(c.manualQueueIds, moved.id, ev.manual)),
      };
    }),
    // play next: after the current entry, or after a crossfade's target once the bar shows it
    enqueueTracks: patch((c, e) => {
      const s = crossfadeOf(c);
      const afterTarget = !!s && !s.incomingPlaylist && !(s.direction === "natural" && s.status === "pending");
      const anchor = afterTarget ? s!.targetIndex : c.currentIndex;
      const out = insertManualTracks(c.playlist!.tracks, anchor, c.manualQueueIds, (e as { tracks: Track[] }).tracks);
      if (!out) return {};
      const playlist = { ...c.playlist!, tracks: out.tracks };
      const currentIndex = indexOfId(playlist, currentId(c));
      return {
        playlist,
        originalPlaylist: c.shuffled ? c.originalPlaylist : playlist,
        currentIndex: currentIndex < 0 ? c.currentIndex : currentIndex,
        manualQueueIds: out.manualQueueIds,
      };
    }),
    clearManualQueue: patch((c) => {
      if (!c.playlist) return {};
      const out = clearManualTracks(c.playlist.tracks, c.currentIndex, c.manualQueueIds);
      if (!out) return { manualQueueIds: [] };
      const gone = new Set(out.removedIds);
      return {
        playlist: { ...c.playlist, tracks: out.tracks },
        originalPlaylist: c.originalPlaylist
          ? { ...c.originalPlaylist, tracks: c.originalPlaylist.tracks.filter((t) => !gone.has(t.id)) }
          : null,
        manualQueueIds: [],
      };
    }),
    // ---- the continuation: each answer names the queue it was asked for
    requestContinuation: enqueueActions(({ context, enqueue, self }: { context: Ctx; enqueue: any; self: any }) => {
      if (!shouldRequestTail(context)) return;
      const req = continuationRequest(context);
      if (!req) return;
      const key = queueKeyFor(context.playlist);
      enqueue.assign({ continuation: { ...continuationFor(context), status: "pending" } });
      enqueue(() => {
        deps.fetchContinuation(req).then(
          (answer) =>
            self.send(
              answer.tracks?.length
                ? { type: "CONTINUATION.LOADED", queueKey: key, ...answer }
                : { type: "CONTINUATION.EXHAUSTED", queueKey: key },
            ),
          () => self.send({ type: "CONTINUATION.FAILED", queueKey: key }),
        );
      });
    }),
    applyContinuation: patch((c, e) =>
      staleKey(c, e) ? {} : applyContinuation(c, e as ContinuationAnswer & { queueKey?: string }),
    ),
    exhaustContinuation: patch((c, e) =>
      staleKey(c, e) ? {} : { continuation: { ...continuationFor(c), status: "exhausted" } },
    ),
    failContinuation: patch((c, e) =>
      staleKey(c, e) ? {} : { continuation: { ...continuationFor(c), status: "idle" } },
    ),
    setAutoplayEnabled: patch((c, e) => {
      const enabled = !!(e as { enabled: boolean }).enabled;
      return enabled ? { autoplayEnabled: true, continuation: continuationFor(c) } : { autoplayEnabled: false };
    }),
  };

  return { guards, actions };
}
