// The playback chart's transport: the stored queue read back, the current
// entry's source, play and pause with the sign-in they need, the position
// and length the engine reports, signing out, and the health of the audio
// output with the recovery requests the engine answers.
import { createInitialPlaybackContext, currentItemFromContext, type PersistedPlayback } from "../context";
import type { PlaybackDependencies } from "./dependencies";
import {
  currentId,
  entryReset,
  errorText,
  isAdMode,
  patch,
  signedIn,
  type Args,
  type Ctx,
  type DoneEvent,
  type ErrorEvent,
  type Guard,
} from "./patch";

const eventMessage = (e: unknown) => {
  const m = (e as { message?: unknown }).message;
  return typeof m === "string" && m ? m : undefined;
};
const recovery = (c: Ctx, status: Ctx["recovery"]["status"]) => ({ recovery: { ...c.recovery, status } });

export function transportParts(deps: PlaybackDependencies) {
  // Nothing is stored before the stored queue has been read: an early
  // event (the sign-in state arrives at once) would overwrite it.
  const hydrated = new Set<string>();
  type WithSelf = Args & { self: { sessionId: string } };

  const guards: Record<string, Guard> = {
    hydratedHasItem: ({ event }) => {
      const out = (event as unknown as DoneEvent<Partial<PersistedPlayback>>).output;
      return !!out?.playlist?.tracks?.length && out.currentIndex !== null && out.currentIndex !== undefined;
    },
    wantsPlayback: ({ context }) => context.desiredTransport === "playing",
    notAd: ({ context }) => !isAdMode(context),
    isAd: ({ context }) => isAdMode(context),
    canPlay: ({ context }) => !!currentItemFromContext(context) && (isAdMode(context) || signedIn(context)),
    playRequiresAuth: ({ context }) => !isAdMode(context) && !signedIn(context),
    playNeedsSourceResolution: ({ context }) =>
      !isAdMode(context) && !!currentItemFromContext(context) && !context.resolvedPrimarySource && signedIn(context),
    signedOut: ({ context, event }) =>
      event.type === "AUTH_CHANGED" && event.status === "guest" && context.authStatus === "authenticated",
    isCurrentRecoveryRequest: ({ context, event }) =>
      context.recovery.status !== "idle" &&
      context.recovery.status !== "needs-gesture" &&
      (event as { requestId?: number }).requestId === context.recovery.requestId,
  };

  const actions = {
    markHydrated: ({ self }: WithSelf) => void hydrated.add(self.sessionId),
    persist: ({ context, self }: WithSelf) => {
      if (hydrated.has(self.sessionId)) deps.persist(context);
    },
    requireAuthentication: () => deps.requireAuthentication(),
    applyHydration: patch((c, e) => {
      const out = ((e as unknown as DoneEvent<Partial<PersistedPlayback>>).output ?? {}) as Partial<PersistedPlayback>;
      return {
        ...entryReset(c),
        playlist: out.playlist ?? null,
        originalPlaylist: out.originalPlaylist ?? null,
        currentIndex: out.currentIndex ?? null,
        shuffled: out.shuffled === true,
        repeatMode: out.repeatMode === "one" ? "one" : "off",
        manualQueueIds: out.manualQueueIds ?? [],
        guestPlayCount: out.guestPlayCount ?? 0,
        lastGuestCountedTrackId: out.lastGuestCountedTrackId ?? null,
        completedSinceAd: out.completedSinceAd ?? 0,
        desiredTransport: "paused",
        contentMode: "content",
        activeAd: null,
        mixerResumeTrackId: null,
        pendingIndexAfterAd: null,
        sourceResolutionOrigin: "direct",
        temporarilyUnavailableTrackIds: [],
        error: null,
      };
    }),
    setResolvedSource: patch((c, e) => {
      const source = (e as unknown as DoneEvent<string>).output;
      const keep = c.mixerResumeTrackId !== null && c.mixerResumeTrackId === currentId(c);
      const podcast = c.podcastResumePosition !== null && c.contentMode === "content";
      const position = podcast ? c.podcastResumePosition! : keep ? c.position : 0;
      return {
        resolvedPrimarySource: source,
        naturalCrossfadeFailed: false,
        error: null,
        position,
        lastAudioPosition: position,
        duration: keep ? c.duration : 0,
        mixerResumeTrackId: null,
        ...(podcast ? { podcastResumePosition: null } : {}),
      };
    }),
    setSourceError: patch((_c, e) => ({
      desiredTransport: "paused",
      error: {
        code: "source",
        message: errorText((e as unknown as ErrorEvent).error) ?? "Unable to resolve media source",
      },
    })),
    setPlayError: patch((_c, e) => ({
      desiredTransport: "paused",
      error: { code: "play", message: eventMessage(e) ?? "Playback failed" },
    })),
    setMediaError: patch((_c, e) => ({
      desiredTransport: "paused",
      error: { code: "source", message: eventMessage(e) ?? "Media error" },
    })),
    retryCurrentSource: patch((c) => ({
      sourceResolutionOrigin: "direct",
      desiredTransport: "playing",
      resolvedPrimarySource: null,
      resolvedMixerSource: null,
      temporarilyUnavailableTrackIds: c.temporarilyUnavailableTrackIds.filter((id) => id !== currentId(c)),
      error: null,
    })),
    setPlaying: patch(() => ({ desiredTransport: "playing" })),
    setPaused: patch(() => ({ desiredTransport: "paused" })),
    toggleTransportIntent: patch((c) => ({
      desiredTransport: c.desiredTransport === "playing" ? "paused" : "playing",
    })),
    pauseForAuthentication: patch(() => ({ desiredTransport: "paused" })),
    recordGuestStart: patch((c) => {
      const id = currentId(c);
      if (
        c.authStatus === "authenticated" ||
        c.contentMode === "ad" ||
        id === undefined ||
        id === c.lastGuestCountedTrackId
      )
        return {};
      return { guestPlayCount: c.guestPlayCount + 1, lastGuestCountedTrackId: id };
    }),
    updatePosition: patch((c, e) => {
      if (e.type !== "SEEK" && e.type !== "AUDIO.TIME") return {};
      let p = Math.max(0, Number(e.position) || 0);
      if (c.duration > 0) p = Math.min(p, c.duration);
      if (e.type === "SEEK") return { position: p, lastAudioPosition: p, naturalCrossfadeFailed: false };
      const gained = Math.max(0, p - c.lastAudioPosition);
      return {
        listenedSeconds: c.listenedSeconds + gained,
        listenedSecondsSinceAd:
          c.contentMode === "content" ? c.listenedSecondsSinceAd + gained : c.listenedSecondsSinceAd,
        position: p,
        lastAudioPosition: p,
      };
    }),
    updateDuration: patch((_c, e) => ({ duration: Math.max(0, Number((e as { duration: number }).duration) || 0) })),
    updateBuffering: patch((_c, e) => ({ buffering: !!(e as { buffering: boolean }).buffering })),
    setVolume: patch((_c, e) => ({
      volume: Math.min(1, Math.max(0, Number((e as { volume: number }).volume) || 0)),
    })),
    toggleMute: patch((c) => ({ muted: !c.muted })),
    updateAuth: patch((_c, e) => ({ authStatus: (e as { status: Ctx["authStatus"] }).status })),
    // signing out drops the queue and its counters; the user's settings stay
    clearSession: patch((c) => ({
      ...createInitialPlaybackContext({ authStatus: "guest" }),
      volume: c.volume,
      muted: c.muted,
      normalization: c.normalization,
      autoMix: c.autoMix,
      crossfadeEnabled: c.crossfadeEnabled,
      crossfadeDuration: c.crossfadeDuration,
      crossfadeOutgoingStartPercent: c.crossfadeOutgoingStartPercent,
      crossfadeIncomingStartPercent: c.crossfadeIncomingStartPercent,
      crossfadeOnNextPrev: c.crossfadeOnNextPrev,
      crossfadeOnSelect: c.crossfadeOnSelect,
      directOutput: c.directOutput,
      autoplayEnabled: c.autoplayEnabled,
      recovery: { status: "idle", requestId: c.recovery.requestId, cause: null },
      audioOutput: { status: "unverified", generation: c.audioOutput.generation + 1 },
    })),
    // ---- the output's health: each verdict names the generation it checked
    markOutputInterrupted: patch((c) => ({
      audioOutput: {
        status: c.audioOutput.status === "rebuild-required" ? "rebuild-required" : "interrupted",
        generation: c.audioOutput.generation + 1,
      },
    })),
    verifyOutput: patch((c, e) =>
      (e as { generation: number }).generation === c.audioOutput.generation
        ? { audioOutput: { ...c.audioOutput, status: "healthy" } }
        : {},
    ),
    failOutput: patch((c, e) =>
      (e as { generation: number }).generation === c.audioOutput.generation
        ? { audioOutput: { ...c.audioOutput, status: "rebuild-required" } }
        : {},
    ),
    rebuildOutput: patch((c) => ({ audioOutput: { status: "unverified", generation: c.audioOutput.generation + 1 } })),
    useDirectOutput: patch(() => ({ directOutput: true })),
    useGraphOutput: patch(() => ({ directOutput: false })),
    // ---- recovery: each answer names the request it answers
    requestRecovery: patch((c, e) =>
      c.desiredTransport === "playing" && c.recovery.status === "idle"
        ? {
            recovery: {
              status: "requested",
              requestId: c.recovery.requestId + 1,
              cause: (e as { cause: string }).cause,
            },
          }
        : {},
    ),
    requestControlRecovery: patch((c, e) =>
      c.recovery.status === "idle" || c.recovery.status === "needs-gesture"
        ? {
            recovery: {
              status: "requested",
              requestId: c.recovery.requestId + 1,
              cause: e.type === "PLAY" && e.cause === "media_session" ? "platform" : "user",
            },
          }
        : {},
    ),
    startRecovery: patch((c) => recovery(c, "soft")),
    markRecoveryNeedsGesture: patch((c) => recovery(c, "needs-gesture")),
    clearRecovery: patch((c) => recovery(c, "idle")),
  };

  return { guards, actions };
}

// A pause pressed while a song resolves, Sing loads or an ad is checked is
// kept as the transport intent, so the step ends in `paused`.
export const holdTransport = {
  PAUSE: { actions: "setPaused" },
  PLAY: { actions: "setPlaying" },
  TOGGLE_PLAY: { actions: "toggleTransportIntent" },
};
