// The web player's playback machine: one state chart that owns the queue,
// the transport intent, the ad detour, Sing, the crossfade session, the
// recovery request and the health of the audio output. The audio engine
// feeds it "AUDIO." events; the views send user events and read it through
// the selectors at the end. Every service it needs comes in through
// `PlaybackDependencies`, so the chart runs the same with fakes in tests.
import { assign, enqueueActions, fromPromise, setup, type SnapshotFrom } from "xstate";
import {
  appendToQueue,
  applyContinuation,
  applyManualFlag,
  buildCrossfadeSession,
  canStartManualCrossfade,
  clearManualTracks,
  collectionIdsMatch,
  completionEndsList,
  continuationFor,
  continuationRequest,
  createInitialPlaybackContext,
  crossfadeEligibleForTarget,
  crossfadeTargetShown,
  currentItemFromContext,
  DISABLED_MIXER,
  displayItemFromContext,
  findNextPlayableIndex,
  idleContinuation,
  indexOfId,
  insertManualTracks,
  isPodcast,
  nextCompletionIndex,
  nextIndexAfterUnavailable,
  nextManualIndex,
  pruneManualIds,
  queueKeyFor,
  shouldPrepareNaturalCrossfade,
  shouldRequestTail,
  shufflePreservingCurrent,
  type ContinuationAnswer,
  type ContinuationRequest,
  type Direction,
  type PersistedPlayback,
  type PlaybackContext,
  type Playlist,
  type Track,
  type TrackId,
} from "./context";
import {
  sanitizeAutoMixSettings,
  sanitizeCrossfadeDuration,
  sanitizeCrossfadeSettings,
  sanitizeNormalizationSettings,
  sanitizeStartPercent,
  type AutoMixSettings,
  type CrossfadeSettings,
  type NormalizationSettings,
} from "./mix/settings";

export class TrackUnavailableError extends Error {
  readonly trackId: TrackId;
  readonly status = 404;
  constructor(trackId: TrackId) {
    super(`Track unavailable: ${trackId}`);
    this.name = "TrackUnavailableError";
    this.trackId = trackId;
  }
}

export class MixerRequestError extends Error {
  readonly status: number;
  constructor(status: number, message = `Mixer request failed with status ${status}`) {
    super(message);
    this.name = "MixerRequestError";
    this.status = status;
  }
}

/** Recognised also by name and status, as it arrives from a worker. */
export function isTrackUnavailableError(e: unknown): boolean {
  const x = e as { name?: string; status?: number } | null;
  return e instanceof TrackUnavailableError || (!!x && x.name === "TrackUnavailableError" && x.status === 404);
}

export interface AdBreak {
  config: { playAfterTracks: number; adsEnabled?: boolean };
  ads: Track[];
}

export interface PlaybackDependencies {
  hydrate(): Promise<Partial<PersistedPlayback>>;
  resolveSource(entry: Track): Promise<string>;
  checkAds(): Promise<AdBreak>;
  loadMixer(entry: Track): Promise<{ vocal: string; accompaniment: string }>;
  fetchContinuation(req: ContinuationRequest): Promise<ContinuationAnswer>;
  persist(context: PlaybackContext): void;
  requireAuthentication(): void;
  notifyTrackUnavailable(entry: Track): void;
  notifyMixerUnavailable(): void;
  notifyMixerServerError(): void;
  track(event: Record<string, unknown>): void;
  product(name: string, fields: Record<string, unknown>): void;
  nowMilliseconds(): number;
}

export function createFallbackDependencies(): PlaybackDependencies {
  return {
    hydrate: async () => ({ playlist: null, originalPlaylist: null, currentIndex: null }),
    resolveSource: async (entry) => entry.downloadLink ?? "",
    checkAds: async () => ({ config: { playAfterTracks: 3, adsEnabled: true }, ads: [] }),
    loadMixer: async () => {
      throw new Error("Mixer dependency is not configured");
    },
    fetchContinuation: async (req) => ({ tracks: [], nextCursor: req.cursor, hasMore: false }),
    persist: () => {},
    requireAuthentication: () => {},
    notifyTrackUnavailable: () => {},
    notifyMixerUnavailable: () => {},
    notifyMixerServerError: () => {},
    track: () => {},
    product: () => {},
    nowMilliseconds: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
  };
}

type Cause = { cause?: string };
export type PlaybackEvent =
  | { type: "LOAD_PLAYLIST"; playlist: Playlist; index?: number; autoplay?: boolean }
  | { type: "SELECT_TRACK"; playlist: Playlist; index: number; autoplay?: boolean; source?: string }
  | ({ type: "PLAY" | "PAUSE" | "TOGGLE_PLAY" | "NEXT" | "PREVIOUS" } & Cause)
  | { type: "SEEK"; position: number }
  | { type: "SET_VOLUME"; volume: number }
  | {
      type:
        "TOGGLE_MUTE" | "TOGGLE_SHUFFLE" | "TOGGLE_REPEAT" | "ENABLE_MIXER" | "DISABLE_MIXER" | "CLEAR_MANUAL_QUEUE";
    }
  | { type: "SET_MIXER_VOLUME"; volume: number }
  | { type: "REMOVE_QUEUE_ITEM"; index: number }
  | { type: "REORDER_QUEUE"; from: number; to: number; manual?: boolean }
  | { type: "APPEND_TRACKS" | "ENQUEUE_TRACKS"; tracks: Track[] }
  | { type: "SET_AUTOPLAY_ENABLED"; enabled: boolean }
  | { type: "SET_TRANSITION_MODE"; mode: string }
  | { type: "HYDRATE_CROSSFADE_SETTINGS"; settings: Partial<CrossfadeSettings> }
  | { type: "SET_NORMALIZATION_SETTINGS"; settings: Partial<NormalizationSettings> }
  | { type: "SET_AUTOMIX_SETTINGS"; settings: Partial<AutoMixSettings> }
  | { type: "SET_CROSSFADE_ENABLED" | "SET_CROSSFADE_ON_NEXT_PREV" | "SET_CROSSFADE_ON_SELECT"; enabled: boolean }
  | { type: "SET_CROSSFADE_DURATION"; duration: number }
  | { type: "SET_CROSSFADE_OUTGOING_START_PERCENT" | "SET_CROSSFADE_INCOMING_START_PERCENT"; percent: number }
  | { type: "AUTOMIX.PLAN"; plan: PlaybackContext["autoMixPlan"] }
  | { type: "AUTH_CHANGED"; status: "guest" | "authenticated" }
  | { type: "ADS_CONFIG"; adsEnabled: boolean; playAfterTracks?: number; playAdsAfterPodcastMinutes?: number }
  | { type: "TRACK_UNAVAILABLE"; trackId: TrackId; source?: string }
  | ({ type: "CONTINUATION.LOADED"; queueKey?: string } & ContinuationAnswer)
  | { type: "CONTINUATION.EXHAUSTED" | "CONTINUATION.FAILED"; queueKey?: string }
  | { type: "AUDIO.METADATA"; duration: number }
  | { type: "AUDIO.TIME"; position: number }
  | { type: "AUDIO.PLAYING" | "AUDIO.ENDED" | "AUDIO.INTERRUPTED" }
  | { type: "AUDIO.BUFFERING"; buffering: boolean }
  | { type: "AUDIO.ERROR" | "AUDIO.PLAY_REJECTED"; message?: string }
  | { type: "AUDIO.OUTPUT_VERIFIED" | "AUDIO.OUTPUT_FAILED"; generation: number }
  | { type: "AUDIO.OUTPUT_REBUILT" | "AUDIO.OUTPUT_DIRECT" | "AUDIO.OUTPUT_GRAPH" }
  | { type: "AUDIO.RECOVERY_REQUESTED"; cause: "platform" | "lifecycle" }
  | {
      type:
        | "AUDIO.RECOVERY_STARTED"
        | "AUDIO.RECOVERY_SUCCEEDED"
        | "AUDIO.RECOVERY_NEEDS_GESTURE"
        | "AUDIO.RECOVERY_CANCELLED";
      requestId: number;
    }
  | { type: "AUDIO.CROSSFADE_READY"; uri: string; targetTrackId?: TrackId }
  | { type: "AUDIO.CROSSFADE_HANDOFF"; position: number; duration: number }
  | { type: "AUDIO.CROSSFADE_COMPLETE" | "AUDIO.CROSSFADE_CANCELLED" }
  | { type: "AUDIO.CROSSFADE_ABORTED"; reason?: string };

type Ctx = PlaybackContext;
type Ev = PlaybackEvent;
type Patch = Partial<Ctx>;
type Args = { context: Ctx; event: Ev };
type DoneEvent<T> = { output: T };
type ErrorEvent = { error: unknown };

// ---- helpers -------------------------------------------------------------------

const signedIn = (c: Ctx) => c.authStatus === "authenticated";
const isAdMode = (c: Ctx) => c.contentMode === "ad";
const clampIndex = (i: number | undefined, n: number) => (n ? Math.min(Math.max(0, Math.floor(i ?? 0)), n - 1) : null);
const currentId = (c: Ctx) => currentItemFromContext(c)?.id;
const round = (x: number) => Math.round(x);

function entryReset(c: Ctx): Patch {
  return {
    resolvedPrimarySource: null,
    resolvedMixerSource: null,
    position: 0,
    duration: 0,
    listenedSeconds: 0,
    lastAudioPosition: 0,
    mixer: { ...DISABLED_MIXER, secondaryVolume: c.mixer.secondaryVolume },
    lastTrackedPlayId: null,
    crossfade: null,
  };
}

const mixerReset = (c: Ctx): Patch => ({ mixer: { ...DISABLED_MIXER, secondaryVolume: c.mixer.secondaryVolume } });

function selectionOf(e: Ev): { playlist: Playlist; index: number } | null {
  if (e.type === "LOAD_PLAYLIST") return { playlist: e.playlist, index: e.index ?? 0 };
  if (e.type === "SELECT_TRACK") return { playlist: e.playlist, index: e.index };
  return null;
}

/** Whether the user may start what the event selects (signed in, or nothing to start). */
function mayStartSelection(c: Ctx, e: Ev): boolean {
  const sel = selectionOf(e);
  if (!sel || !sel.playlist?.tracks?.length) return true;
  return signedIn(c);
}

function lengthFields(c: Ctx) {
  const item = currentItemFromContext(c);
  const d = c.duration > 0 ? c.duration : 0;
  return {
    trackId: item?.id,
    listenedSeconds: round(c.listenedSeconds),
    ...(d ? { trackLengthSeconds: round(d) } : {}),
  };
}

function switchToList(c: Ctx, list: Playlist): Patch {
  return { playlist: list, originalPlaylist: list, shuffled: false, manualQueueIds: [] };
}

function completionCount(c: Ctx): number {
  return signedIn(c) ? c.completedSinceAd + 1 : c.completedSinceAd;
}

// ---- the machine ----------------------------------------------------------------

export function createPlaybackMachine(deps: PlaybackDependencies) {
  const now = () => deps.nowMilliseconds();

  const requestContinuation = enqueueActions(
    ({ context, enqueue, self }: { context: Ctx; enqueue: any; self: any }) => {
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
    },
  );

  const a = (fn: (args: Args) => Patch) => assign(({ context, event }: Args) => fn({ context, event }) as Ctx);

  const navigate = (direction: 1 | -1, transport: "playing" | "paused") =>
    a(({ context }) => {
      const index = nextManualIndex(context, direction);
      return {
        ...entryReset(context),
        currentIndex: index ?? context.currentIndex,
        sourceResolutionOrigin: direction === 1 ? "queue-forward" : "queue-backward",
        desiredTransport: transport,
        error: null,
      };
    });

  const adoptShownCrossfadeTarget = a(({ context }) => {
    if (!crossfadeTargetShown(context)) return {};
    const s = context.crossfade!;
    const patch: Patch = s.incomingPlaylist ? switchToList(context, s.incomingPlaylist) : {};
    return { ...patch, currentIndex: s.targetIndex, crossfade: null };
  });

  const trackSkip = ({ context }: Args) => {
    if (isAdMode(context) || !currentItemFromContext(context)) return;
    const fields = { ...lengthFields(context), skipCause: "user_skip" };
    deps.track({ eventType: "skip", ...fields });
    deps.track({ eventType: "play", ...fields });
  };

  const trackCompletion = ({ context }: Args) => {
    const item = currentItemFromContext(context);
    if (isAdMode(context) || !item) return;
    if (context.repeatMode === "one")
      deps.product("replay", { targetKind: "track", targetId: item.id, reason: "repeat_one" });
    deps.track({ eventType: "complete_play", ...lengthFields(context) });
  };

  const trackControl = ({ context, event }: Args) => {
    const base = { targetKind: "track", targetId: currentId(context), source_surface: "playback" };
    switch (event.type) {
      case "SEEK":
        return deps.product("seek", { ...base, positionSeconds: event.position });
      case "TOGGLE_SHUFFLE":
        return deps.product("shuffle", { ...base, enabled: !context.shuffled });
      case "TOGGLE_REPEAT":
        return deps.product("repeat", { ...base, mode: context.repeatMode, reason: "cycle" });
      case "ENQUEUE_TRACKS":
      case "REMOVE_QUEUE_ITEM":
      case "REORDER_QUEUE":
      case "CLEAR_MANUAL_QUEUE":
        return deps.product("queue", { ...base, reason: event.type.toLowerCase() });
    }
  };

  const reconcileCrossfadeQueue = a(({ context }) => {
    const s = context.crossfade;
    if (!s || s.incomingPlaylist) return {};
    const at = indexOfId(context.playlist, s.targetTrackId ?? undefined);
    const staleNatural = s.direction === "natural" && s.status === "pending" && at !== nextCompletionIndex(context);
    if (at < 0 || staleNatural) return { crossfade: null, autoMixPlan: null, naturalCrossfadeFailed: false };
    return at === s.targetIndex ? {} : { crossfade: { ...s, targetIndex: at } };
  });

  const beginCrossfade = (direction: Direction, target: (c: Ctx) => number | null) =>
    a(({ context }) => {
      const t = target(context);
      const session = t === null ? null : buildCrossfadeSession(context, direction, t);
      return session ? { crossfade: session } : {};
    });

  // Nothing is stored before the stored queue has been read: an early
  // event (the sign-in state arrives at once) would overwrite it.
  const hydrated = new Set<string>();
  const markHydrated = ({ self }: { self: { sessionId: string } }) => void hydrated.add(self.sessionId);
  const persist = ({ context, self }: Args & { self: { sessionId: string } }) => {
    if (hydrated.has(self.sessionId)) deps.persist(context);
  };

  // A pause pressed while a song resolves, Sing loads or an ad is checked is
  // kept as the transport intent, so the step ends in `paused`.
  const holdTransport = {
    PAUSE: { actions: a(() => ({ desiredTransport: "paused" })) },
    PLAY: { actions: a(() => ({ desiredTransport: "playing" })) },
    TOGGLE_PLAY: {
      actions: a(({ context }) => ({
        desiredTransport: context.desiredTransport === "playing" ? "paused" : "playing",
      })),
    },
  };

  const ended = (withSession: boolean) => [
    ...(withSession ? [{ guard: "hasStartedCrossfadeSession" as const }] : []),
    { guard: "isAd" as const, target: "resolvingSource", actions: ["clearCrossfadeSession", "resumeAfterAd"] },
    {
      guard: "guestCompletionRequiresAuth" as const,
      target: "paused",
      actions: ["clearCrossfadeSession", trackCompletion, "pauseForAuthentication", "requireAuthentication"],
    },
    // The end of the list with nothing appended stops on the last entry.
    {
      guard: "completionEndsList" as const,
      target: "paused",
      actions: ["clearCrossfadeSession", trackCompletion, "stopAtListEnd"],
    },
    {
      guard: "shouldCheckAds" as const,
      target: "checkingAd",
      actions: ["clearCrossfadeSession", trackCompletion, "prepareAdCheck"],
    },
    {
      target: "resolvingSource",
      reenter: true,
      actions: ["clearCrossfadeSession", trackCompletion, "completeAndAdvance"],
    },
  ];

  const nextPlaying = {
    guard: "notAd" as const,
    target: "resolvingSource",
    actions: ["recordNextSkip", trackSkip, adoptShownCrossfadeTarget, navigate(1, "playing")],
  };
  const previousPlaying = {
    guard: "notAd" as const,
    target: "resolvingSource",
    actions: [trackSkip, adoptShownCrossfadeTarget, navigate(-1, "playing")],
  };
  // A pause while a skip's crossfade still prepares (the bar already shows
  // the song skipped to, the old one still sounds) lands on that song,
  // paused: dropping the session would undo the skip.
  const pauseOnPendingSkip = {
    guard: "pendingShownSkip" as const,
    target: "resolvingSource",
    actions: ["cutToCrossfadeTarget", "setPaused"],
  };
  const mixerRows = {
    ENABLE_MIXER: {
      guard: "canUseMixer" as const,
      target: "loadingMixer",
      actions: ["clearCrossfadeSession", "startMixer"],
    },
    DISABLE_MIXER: { guard: "notAd" as const, target: "resolvingSource", actions: ["disableMixer"] },
  };

  const guards: Record<string, (args: Args) => boolean> = {
    hydratedHasItem: ({ event }) => {
      const out = (event as unknown as DoneEvent<Partial<PersistedPlayback>>).output;
      return !!out?.playlist?.tracks?.length && out.currentIndex !== null && out.currentIndex !== undefined;
    },
    wantsPlayback: ({ context }) => context.desiredTransport === "playing",
    notAd: ({ context }) => !isAdMode(context),
    isAd: ({ context }) => isAdMode(context),
    hasCrossfadeSession: ({ context }) => !!context.crossfade,
    hasStartedCrossfadeSession: ({ context }) => !!context.crossfade && context.crossfade.status !== "pending",
    // a skip's session, shown on the bar, whose mix has not begun
    pendingShownSkip: (args) => args.context.crossfade?.status === "pending" && guards.abortedShownCrossfade(args),
    abortedShownCrossfade: ({ context }) => {
      const s = context.crossfade;
      return (
        crossfadeTargetShown(context) &&
        s!.direction !== "natural" &&
        !!(s!.incomingPlaylist ?? context.playlist)?.tracks[s!.targetIndex]
      );
    },
    shouldStartNaturalCrossfadeSession: ({ context }) => {
      if (context.naturalCrossfadeFailed || completionEndsList(context)) return false;
      const adDue =
        context.adsEnabled &&
        !isAdMode(context) &&
        signedIn(context) &&
        context.completedSinceAd + 1 >= context.playAfterTracks;
      return (
        !adDue &&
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
    canPlay: ({ context }) => !!currentItemFromContext(context) && (isAdMode(context) || signedIn(context)),
    playRequiresAuth: ({ context }) => !isAdMode(context) && !signedIn(context),
    guestCompletionRequiresAuth: ({ context }) =>
      !isAdMode(context) && !signedIn(context) && nextCompletionIndex(context) !== null,
    completionEndsList: ({ context }) => !isAdMode(context) && completionEndsList(context),
    playNeedsSourceResolution: ({ context }) =>
      !isAdMode(context) && !!currentItemFromContext(context) && !context.resolvedPrimarySource && signedIn(context),
    shouldInsertPodcastAd: ({ context, event }) => {
      if (event.type !== "AUDIO.TIME" || !context.adsEnabled || !signedIn(context) || isAdMode(context)) return false;
      if (!isPodcast(currentItemFromContext(context))) return false;
      const gained = Math.max(0, event.position - context.lastAudioPosition);
      return context.listenedSecondsSinceAd + gained >= context.playAdsAfterPodcastMinutes * 60;
    },
    shouldCheckAds: ({ context }) => {
      if (!context.adsEnabled || isAdMode(context) || !signedIn(context)) return false;
      if (isPodcast(currentItemFromContext(context)))
        return context.listenedSecondsSinceAd >= context.playAdsAfterPodcastMinutes * 60;
      return context.completedSinceAd + 1 >= context.playAfterTracks;
    },
    hasAdOutput: ({ event }) => ((event as unknown as DoneEvent<AdBreak>).output?.ads?.length ?? 0) > 0,
    signedOut: ({ context, event }) =>
      event.type === "AUTH_CHANGED" && event.status === "guest" && context.authStatus === "authenticated",
    mixerVolumeLeavesSing: ({ context, event }) =>
      event.type === "SET_MIXER_VOLUME" &&
      event.volume > 0.9 &&
      context.mixer.status === "enabled" &&
      !isAdMode(context) &&
      !!currentItemFromContext(context),
    canUseMixer: ({ context }) => !isAdMode(context) && !!currentItemFromContext(context),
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
    shouldTrackPlay: ({ context }) =>
      !isAdMode(context) && !!currentItemFromContext(context) && currentId(context) !== context.lastTrackedPlayId,
    isCurrentRecoveryRequest: ({ context, event }) =>
      context.recovery.status !== "idle" &&
      context.recovery.status !== "needs-gesture" &&
      (event as { requestId?: number }).requestId === context.recovery.requestId,
  };

  return setup({
    types: {
      context: {} as Ctx,
      events: {} as Ev,
      input: {} as { authStatus?: "guest" | "authenticated" } | undefined,
    },
    actors: {
      hydrate: fromPromise(() => deps.hydrate()),
      resolveSource: fromPromise(({ input }: { input: Track | null }) =>
        input ? deps.resolveSource(input) : Promise.reject(new Error("Unable to resolve media source")),
      ),
      checkAds: fromPromise(() => deps.checkAds()),
      loadMixer: fromPromise(({ input }: { input: Track | null }) =>
        input ? deps.loadMixer(input) : Promise.reject(new Error("Mixer failed")),
      ),
    },
    guards: guards as never,
    actions: {
      ...namedActions(deps),
      persist,
      requireAuthentication: () => deps.requireAuthentication(),
      requestContinuation,
      clearCrossfadeSession: a(() => ({ crossfade: null })),
      recordNextSkip: a(() => ({ lastNextSkipAtMs: now() })),
      pauseForAuthentication: a(() => ({ desiredTransport: "paused" })),
      stopAtListEnd: a(() => ({ desiredTransport: "paused", position: 0, lastAudioPosition: 0, listenedSeconds: 0 })),
      completeAndAdvance: a(({ context }) => ({
        ...entryReset(context),
        currentIndex: nextCompletionIndex(context),
        sourceResolutionOrigin: "queue-forward",
        completedSinceAd: completionCount(context),
        desiredTransport: "playing",
      })),
      prepareAdCheck: a(({ context }) => ({
        completedSinceAd: context.completedSinceAd + 1,
        pendingIndexAfterAd: nextCompletionIndex(context),
        sourceResolutionOrigin: "queue-forward",
        desiredTransport: "playing",
        ...mixerReset(context),
        lastTrackedPlayId: null,
        listenedSeconds: 0,
        lastAudioPosition: 0,
      })),
      startMixer: a(({ context }) => ({ mixer: { ...context.mixer, status: "loading" }, error: null })),
      disableMixer: a(({ context }) => ({
        ...mixerReset(context),
        resolvedMixerSource: null,
        resolvedPrimarySource: null,
        mixerResumeTrackId: currentId(context) ?? null,
      })),
    } as never,
  }).createMachine({
    id: "playback",
    context: ({ input }: { input?: { authStatus?: "guest" | "authenticated" } }) =>
      createInitialPlaybackContext(input ?? {}),
    initial: "hydrating",
    states: {
      hydrating: {
        invoke: {
          src: "hydrate",
          onDone: [
            { guard: "hydratedHasItem", target: "resolvingSource", actions: [markHydrated, "applyHydration" as never] },
            { target: "idle", actions: [markHydrated, "applyHydration" as never] },
          ],
          onError: { target: "idle", actions: markHydrated },
        },
      },
      idle: {},
      resolvingSource: {
        entry: "requestContinuation",
        invoke: {
          src: "resolveSource",
          input: ({ context }: { context: Ctx }) => currentItemFromContext(context),
          onDone: [
            { guard: "wantsPlayback", target: "playing", actions: "setResolvedSource" as never },
            { target: "paused", actions: "setResolvedSource" as never },
          ],
          onError: [
            { guard: "isAd", target: "resolvingSource", reenter: true, actions: "resumeAfterAd" },
            {
              guard: "unavailableSourceCanAdvance",
              target: "resolvingSource",
              reenter: true,
              actions: ["notifyCurrentUnavailable" as never, "markAndAdvanceCurrentUnavailable" as never],
            },
            {
              guard: "sourceIsUnavailable",
              target: "paused",
              actions: ["notifyCurrentUnavailable" as never, "markAndStopCurrentUnavailable" as never],
            },
            { target: "paused", actions: "setSourceError" as never },
          ],
        },
        on: {
          ...holdTransport,
          NEXT: { ...nextPlaying, reenter: true },
        },
      },
      paused: {
        entry: "persist",
        on: {
          PLAY: [
            { guard: "playRequiresAuth", actions: "requireAuthentication" },
            { guard: "playNeedsSourceResolution", target: "resolvingSource", actions: "retryCurrentSource" as never },
            { guard: "canPlay", target: "playing", actions: "setPlaying" as never },
          ],
          TOGGLE_PLAY: [
            { guard: "playRequiresAuth", actions: "requireAuthentication" },
            { guard: "playNeedsSourceResolution", target: "resolvingSource", actions: "retryCurrentSource" as never },
            { guard: "canPlay", target: "playing", actions: "setPlaying" as never },
          ],
          NEXT: {
            guard: "notAd",
            target: "resolvingSource",
            actions: ["recordNextSkip", adoptShownCrossfadeTarget, navigate(1, "paused")],
          },
          PREVIOUS: {
            guard: "notAd",
            target: "resolvingSource",
            actions: [adoptShownCrossfadeTarget, navigate(-1, "paused")],
          },
          ENABLE_MIXER: { guard: "canUseMixer", target: "loadingMixer", actions: "startMixer" },
          DISABLE_MIXER: mixerRows.DISABLE_MIXER,
        },
      },
      playing: {
        entry: ["recordGuestStart" as never, "persist"],
        on: {
          "AUDIO.TIME": [
            {
              guard: "shouldInsertPodcastAd",
              target: "checkingAd",
              actions: ["updatePosition" as never, "preparePodcastAdCheck" as never],
            },
            {
              guard: "shouldStartNaturalCrossfadeSession",
              actions: ["updatePosition" as never, beginCrossfade("natural", nextCompletionIndex)],
            },
            { actions: "updatePosition" as never },
          ],
          "AUDIO.INTERRUPTED": {
            target: "interrupted",
            actions: ["markOutputInterrupted" as never, "clearCrossfadeSession"],
          },
          "AUDIO.RECOVERY_REQUESTED": {
            target: "interrupted",
            actions: ["markOutputInterrupted" as never, "clearCrossfadeSession", "requestRecovery" as never],
          },
          PAUSE: [pauseOnPendingSkip, { target: "paused", actions: "setPaused" as never }],
          TOGGLE_PLAY: [pauseOnPendingSkip, { target: "paused", actions: "setPaused" as never }],
          NEXT: [
            { ...nextPlaying, guard: "hasCrossfadeSession" },
            {
              guard: "canStartManualCrossfadeNext",
              actions: ["recordNextSkip", trackSkip, beginCrossfade("next", (c) => nextManualIndex(c, 1))],
            },
            nextPlaying,
          ],
          PREVIOUS: [
            { ...previousPlaying, guard: "hasCrossfadeSession" },
            {
              guard: "canStartManualCrossfadePrevious",
              actions: [trackSkip, beginCrossfade("previous", (c) => nextManualIndex(c, -1))],
            },
            previousPlaying,
          ],
          ...mixerRows,
          "AUDIO.ENDED": ended(true),
        },
      },
      interrupted: {
        entry: "persist",
        exit: "clearRecovery" as never,
        on: {
          "AUDIO.INTERRUPTED": { actions: ["markOutputInterrupted" as never, "clearRecovery" as never] },
          "AUDIO.PLAYING": {},
          "AUDIO.RECOVERY_REQUESTED": { actions: "requestRecovery" as never },
          "AUDIO.RECOVERY_STARTED": { guard: "isCurrentRecoveryRequest", actions: "startRecovery" as never },
          "AUDIO.RECOVERY_SUCCEEDED": { guard: "isCurrentRecoveryRequest", target: "playing" },
          "AUDIO.RECOVERY_NEEDS_GESTURE": {
            guard: "isCurrentRecoveryRequest",
            actions: "markRecoveryNeedsGesture" as never,
          },
          "AUDIO.RECOVERY_CANCELLED": { guard: "isCurrentRecoveryRequest", actions: "clearRecovery" as never },
          PLAY: { actions: "requestControlRecovery" as never },
          TOGGLE_PLAY: { actions: "requestControlRecovery" as never },
          PAUSE: { target: "paused", actions: "setPaused" as never },
          NEXT: nextPlaying,
          PREVIOUS: previousPlaying,
          ENABLE_MIXER: { guard: "canUseMixer", target: "loadingMixer", actions: "startMixer" },
          DISABLE_MIXER: mixerRows.DISABLE_MIXER,
          "AUDIO.ENDED": ended(false).map((row) => ({
            ...row,
            actions: (row as { actions?: unknown[] }).actions?.filter((x) => x !== "clearCrossfadeSession"),
          })) as never,
        },
      },
      checkingAd: {
        entry: "persist",
        invoke: {
          src: "checkAds",
          onDone: [
            { guard: "hasAdOutput", target: "resolvingSource", actions: "activateAd" as never },
            { target: "resolvingSource", actions: "continueAfterAdCheck" as never },
          ],
          onError: { target: "resolvingSource", actions: "continueAfterAdCheck" as never },
        },
        on: holdTransport,
      },
      loadingMixer: {
        invoke: {
          src: "loadMixer",
          input: ({ context }: { context: Ctx }) => currentItemFromContext(context),
          onDone: [
            { guard: "wantsPlayback", target: "playing", actions: "applyMixer" as never },
            { target: "paused", actions: "applyMixer" as never },
          ],
          onError: [
            {
              guard: "wantsPlayback",
              target: "playing",
              actions: ["notifyMixerUnavailable" as never, "setMixerError" as never],
            },
            { target: "paused", actions: ["notifyMixerUnavailable" as never, "setMixerError" as never] },
          ],
        },
        on: holdTransport,
      },
    },
    on: {
      LOAD_PLAYLIST: [
        { guard: "canStartSelectCrossfade", actions: "beginSelectCrossfade" as never },
        { guard: "canSoftReplaceQueue", actions: ["softReplaceQueue" as never, "persist"] },
        { guard: "canStartSelected", target: ".resolvingSource", actions: "loadSelection" as never },
        { guard: "selectionRequiresAuth", actions: "requireAuthentication" },
      ],
      SELECT_TRACK: [
        { guard: "canStartSelectCrossfade", actions: "beginSelectCrossfade" as never },
        { guard: "canStartSelected", target: ".resolvingSource", actions: "loadSelection" as never },
        { guard: "selectionRequiresAuth", actions: "requireAuthentication" },
      ],
      PAUSE: { actions: "setPaused" as never },
      SEEK: { guard: "notAd", actions: [trackControl, "clearCrossfadeSession", "updatePosition" as never] },
      TOGGLE_SHUFFLE: {
        guard: "notAd",
        actions: [trackControl, "toggleShuffle" as never, reconcileCrossfadeQueue, "persist"],
      },
      TOGGLE_REPEAT: { guard: "notAd", actions: [trackControl, "toggleRepeat" as never, "persist"] },
      SET_MIXER_VOLUME: [
        { guard: "mixerVolumeLeavesSing", target: ".resolvingSource", actions: "disableMixer" },
        { guard: "notAd", actions: "updateMixerVolume" as never },
      ],
      REMOVE_QUEUE_ITEM: [
        {
          guard: "removesActiveQueueItem",
          target: ".resolvingSource",
          actions: [trackControl, "removeQueueItem" as never, reconcileCrossfadeQueue, "persist"],
        },
        {
          guard: "canRemoveQueueItem",
          actions: [trackControl, "removeQueueItem" as never, reconcileCrossfadeQueue, "persist"],
        },
        { guard: "removesLastQueueItem", target: ".idle", actions: ["clearQueue" as never, "persist"] },
      ],
      REORDER_QUEUE: {
        guard: "canReorderQueue",
        actions: [trackControl, "reorderQueue" as never, reconcileCrossfadeQueue, "persist"],
      },
      APPEND_TRACKS: { guard: "canAppendTracks", actions: ["appendTracks" as never, "persist"] },
      ENQUEUE_TRACKS: {
        guard: "canAppendTracks",
        actions: [trackControl, "enqueueTracks" as never, reconcileCrossfadeQueue, "persist"],
      },
      CLEAR_MANUAL_QUEUE: { actions: [trackControl, "clearManualQueue" as never, reconcileCrossfadeQueue, "persist"] },
      "CONTINUATION.LOADED": { actions: ["applyContinuation" as never, "persist"] },
      "CONTINUATION.EXHAUSTED": { actions: "exhaustContinuation" as never },
      "CONTINUATION.FAILED": { actions: "failContinuation" as never },
      SET_AUTOPLAY_ENABLED: { actions: ["setAutoplayEnabled" as never, "requestContinuation"] },
      AUTH_CHANGED: [
        { guard: "signedOut", target: ".idle", actions: ["updateAuth" as never, "clearSession" as never, "persist"] },
        { actions: ["updateAuth" as never, "persist"] },
      ],
      ADS_CONFIG: { actions: "applyAdsConfig" as never },
      "AUDIO.TIME": { actions: "updatePosition" as never },
      "AUDIO.METADATA": { actions: "updateDuration" as never },
      "AUDIO.BUFFERING": { actions: "updateBuffering" as never },
      TRACK_UNAVAILABLE: [
        {
          guard: "unavailableEventCanAdvance",
          target: ".resolvingSource",
          actions: ["notifyEventUnavailable" as never, "markAndAdvanceEventUnavailable" as never],
        },
        {
          guard: "unavailableEventMustStop",
          target: ".paused",
          actions: ["notifyEventUnavailable" as never, "markAndStopEventUnavailable" as never],
        },
        {
          guard: "unavailableEventIsNewQueueItem",
          actions: ["notifyEventUnavailable" as never, "markEventUnavailable" as never],
        },
      ],
      "AUDIO.PLAYING": { guard: "shouldTrackPlay", actions: ["trackPlay" as never, "markPlayTracked" as never] },
      "AUDIO.PLAY_REJECTED": [
        { guard: "isAd", target: ".resolvingSource", actions: "resumeAfterAd" },
        { target: ".paused", actions: "setPlayError" as never },
      ],
      "AUDIO.ERROR": [
        { guard: "isAd", target: ".resolvingSource", actions: "resumeAfterAd" },
        { target: ".paused", actions: "setMediaError" as never },
      ],
      "AUDIO.CROSSFADE_READY": { actions: "markCrossfadeReady" as never },
      "AUDIO.CROSSFADE_HANDOFF": { actions: ["applyCrossfadeHandoff" as never, "requestContinuation", "persist"] },
      "AUDIO.CROSSFADE_COMPLETE": { actions: ["completeCrossfade" as never, "requestContinuation", "persist"] },
      "AUDIO.CROSSFADE_CANCELLED": { actions: "clearCrossfadeSession" },
      "AUDIO.CROSSFADE_ABORTED": [
        { guard: "abortedShownCrossfade", target: ".resolvingSource", actions: "cutToCrossfadeTarget" as never },
        { actions: "abortCrossfadeSession" as never },
      ],
      "AUDIO.INTERRUPTED": { actions: "markOutputInterrupted" as never },
      "AUDIO.OUTPUT_VERIFIED": { actions: "verifyOutput" as never },
      "AUDIO.OUTPUT_FAILED": { actions: "failOutput" as never },
      "AUDIO.OUTPUT_REBUILT": { actions: "rebuildOutput" as never },
      "AUDIO.OUTPUT_DIRECT": { actions: a(() => ({ directOutput: true })) },
      "AUDIO.OUTPUT_GRAPH": { actions: a(() => ({ directOutput: false })) },
      SET_VOLUME: {
        actions: a(({ event }) => ({
          volume: Math.min(1, Math.max(0, Number((event as { volume: number }).volume) || 0)),
        })),
      },
      TOGGLE_MUTE: { actions: a(({ context }) => ({ muted: !context.muted })) },
      "AUTOMIX.PLAN": {
        actions: a(({ event }) => ({ autoMixPlan: (event as { plan: Ctx["autoMixPlan"] }).plan ?? null })),
      },
      // stored settings arrive sanitised again: the machine holds only valid values
      HYDRATE_CROSSFADE_SETTINGS: {
        actions: a(({ event }) => {
          const s = sanitizeCrossfadeSettings((event as { settings: Record<string, unknown> }).settings);
          return {
            crossfadeEnabled: s.enabled,
            crossfadeDuration: s.duration,
            crossfadeOutgoingStartPercent: s.outgoingStartPercent,
            crossfadeIncomingStartPercent: s.incomingStartPercent,
            crossfadeOnNextPrev: s.crossfadeOnNextPrev,
            crossfadeOnSelect: s.crossfadeOnSelect,
            autoMixPlan: null,
          };
        }),
      },
      // the single settings of the playback settings page, sanitised like the stored ones
      SET_CROSSFADE_ENABLED: {
        actions: a(({ event }) => ({
          crossfadeEnabled: (event as { enabled: unknown }).enabled === true,
          autoMixPlan: null,
        })),
      },
      SET_CROSSFADE_DURATION: {
        actions: a(({ event }) => ({
          crossfadeDuration: sanitizeCrossfadeDuration((event as { duration: unknown }).duration),
        })),
      },
      SET_CROSSFADE_OUTGOING_START_PERCENT: {
        actions: a(({ event }) => ({
          crossfadeOutgoingStartPercent: sanitizeStartPercent((event as { percent: unknown }).percent),
        })),
      },
      SET_CROSSFADE_INCOMING_START_PERCENT: {
        actions: a(({ event }) => ({
          crossfadeIncomingStartPercent: sanitizeStartPercent((event as { percent: unknown }).percent),
        })),
      },
      SET_CROSSFADE_ON_NEXT_PREV: {
        actions: a(({ event }) => ({ crossfadeOnNextPrev: (event as { enabled: unknown }).enabled === true })),
      },
      SET_CROSSFADE_ON_SELECT: {
        actions: a(({ event }) => ({ crossfadeOnSelect: (event as { enabled: unknown }).enabled === true })),
      },
      SET_NORMALIZATION_SETTINGS: {
        actions: a(({ event }) => ({
          normalization: sanitizeNormalizationSettings((event as { settings: Record<string, unknown> }).settings),
        })),
      },
      SET_AUTOMIX_SETTINGS: {
        actions: a(({ event }) => ({
          autoMix: sanitizeAutoMixSettings((event as { settings: Record<string, unknown> }).settings),
          autoMixPlan: null,
        })),
      },
      SET_TRANSITION_MODE: {
        actions: a(({ context, event }) => {
          const mode = (event as { mode: string }).mode;
          return {
            autoMix: { ...context.autoMix, enabled: mode === "automix" },
            crossfadeEnabled: mode === "crossfade",
            autoMixPlan: null,
          };
        }),
      },
    },
  } as any);
}

/** The assigning and reporting actions the chart refers to by name. */
function namedActions(deps: PlaybackDependencies) {
  const a = (fn: (c: Ctx, e: Ev) => Patch) => assign(({ context, event }: Args) => fn(context, event) as Ctx);
  const markId = (c: Ctx, id: TrackId | undefined) =>
    id === undefined || c.temporarilyUnavailableTrackIds.includes(id)
      ? c.temporarilyUnavailableTrackIds
      : [...c.temporarilyUnavailableTrackIds, id];
  const notify = (c: Ctx, entry: Track | null | undefined) => {
    if (c.authStatus !== "authenticated" || !entry || c.temporarilyUnavailableTrackIds.includes(entry.id)) return;
    deps.notifyTrackUnavailable(entry);
  };
  const eventEntry = (c: Ctx, e: Ev) =>
    e.type === "TRACK_UNAVAILABLE" ? c.playlist?.tracks.find((t) => t.id === e.trackId) : undefined;
  const listWithout = (list: Playlist | null, id: TrackId) =>
    list ? { ...list, tracks: list.tracks.filter((t) => t.id !== id) } : list;
  const recovery = (c: Ctx, status: Ctx["recovery"]["status"]) => ({ recovery: { ...c.recovery, status } });

  return {
    applyHydration: a((c, e) => {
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
    setResolvedSource: a((c, e) => {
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
    setSourceError: a((_c, e) => ({
      desiredTransport: "paused",
      error: {
        code: "source",
        message: errorText((e as unknown as ErrorEvent).error) ?? "Unable to resolve media source",
      },
    })),
    notifyCurrentUnavailable: ({ context }: Args) => {
      if (context.contentMode !== "ad") notify(context, currentItemFromContext(context));
    },
    notifyEventUnavailable: ({ context, event }: Args) => notify(context, eventEntry(context, event)),
    markAndAdvanceCurrentUnavailable: a((c) => {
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
    markAndStopCurrentUnavailable: a((c) => ({
      ...entryReset(c),
      lastTrackedPlayId: c.lastTrackedPlayId,
      temporarilyUnavailableTrackIds: markId(c, currentId(c)),
      desiredTransport: "paused",
      error: null,
    })),
    markAndAdvanceEventUnavailable: a((c, e) => {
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
    markAndStopEventUnavailable: a((c, e) => ({
      ...entryReset(c),
      lastTrackedPlayId: c.lastTrackedPlayId,
      temporarilyUnavailableTrackIds: markId(c, (e as { trackId: TrackId }).trackId),
      desiredTransport: "paused",
      error: null,
    })),
    markEventUnavailable: a((c, e) => ({
      temporarilyUnavailableTrackIds: markId(c, (e as { trackId: TrackId }).trackId),
    })),
    retryCurrentSource: a((c) => ({
      sourceResolutionOrigin: "direct",
      desiredTransport: "playing",
      resolvedPrimarySource: null,
      resolvedMixerSource: null,
      temporarilyUnavailableTrackIds: c.temporarilyUnavailableTrackIds.filter((id) => id !== currentId(c)),
      error: null,
    })),
    setPlaying: a(() => ({ desiredTransport: "playing" })),
    setPaused: a(() => ({ desiredTransport: "paused" })),
    recordGuestStart: a((c) => {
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
    updatePosition: a((c, e) => {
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
    updateDuration: a((_c, e) => ({ duration: Math.max(0, Number((e as { duration: number }).duration) || 0) })),
    updateBuffering: a((_c, e) => ({ buffering: !!(e as { buffering: boolean }).buffering })),
    updateAuth: a((_c, e) => ({ authStatus: (e as { status: Ctx["authStatus"] }).status })),
    markOutputInterrupted: a((c) => ({
      audioOutput: {
        status: c.audioOutput.status === "rebuild-required" ? "rebuild-required" : "interrupted",
        generation: c.audioOutput.generation + 1,
      },
    })),
    verifyOutput: a((c, e) =>
      (e as { generation: number }).generation === c.audioOutput.generation
        ? { audioOutput: { ...c.audioOutput, status: "healthy" } }
        : {},
    ),
    failOutput: a((c, e) =>
      (e as { generation: number }).generation === c.audioOutput.generation
        ? { audioOutput: { ...c.audioOutput, status: "rebuild-required" } }
        : {},
    ),
    rebuildOutput: a((c) => ({ audioOutput: { status: "unverified", generation: c.audioOutput.generation + 1 } })),
    requestRecovery: a((c, e) =>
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
    requestControlRecovery: a((c, e) =>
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
    startRecovery: a((c) => recovery(c, "soft")),
    markRecoveryNeedsGesture: a((c) => recovery(c, "needs-gesture")),
    clearRecovery: a((c) => recovery(c, "idle")),
    loadSelection: a((c, e) => {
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
    softReplaceQueue: a((c, e) => {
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
    beginSelectCrossfade: a((c, e) => {
      const sel = selectionOf(e)!;
      const index = clampIndex(sel.index, sel.playlist.tracks.length)!;
      const same = sel.playlist.id === c.playlist?.id || collectionIdsMatch(sel.playlist.id, c.playlist?.id);
      const session = buildCrossfadeSession(c, "select", index, same ? null : sel.playlist);
      if (!session) return {};
      const s = { ...session, targetTrackId: sel.playlist.tracks[index].id };
      if (!same) return { crossfade: s };
      const at = indexOfId(sel.playlist, currentId(c));
      return {
        playlist: sel.playlist,
        originalPlaylist: c.shuffled ? c.originalPlaylist : sel.playlist,
        currentIndex: at >= 0 ? at : c.currentIndex,
        crossfade: s,
      };
    }),
    markCrossfadeReady: a((c, e) => {
      const s = c.crossfade;
      const ev = e as { uri: string; targetTrackId?: TrackId };
      if (!s || (ev.targetTrackId !== undefined && ev.targetTrackId !== s.targetTrackId)) return {};
      return { crossfade: { ...s, status: "active", incomingUri: ev.uri, startedAtMs: Date.now() } };
    }),
    applyCrossfadeHandoff: a((c, e) => {
      const s = c.crossfade;
      if (!s || s.uiSwitched) return {};
      const ev = e as { position: number; duration: number };
      const listPatch: Patch = s.incomingPlaylist
        ? {
            playlist: s.incomingPlaylist,
            originalPlaylist: c.shuffled ? c.originalPlaylist : s.incomingPlaylist,
            shuffled: false,
            manualQueueIds: [],
          }
        : {};
      return {
        ...listPatch,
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
        crossfade: { ...s, uiSwitched: true, progress: 0.5, incomingPlaylist: null },
        error: null,
      };
    }),
    completeCrossfade: a((c) => {
      const s = c.crossfade;
      if (!s) return {};
      const listPatch: Patch = s.incomingPlaylist ? switchToList(c, s.incomingPlaylist) : {};
      const base = {
        ...listPatch,
        currentIndex: s.targetIndex,
        resolvedPrimarySource: s.incomingUri ?? c.resolvedPrimarySource,
        crossfade: null,
      };
      if (s.uiSwitched) return base;
      return {
        ...entryReset(c),
        ...base,
        resolvedPrimarySource: s.incomingUri ?? c.resolvedPrimarySource,
        sourceResolutionOrigin:
          s.direction === "previous" ? "queue-backward" : s.direction === "select" ? "direct" : "queue-forward",
        desiredTransport: "playing",
        completedSinceAd: s.direction === "natural" ? completionCount(c) : c.completedSinceAd,
      };
    }),
    abortCrossfadeSession: a((c) => ({
      crossfade: null,
      naturalCrossfadeFailed: c.crossfade?.direction === "natural" || c.naturalCrossfadeFailed,
    })),
    cutToCrossfadeTarget: a((c) => {
      const s = c.crossfade!;
      const listPatch: Patch = s.incomingPlaylist ? switchToList(c, s.incomingPlaylist) : {};
      return {
        ...listPatch,
        ...entryReset(c),
        currentIndex: s.targetIndex,
        sourceResolutionOrigin:
          s.direction === "previous" ? "queue-backward" : s.direction === "select" ? "direct" : "queue-forward",
      };
    }),
    toggleRepeat: a((c) => ({ repeatMode: c.repeatMode === "one" ? "off" : "one" })),
    toggleShuffle: a((c) => {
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
    preparePodcastAdCheck: a((c) => ({
      pendingIndexAfterAd: c.currentIndex,
      podcastResumePosition: c.position,
      desiredTransport: "playing",
      ...mixerReset(c),
    })),
    // The ad check keeps the transport intent, so a pause pressed during
    // the check holds.
    activateAd: a((c, e) => {
      const answer = (e as unknown as DoneEvent<AdBreak>).output;
      const pta = answer.config?.playAfterTracks;
      return {
        ...entryReset(c),
        activeAd: answer.ads[0],
        contentMode: "ad",
        completedSinceAd: 0,
        listenedSecondsSinceAd: 0,
        ...(Number.isInteger(pta) && pta > 0 ? { playAfterTracks: pta } : {}),
        adsEnabled: answer.config?.adsEnabled !== false,
        error: null,
      };
    }),
    continueAfterAdCheck: a((c, e) => {
      const answer = (e as Partial<DoneEvent<AdBreak>>).output;
      const pta = answer?.config?.playAfterTracks;
      return {
        ...afterAd(c),
        completedSinceAd: 0,
        ...(answer && Number.isInteger(pta) && pta! > 0
          ? { playAfterTracks: pta!, adsEnabled: answer.config.adsEnabled !== false }
          : {}),
      };
    }),
    resumeAfterAd: a((c) => ({ ...afterAd(c), desiredTransport: "playing" })),
    applyAdsConfig: a((_c, e) => {
      const ev = e as { adsEnabled: boolean; playAfterTracks?: number; playAdsAfterPodcastMinutes?: number };
      const patch: Patch = { adsEnabled: !!ev.adsEnabled };
      if (typeof ev.playAdsAfterPodcastMinutes === "number" && ev.playAdsAfterPodcastMinutes > 0)
        patch.playAdsAfterPodcastMinutes = ev.playAdsAfterPodcastMinutes;
      if (Number.isInteger(ev.playAfterTracks) && ev.playAfterTracks! > 0) patch.playAfterTracks = ev.playAfterTracks;
      return patch;
    }),
    applyMixer: a((c, e) => {
      const out = (e as unknown as DoneEvent<{ vocal: string; accompaniment: string }>).output;
      return {
        resolvedPrimarySource: out.accompaniment,
        resolvedMixerSource: out.vocal,
        mixer: {
          status: "enabled",
          vocalSource: out.vocal,
          accompanimentSource: out.accompaniment,
          secondaryVolume: 0.3,
        },
        error: null,
      };
    }),
    notifyMixerUnavailable: ({ event }: Args) => {
      const err = (event as unknown as ErrorEvent).error as { name?: string; status?: number };
      if (err?.name !== "MixerRequestError") return;
      if (err.status === 404) deps.notifyMixerUnavailable();
      else if (err.status === 500) deps.notifyMixerServerError();
    },
    setMixerError: a((c, e) => ({
      ...mixerReset(c),
      resolvedMixerSource: null,
      error: { code: "mixer", message: errorText((e as unknown as ErrorEvent).error) ?? "Mixer failed" },
    })),
    updateMixerVolume: a((c, e) => ({
      mixer: { ...c.mixer, secondaryVolume: Math.min(1, Math.max(0, Number((e as { volume: number }).volume) || 0)) },
    })),
    removeQueueItem: a((c, e) => {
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
    appendTracks: a((c, e) => appendToQueue(c, (e as { tracks: Track[] }).tracks)),
    clearQueue: a((c) => ({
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
      crossfade: null,
    })),
    reorderQueue: a((c, e) => {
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
    enqueueTracks: a((c, e) => {
      const s = c.crossfade;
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
    clearManualQueue: a((c) => {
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
    clearSession: a((c) => ({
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
    applyContinuation: a((c, e) => {
      const ev = e as ContinuationAnswer & { queueKey?: string };
      if (ev.queueKey !== undefined && ev.queueKey !== queueKeyFor(c.playlist)) return {};
      return applyContinuation(c, ev);
    }),
    exhaustContinuation: a((c, e) => {
      const key = (e as { queueKey?: string }).queueKey;
      if (key !== undefined && key !== queueKeyFor(c.playlist)) return {};
      return { continuation: { ...continuationFor(c), status: "exhausted" } };
    }),
    failContinuation: a((c, e) => {
      const key = (e as { queueKey?: string }).queueKey;
      if (key !== undefined && key !== queueKeyFor(c.playlist)) return {};
      return { continuation: { ...continuationFor(c), status: "idle" } };
    }),
    setAutoplayEnabled: a((c, e) => {
      const enabled = !!(e as { enabled: boolean }).enabled;
      return enabled ? { autoplayEnabled: true, continuation: continuationFor(c) } : { autoplayEnabled: false };
    }),
    trackPlay: ({ context }: Args) => {
      const item = currentItemFromContext(context)!;
      deps.product("playback_started", { targetKind: "track", targetId: item.id });
      deps.track({
        eventType: "play",
        trackId: item.id,
        ...(context.duration > 0 ? { trackLengthSeconds: Math.round(context.duration) } : {}),
      });
    },
    markPlayTracked: a((c) => ({ lastTrackedPlayId: currentId(c) ?? null, lastAudioPosition: c.position })),
  };
}

function afterAd(c: Ctx): Patch {
  return {
    ...entryReset(c),
    currentIndex: c.pendingIndexAfterAd ?? c.currentIndex,
    pendingIndexAfterAd: null,
    activeAd: null,
    contentMode: "content",
    sourceResolutionOrigin: "queue-forward",
    position: c.podcastResumePosition ?? 0,
    lastAudioPosition: c.podcastResumePosition ?? 0,
    podcastResumePosition: null,
    listenedSecondsSinceAd: 0,
    error: null,
  };
}

function errorText(e: unknown): string | undefined {
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === "string" && m ? m : undefined;
}

export const playbackMachine = createPlaybackMachine(createFallbackDependencies());
export type PlaybackMachine = ReturnType<typeof createPlaybackMachine>;
export type PlaybackSnapshot = SnapshotFrom<PlaybackMachine>;

// ---- selectors --------------------------------------------------------------

export const selectCurrentItem = (s: PlaybackSnapshot) => currentItemFromContext(s.context);
export const selectDisplayItem = (s: PlaybackSnapshot) => displayItemFromContext(s.context);
export const selectIsPlaying = (s: PlaybackSnapshot) => s.matches("playing");
export const selectIsPlayerActive = (s: PlaybackSnapshot) => !!currentItemFromContext(s.context);

export function selectAdjacentItem(s: PlaybackSnapshot, direction: 1 | -1): Track | null {
  const c = s.context;
  const shown = crossfadeTargetShown(c);
  const list = shown ? (c.crossfade!.incomingPlaylist ?? c.playlist) : c.playlist;
  const index = shown ? c.crossfade!.targetIndex : c.currentIndex;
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
  if (s.context.crossfade?.status === "active") return "playing";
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
  const session = !!s.context.crossfade;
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

export { idleContinuation };
