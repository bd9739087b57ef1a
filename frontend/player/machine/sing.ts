// Sing in the playback chart: the current song played as its accompaniment
// with the vocal beside it at its own level. The chart waits in
// `loadingMixer` while the child machine below loads the pair and, when the
// service has none (404) or fails (500), tells the user; the song then goes
// on as it was, with a mixer error. A vocal level above 0.9 leaves Sing.
import { assign, fromPromise, setup } from "xstate";
import { currentItemFromContext, type Track } from "../context";
import type { PlaybackDependencies } from "./dependencies";
import {
  currentId,
  errorText,
  isAdMode,
  mixerReset,
  patch,
  type DoneEvent,
  type ErrorEvent,
  type Guard,
} from "./patch";

export type SingPair = { vocal: string; accompaniment: string };
export type SingOutcome = { pair: SingPair } | { error: unknown };

/** Loads one song's pair; answers the chart with the pair or the error. */
export function createSingMachine(deps: PlaybackDependencies) {
  return setup({
    types: {
      input: {} as Track | null,
      context: {} as { track: Track | null; outcome: SingOutcome | null },
      output: {} as SingOutcome,
    },
    actors: {
      loadPair: fromPromise(({ input }: { input: Track | null }) =>
        input ? deps.loadMixer(input) : Promise.reject(new Error("Mixer failed")),
      ),
    },
    actions: {
      tellUser: ({ context }) => {
        const err = (context.outcome as { error?: { name?: string; status?: number } }).error;
        if (err?.name !== "MixerRequestError") return;
        if (err.status === 404) deps.notifyMixerUnavailable();
        else if (err.status === 500) deps.notifyMixerServerError();
      },
    },
  }).createMachine({
    id: "sing",
    context: ({ input }) => ({ track: input, outcome: null }),
    initial: "loading",
    states: {
      loading: {
        invoke: {
          src: "loadPair",
          input: ({ context }) => context.track,
          onDone: { target: "ready", actions: assign({ outcome: ({ event }) => ({ pair: event.output }) }) },
          onError: { target: "failed", actions: assign({ outcome: ({ event }) => ({ error: event.error }) }) },
        },
      },
      ready: { type: "final" },
      failed: { type: "final", entry: "tellUser" },
    },
    output: ({ context }) => context.outcome!,
  });
}

const outcome = (e: unknown) => (e as Partial<DoneEvent<SingOutcome>>).output;

export const singGuards: Record<string, Guard> = {
  canUseMixer: ({ context }) => !isAdMode(context) && !!currentItemFromContext(context),
  singReady: ({ event }) => !!outcome(event) && "pair" in outcome(event)!,
  mixerVolumeLeavesSing: ({ context, event }) =>
    event.type === "SET_MIXER_VOLUME" &&
    event.volume > 0.9 &&
    context.mixer.status === "enabled" &&
    !isAdMode(context) &&
    !!currentItemFromContext(context),
};

export const singActions = {
  startMixer: patch((c) => ({ mixer: { ...c.mixer, status: "loading" }, error: null })),
  // back to the song itself, at the same position
  disableMixer: patch((c) => ({
    ...mixerReset(c),
    resolvedMixerSource: null,
    resolvedPrimarySource: null,
    mixerResumeTrackId: currentId(c) ?? null,
  })),
  applyMixer: patch((_c, e) => {
    const { pair } = outcome(e) as { pair: SingPair };
    return {
      resolvedPrimarySource: pair.accompaniment,
      resolvedMixerSource: pair.vocal,
      mixer: {
        status: "enabled",
        vocalSource: pair.vocal,
        accompanimentSource: pair.accompaniment,
        secondaryVolume: 0.3,
      },
      error: null,
    };
  }),
  // the child's answer, or its own failure
  setMixerError: patch((c, e) => {
    const error = (outcome(e) as { error?: unknown } | undefined)?.error ?? (e as unknown as ErrorEvent).error;
    return {
      ...mixerReset(c),
      resolvedMixerSource: null,
      error: { code: "mixer", message: errorText(error) ?? "Mixer failed" },
    };
  }),
  updateMixerVolume: patch((c, e) => ({
    mixer: { ...c.mixer, secondaryVolume: Math.min(1, Math.max(0, Number((e as { volume: number }).volume) || 0)) },
  })),
};
