// The web player's playback machine: one state chart that owns the queue,
// the transport intent, the ad detour, Sing, the crossfade session, the
// recovery request and the health of the audio output. The audio engine
// feeds it "AUDIO." events; the views send user events and read it through
// the selectors (selectors.ts). Every service it needs comes in through
// `PlaybackDependencies`, so the chart runs the same with fakes in tests.
//
// This file is the chart itself: its states and which event leads where.
// The guards and record patches it names live with their part (transport,
// queue steps, reports, the crossfade session, settings). Three parts are
// child machines: the ad check and the Sing pair (ads.ts, sing.ts) are
// invoked in `checkingAd` and `loadingMixer` and answer with their verdict;
// the crossfade session (crossfadeSession.ts) is not invoked but stepped in
// place: the chart holds its snapshot and moves it with the pure
// `transition` inside its own actions, so the engine's bursts of reports
// change the session and the queue in the order sent (crossfade.ts).
import { and, fromPromise, setup, type SnapshotFrom } from "xstate";
import { createInitialPlaybackContext, currentItemFromContext, type Track } from "../context";
import { nextCompletionIndex } from "../queue";
import { adActions, adGuards, createAdBreakMachine } from "./ads";
import { crossfadeParts, crossfadeRows, pauseOnPendingSkip } from "./crossfade";
import { createFallbackDependencies, type PlaybackDependencies } from "./dependencies";
import type { PlaybackEvent } from "./events";
import type { Ctx } from "./patch";
import { queueParts } from "./queueSteps";
import { reportParts } from "./reports";
import { settingRows } from "./settingRows";
import { createSingMachine, singActions, singGuards } from "./sing";
import { holdTransport, transportParts } from "./transport";

type Input = { authStatus?: "guest" | "authenticated" } | undefined;

/** The end of the current entry: the ad's, a guest's, the list's, a break due, or the next song. */
const ended = (withSession: boolean) => [
  ...(withSession ? [{ guard: "hasStartedCrossfadeSession" }] : []),
  { guard: "isAd", target: "resolvingSource", actions: ["clearCrossfadeSession", "resumeAfterAd"] },
  {
    guard: "guestCompletionRequiresAuth",
    target: "paused",
    actions: ["clearCrossfadeSession", "trackCompletion", "pauseForAuthentication", "requireAuthentication"],
  },
  // The end of the list with nothing appended stops on the last entry.
  {
    guard: "completionEndsList",
    target: "paused",
    actions: ["clearCrossfadeSession", "trackCompletion", "stopAtListEnd"],
  },
  {
    guard: "shouldCheckAds",
    target: "checkingAd",
    actions: ["clearCrossfadeSession", "trackCompletion", "prepareAdCheck"],
  },
  {
    target: "resolvingSource",
    reenter: true,
    actions: ["clearCrossfadeSession", "trackCompletion", "completeAndAdvance"],
  },
];

const nextPlaying = {
  guard: "notAd",
  target: "resolvingSource",
  actions: ["recordNextSkip", "trackSkip", "adoptShownCrossfadeTarget", "goNext"],
};
const previousPlaying = {
  guard: "notAd",
  target: "resolvingSource",
  actions: ["trackSkip", "adoptShownCrossfadeTarget", "goPrevious"],
};
const playFromPaused = [
  { guard: "playRequiresAuth", actions: "requireAuthentication" },
  { guard: "playNeedsSourceResolution", target: "resolvingSource", actions: "retryCurrentSource" },
  { guard: "canPlay", target: "playing", actions: "setPlaying" },
];
const enableSing = { guard: "canUseMixer", target: "loadingMixer", actions: "startMixer" };
const disableSing = { guard: "notAd", target: "resolvingSource", actions: ["disableMixer"] };
/** The queue edits that may move a crossfade's target; each is reported and stored. */
const edit = (action: string) => ["trackControl", action, "reconcileCrossfadeQueue", "persist"];

export function createPlaybackMachine(deps: PlaybackDependencies) {
  const parts = [transportParts(deps), queueParts(deps), reportParts(deps), crossfadeParts(deps)];

  return setup({
    types: { context: {} as Ctx, events: {} as PlaybackEvent, input: {} as Input },
    actors: {
      hydrate: fromPromise(() => deps.hydrate()),
      resolveSource: fromPromise(({ input }: { input: Track | null }) =>
        input ? deps.resolveSource(input) : Promise.reject(new Error("Unable to resolve media source")),
      ),
      adBreak: createAdBreakMachine(deps),
      sing: createSingMachine(deps),
    },
    guards: Object.assign({}, ...parts.map((p) => p.guards), adGuards, singGuards) as never,
    actions: Object.assign({}, ...parts.map((p) => p.actions), adActions, singActions) as never,
  }).createMachine({
    id: "playback",
    context: ({ input }: { input?: Input }) => createInitialPlaybackContext(input ?? {}),
    initial: "hydrating",
    states: {
      hydrating: {
        invoke: {
          src: "hydrate",
          onDone: [
            { guard: "hydratedHasItem", target: "resolvingSource", actions: ["markHydrated", "applyHydration"] },
            { target: "idle", actions: ["markHydrated", "applyHydration"] },
          ],
          onError: { target: "idle", actions: "markHydrated" },
        },
      },
      idle: {},
      resolvingSource: {
        entry: "requestContinuation",
        invoke: {
          src: "resolveSource",
          input: ({ context }: { context: Ctx }) => currentItemFromContext(context),
          onDone: [
            { guard: "wantsPlayback", target: "playing", actions: "setResolvedSource" },
            { target: "paused", actions: "setResolvedSource" },
          ],
          onError: [
            { guard: "isAd", target: "resolvingSource", reenter: true, actions: "resumeAfterAd" },
            {
              guard: "unavailableSourceCanAdvance",
              target: "resolvingSource",
              reenter: true,
              actions: ["notifyCurrentUnavailable", "markAndAdvanceCurrentUnavailable"],
            },
            {
              guard: "sourceIsUnavailable",
              target: "paused",
              actions: ["notifyCurrentUnavailable", "markAndStopCurrentUnavailable"],
            },
            { target: "paused", actions: "setSourceError" },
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
          PLAY: playFromPaused,
          TOGGLE_PLAY: playFromPaused,
          NEXT: {
            guard: "notAd",
            target: "resolvingSource",
            actions: ["recordNextSkip", "adoptShownCrossfadeTarget", "goNextPaused"],
          },
          PREVIOUS: {
            guard: "notAd",
            target: "resolvingSource",
            actions: ["adoptShownCrossfadeTarget", "goPreviousPaused"],
          },
          ENABLE_MIXER: enableSing,
          DISABLE_MIXER: disableSing,
        },
      },
      playing: {
        entry: ["recordGuestStart", "persist"],
        on: {
          "AUDIO.TIME": [
            {
              guard: "shouldInsertPodcastAd",
              target: "checkingAd",
              actions: ["updatePosition", "preparePodcastAdCheck"],
            },
            { guard: "shouldStartNaturalCrossfadeSession", actions: ["updatePosition", "beginNaturalCrossfade"] },
            { actions: "updatePosition" },
          ],
          "AUDIO.INTERRUPTED": { target: "interrupted", actions: ["markOutputInterrupted", "clearCrossfadeSession"] },
          "AUDIO.RECOVERY_REQUESTED": {
            target: "interrupted",
            actions: ["markOutputInterrupted", "clearCrossfadeSession", "requestRecovery"],
          },
          PAUSE: [pauseOnPendingSkip, { target: "paused", actions: "setPaused" }],
          TOGGLE_PLAY: [pauseOnPendingSkip, { target: "paused", actions: "setPaused" }],
          NEXT: [
            { ...nextPlaying, guard: "hasCrossfadeSession" },
            { guard: "canStartManualCrossfadeNext", actions: ["recordNextSkip", "trackSkip", "beginNextCrossfade"] },
            nextPlaying,
          ],
          PREVIOUS: [
            { ...previousPlaying, guard: "hasCrossfadeSession" },
            { guard: "canStartManualCrossfadePrevious", actions: ["trackSkip", "beginPreviousCrossfade"] },
            previousPlaying,
          ],
          ENABLE_MIXER: { ...enableSing, actions: ["clearCrossfadeSession", "startMixer"] },
          DISABLE_MIXER: disableSing,
          "AUDIO.ENDED": ended(true),
        },
      },
      interrupted: {
        entry: "persist",
        exit: "clearRecovery",
        on: {
          "AUDIO.INTERRUPTED": { actions: ["markOutputInterrupted", "clearRecovery"] },
          "AUDIO.PLAYING": {},
          "AUDIO.RECOVERY_REQUESTED": { actions: "requestRecovery" },
          "AUDIO.RECOVERY_STARTED": { guard: "isCurrentRecoveryRequest", actions: "startRecovery" },
          "AUDIO.RECOVERY_SUCCEEDED": { guard: "isCurrentRecoveryRequest", target: "playing" },
          "AUDIO.RECOVERY_NEEDS_GESTURE": { guard: "isCurrentRecoveryRequest", actions: "markRecoveryNeedsGesture" },
          "AUDIO.RECOVERY_CANCELLED": { guard: "isCurrentRecoveryRequest", actions: "clearRecovery" },
          PLAY: { actions: "requestControlRecovery" },
          TOGGLE_PLAY: { actions: "requestControlRecovery" },
          PAUSE: { target: "paused", actions: "setPaused" },
          NEXT: nextPlaying,
          PREVIOUS: previousPlaying,
          ENABLE_MIXER: enableSing,
          DISABLE_MIXER: disableSing,
          // the interruption already dropped the session
          "AUDIO.ENDED": ended(false).map((row) => ({
            ...row,
            actions: row.actions?.filter((x) => x !== "clearCrossfadeSession"),
          })),
        },
      },
      // the ad detour: the child machine asks the ad service
      checkingAd: {
        entry: "persist",
        invoke: {
          src: "adBreak",
          onDone: [
            { guard: "adFound", target: "resolvingSource", actions: "activateAd" },
            { target: "resolvingSource", actions: "continueAfterAdCheck" },
          ],
          onError: { target: "resolvingSource", actions: "continueAfterAdCheck" },
        },
        on: holdTransport,
      },
      // Sing: the child machine loads the current song's pair
      loadingMixer: {
        invoke: {
          src: "sing",
          input: ({ context }: { context: Ctx }) => currentItemFromContext(context),
          onDone: [
            { guard: and(["singReady", "wantsPlayback"]), target: "playing", actions: "applyMixer" },
            { guard: "singReady", target: "paused", actions: "applyMixer" },
            { guard: "wantsPlayback", target: "playing", actions: "setMixerError" },
            { target: "paused", actions: "setMixerError" },
          ],
          onError: [
            { guard: "wantsPlayback", target: "playing", actions: "setMixerError" },
            { target: "paused", actions: "setMixerError" },
          ],
        },
        on: holdTransport,
      },
    },
    on: {
      LOAD_PLAYLIST: [
        { guard: "canStartSelectCrossfade", actions: "beginSelectCrossfade" },
        { guard: "canSoftReplaceQueue", actions: ["softReplaceQueue", "persist"] },
        { guard: "canStartSelected", target: ".resolvingSource", actions: "loadSelection" },
        { guard: "selectionRequiresAuth", actions: "requireAuthentication" },
      ],
      SELECT_TRACK: [
        { guard: "canStartSelectCrossfade", actions: "beginSelectCrossfade" },
        { guard: "canStartSelected", target: ".resolvingSource", actions: "loadSelection" },
        { guard: "selectionRequiresAuth", actions: "requireAuthentication" },
      ],
      PAUSE: { actions: "setPaused" },
      SEEK: { guard: "notAd", actions: ["trackControl", "clearCrossfadeSession", "updatePosition"] },
      TOGGLE_SHUFFLE: { guard: "notAd", actions: edit("toggleShuffle") },
      TOGGLE_REPEAT: { guard: "notAd", actions: ["trackControl", "toggleRepeat", "persist"] },
      SET_MIXER_VOLUME: [
        { guard: "mixerVolumeLeavesSing", target: ".resolvingSource", actions: "disableMixer" },
        { guard: "notAd", actions: "updateMixerVolume" },
      ],
      REMOVE_QUEUE_ITEM: [
        { guard: "removesActiveQueueItem", target: ".resolvingSource", actions: edit("removeQueueItem") },
        { guard: "canRemoveQueueItem", actions: edit("removeQueueItem") },
        { guard: "removesLastQueueItem", target: ".idle", actions: ["clearQueue", "persist"] },
      ],
      REORDER_QUEUE: { guard: "canReorderQueue", actions: edit("reorderQueue") },
      APPEND_TRACKS: { guard: "canAppendTracks", actions: ["appendTracks", "persist"] },
      ENQUEUE_TRACKS: { guard: "canAppendTracks", actions: edit("enqueueTracks") },
      CLEAR_MANUAL_QUEUE: { actions: edit("clearManualQueue") },
      "CONTINUATION.LOADED": { actions: ["applyContinuation", "persist"] },
      "CONTINUATION.EXHAUSTED": { actions: "exhaustContinuation" },
      "CONTINUATION.FAILED": { actions: "failContinuation" },
      SET_AUTOPLAY_ENABLED: { actions: ["setAutoplayEnabled", "requestContinuation"] },
      AUTH_CHANGED: [
        { guard: "signedOut", target: ".idle", actions: ["updateAuth", "clearSession", "persist"] },
        { actions: ["updateAuth", "persist"] },
      ],
      ADS_CONFIG: { actions: "applyAdsConfig" },
      "AUDIO.TIME": { actions: "updatePosition" },
      "AUDIO.METADATA": { actions: "updateDuration" },
      "AUDIO.BUFFERING": { actions: "updateBuffering" },
      TRACK_UNAVAILABLE: [
        {
          guard: "unavailableEventCanAdvance",
          target: ".resolvingSource",
          actions: ["notifyEventUnavailable", "markAndAdvanceEventUnavailable"],
        },
        {
          guard: "unavailableEventMustStop",
          target: ".paused",
          actions: ["notifyEventUnavailable", "markAndStopEventUnavailable"],
        },
        { guard: "unavailableEventIsNewQueueItem", actions: ["notifyEventUnavailable", "markEventUnavailable"] },
      ],
      "AUDIO.PLAYING": { guard: "shouldTrackPlay", actions: ["trackPlay", "markPlayTracked"] },
      "AUDIO.PLAY_REJECTED": [
        { guard: "isAd", target: ".resolvingSource", actions: "resumeAfterAd" },
        { target: ".paused", actions: "setPlayError" },
      ],
      "AUDIO.ERROR": [
        { guard: "isAd", target: ".resolvingSource", actions: "resumeAfterAd" },
        { target: ".paused", actions: "setMediaError" },
      ],
      ...crossfadeRows,
      "AUDIO.INTERRUPTED": { actions: "markOutputInterrupted" },
      "AUDIO.OUTPUT_VERIFIED": { actions: "verifyOutput" },
      "AUDIO.OUTPUT_FAILED": { actions: "failOutput" },
      "AUDIO.OUTPUT_REBUILT": { actions: "rebuildOutput" },
      "AUDIO.OUTPUT_DIRECT": { actions: "useDirectOutput" },
      "AUDIO.OUTPUT_GRAPH": { actions: "useGraphOutput" },
      SET_VOLUME: { actions: "setVolume" },
      TOGGLE_MUTE: { actions: "toggleMute" },
      ...settingRows,
    },
  } as any);
}

export const playbackMachine = createPlaybackMachine(createFallbackDependencies());
export type PlaybackMachine = ReturnType<typeof createPlaybackMachine>;
export type PlaybackSnapshot = SnapshotFrom<PlaybackMachine>;
