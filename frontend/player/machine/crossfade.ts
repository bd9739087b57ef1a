// The crossfade session in the playback chart. A session opens near a song's
// end (natural), on next or previous, or on picking another song (select);
// the audio engine carries it out and reports back: READY when the incoming
// song sounds, HANDOFF at the half-way point (the bar then shows the new
// song), COMPLETE at the end, CANCELLED or ABORTED when it stops early. A
// skip's target shows on the bar from the start, so a skip or pause in the
// middle lands on it.
//
// The session is a child machine (crossfadeSession.ts: its states, guards
// and record), but not an invoked or spawned actor: the chart keeps the
// child's snapshot in its record and steps it with XState's pure
// `transition` inside its own actions, in the same step as the queue. The
// engine sends its reports in bursts with other events (HANDOFF, COMPLETE
// and the element's own, from one callback); an actor's reply would reach
// the chart after those, while the queue and the session must change in
// the order the engine saw. This file is the chart's side: when a session
// opens and ends, and what its reports do to the queue (the handoff moves
// the current entry, completion, an abort landing on the skip's target).
import { crossfadeTargetShown, currentItemFromContext, type Direction, type TrackId } from "../context";
import {
  buildCrossfadeSession,
  canStartManualCrossfade,
  crossfadeEligibleForTarget,
  shouldPrepareNaturalCrossfade,
} from "../mix/sessionRules";
import { collectionIdsMatch, completionEndsList, indexOfId, nextCompletionIndex, nextManualIndex } from "../queue";
import { songBreakDue } from "./ads";
import { openCrossfadeSession, sessionHandedOff, sessionStarted, stepCrossfadeSession } from "./crossfadeSession";
import type { PlaybackDependencies } from "./dependencies";
import {
  clampIndex,
  completionCount,
  currentId,
  entryReset,
  mayStartSelection,
  mixerReset,
  patch,
  selectionOf,
  switchToList,
  type Ctx,
  type Guard,
  type Patch,
} from "./patch";

const originAfter = (d: Direction) =>
  d === "previous" ? "queue-backward" : d === "select" ? "direct" : "queue-forward";

export function crossfadeParts(deps: PlaybackDependencies) {
  const now = () => deps.nowMilliseconds();

  const begin = (direction: Direction, target: (c: Ctx) => number | null) =>
    patch((c) => {
      const t = target(c);
      const session = t === null ? null : buildCrossfadeSession(c, direction, t);
      return session ? { crossfadeSession: openCrossfadeSession(session) } : {};
    });

  const guards: Record<string, Guard> = {
    hasCrossfadeSession: ({ context }) => !!context.crossfadeSession,
    hasStartedCrossfadeSession: ({ context: { crossfadeSession: s } }) => !!s && sessionStarted(s),
    // a skip's session, shown on the bar, whose mix has not begun
    pendingShownSkip: (args) => {
      const s = args.context.crossfadeSession;
      return !!s && !sessionStarted(s) && guards.abortedShownCrossfade(args);
    },
    abortedShownCrossfade: ({ context }) => {
      const s = context.crossfadeSession?.context;
      return (
        crossfadeTargetShown(context) &&
        s!.direction !== "natural" &&
        !!(s!.incomingPlaylist ?? context.playlist)?.tracks[s!.targetIndex]
      );
    },
    shouldStartNaturalCrossfadeSession: ({ context }) => {
      if (context.naturalCrossfadeFailed || completionEndsList(context)) return false;
      return (
        !songBreakDue(context) &&
        crossfadeEligibleForTarget(context, nextCompletionIndex(context)) &&
        shouldPrepareNaturalCrossfade(context)
      );
    },
    canStartManualCrossfadeNext: ({ context }) => canStartManualCrossfade(context, 1, now()),
    canStartManualCrossfadePrevious: ({ context }) => canStartManualCrossfade(context, -1, now()),
    canStartSelectCrossfade: ({ context, event }) => {
      const sel = selectionOf(event);
      const item = currentItemFromContext(context);
      if (!sel || !item || !context.crossfadeOnSelect || context.desiredTransport !== "playing") return false;
      const index = clampIndex(sel.index, sel.playlist.tracks.length);
      if (index === null || sel.playlist.tracks[index].id === item.id) return false;
      if ("autoplay" in event && event.autoplay && !mayStartSelection(context, event)) return false;
      return crossfadeEligibleForTarget(context, index, sel.playlist);
    },
  };

  const actions = {
    clearCrossfadeSession: patch(() => ({ crossfadeSession: null })),
    beginNaturalCrossfade: begin("natural", nextCompletionIndex),
    beginNextCrossfade: begin("next", (c) => nextManualIndex(c, 1)),
    beginPreviousCrossfade: begin("previous", (c) => nextManualIndex(c, -1)),
    beginSelectCrossfade: patch((c, e) => {
      const sel = selectionOf(e)!;
      const index = clampIndex(sel.index, sel.playlist.tracks.length)!;
      const same = sel.playlist.id === c.playlist?.id || collectionIdsMatch(sel.playlist.id, c.playlist?.id);
      const session = buildCrossfadeSession(c, "select", index, same ? null : sel.playlist);
      if (!session) return {};
      const s = openCrossfadeSession({ ...session, targetTrackId: sel.playlist.tracks[index].id });
      if (!same) return { crossfadeSession: s };
      const at = indexOfId(sel.playlist, currentId(c));
      return {
        playlist: sel.playlist,
        originalPlaylist: c.shuffled ? c.originalPlaylist : sel.playlist,
        currentIndex: at >= 0 ? at : c.currentIndex,
        crossfadeSession: s,
      };
    }),
    // a skip while the bar shows a session's target starts from that target
    adoptShownCrossfadeTarget: patch((c) => {
      if (!crossfadeTargetShown(c)) return {};
      const s = c.crossfadeSession!.context;
      const list: Patch = s.incomingPlaylist ? switchToList(c, s.incomingPlaylist) : {};
      return { ...list, currentIndex: s.targetIndex, crossfadeSession: null };
    }),
    // the queue changed under the session: follow its target, or drop a session that lost it
    reconcileCrossfadeQueue: patch((c) => {
      const snap = c.crossfadeSession;
      if (!snap || snap.context.incomingPlaylist) return {};
      const s = snap.context;
      const at = indexOfId(c.playlist, s.targetTrackId ?? undefined);
      const staleNatural = s.direction === "natural" && !sessionStarted(snap) && at !== nextCompletionIndex(c);
      if (at < 0 || staleNatural) return { crossfadeSession: null, autoMixPlan: null, naturalCrossfadeFailed: false };
      return at === s.targetIndex
        ? {}
        : { crossfadeSession: stepCrossfadeSession(snap, { type: "RETARGET", index: at }) };
    }),
    markCrossfadeReady: patch((c, e) => {
      const snap = c.crossfadeSession;
      if (!snap) return {};
      const ev = e as { uri: string; targetTrackId?: TrackId };
      const ready = { type: "READY", uri: ev.uri, targetTrackId: ev.targetTrackId, at: Date.now() } as const;
      return { crossfadeSession: stepCrossfadeSession(snap, ready) };
    }),
    applyCrossfadeHandoff: patch((c, e) => {
      const snap = c.crossfadeSession;
      if (!snap || sessionHandedOff(snap)) return {};
      const s = snap.context;
      const ev = e as { position: number; duration: number };
      const list: Patch = s.incomingPlaylist
        ? {
            playlist: s.incomingPlaylist,
            originalPlaylist: c.shuffled ? c.originalPlaylist : s.incomingPlaylist,
            shuffled: false,
            manualQueueIds: [],
          }
        : {};
      return {
        ...list,
        currentIndex: s.targetIndex,
        resolvedPrimarySource: s.incomingUri ?? c.resolvedPrimarySource,
        resolvedMixerSource: null,
        ...mixerReset(c),
        sourceResolutionOrigin: s.direction === "previous" ? "queue-backward" : "queue-forward",
        position: ev.position,
        lastAudioPosition: ev.position,
        duration: ev.duration,
        listenedSeconds: 0,
        lastTrackedPlayId: null,
        completedSinceAd: s.direction === "natural" ? completionCount(c) : c.completedSinceAd,
        crossfadeSession: stepCrossfadeSession(snap, { type: "HANDOFF" }),
        error: null,
      };
    }),
    completeCrossfade: patch((c) => {
      const snap = c.crossfadeSession;
      if (!snap) return {};
      const s = snap.context;
      const list: Patch = s.incomingPlaylist ? switchToList(c, s.incomingPlaylist) : {};
      const base = {
        ...list,
        currentIndex: s.targetIndex,
        resolvedPrimarySource: s.incomingUri ?? c.resolvedPrimarySource,
        crossfadeSession: null,
      };
      if (sessionHandedOff(snap)) return base;
      return {
        ...entryReset(c),
        ...base,
        resolvedPrimarySource: s.incomingUri ?? c.resolvedPrimarySource,
        sourceResolutionOrigin: originAfter(s.direction),
        desiredTransport: "playing",
        completedSinceAd: s.direction === "natural" ? completionCount(c) : c.completedSinceAd,
      };
    }),
    // a natural session that failed is not tried again for this song: its end cuts
    abortCrossfadeSession: patch((c) => ({
      crossfadeSession: null,
      naturalCrossfadeFailed: c.crossfadeSession?.context.direction === "natural" || c.naturalCrossfadeFailed,
    })),
    cutToCrossfadeTarget: patch((c) => {
      const s = c.crossfadeSession!.context;
      const list: Patch = s.incomingPlaylist ? switchToList(c, s.incomingPlaylist) : {};
      return {
        ...list,
        ...entryReset(c),
        currentIndex: s.targetIndex,
        sourceResolutionOrigin: originAfter(s.direction),
      };
    }),
  };

  return { guards, actions };
}

/** The engine's reports, taken in any state. */
export const crossfadeRows = {
  "AUDIO.CROSSFADE_READY": { actions: "markCrossfadeReady" },
  "AUDIO.CROSSFADE_HANDOFF": { actions: ["applyCrossfadeHandoff", "requestContinuation", "persist"] },
  "AUDIO.CROSSFADE_COMPLETE": { actions: ["completeCrossfade", "requestContinuation", "persist"] },
  "AUDIO.CROSSFADE_CANCELLED": { actions: "clearCrossfadeSession" },
  "AUDIO.CROSSFADE_ABORTED": [
    { guard: "abortedShownCrossfade", target: ".resolvingSource", actions: "cutToCrossfadeTarget" },
    { actions: "abortCrossfadeSession" },
  ],
};

// A pause while a skip's crossfade still prepares (the bar already shows
// the song skipped to, the old one still sounds) lands on that song,
// paused: dropping the session would undo the skip.
export const pauseOnPendingSkip = {
  guard: "pendingShownSkip",
  target: "resolvingSource",
  actions: ["cutToCrossfadeTarget", "setPaused"],
};
