// The ad detour of the playback chart. A break is due after the configured
// count of songs a signed-in user completed, or inside a podcast after its
// minutes; the chart then waits in `checkingAd` while the child machine
// below asks the ad service and reads its answer. An ad found plays as the
// current entry (`contentMode` "ad"); its end, or any failure to play it,
// resumes the queue where the break began.
import { assign, fromPromise, setup } from "xstate";
import { currentItemFromContext, isPodcast, type Track } from "../context";
import { nextCompletionIndex } from "../queue";
import type { AdBreak, PlaybackDependencies } from "./dependencies";
import {
  entryReset,
  isAdMode,
  mixerReset,
  patch,
  signedIn,
  type Ctx,
  type DoneEvent,
  type Guard,
  type Patch,
} from "./patch";

/** The ad service's answer as the chart applies it. */
export type AdVerdict = {
  /** The settings the answer changes: none unless it names a valid count. */
  config: { playAfterTracks?: number; adsEnabled?: boolean };
} & ({ found: true; ad: Track } | { found: false });

export function verdictOf(answer: AdBreak | undefined): AdVerdict {
  const pta = answer?.config?.playAfterTracks;
  const count = Number.isInteger(pta) && pta! > 0 ? pta! : undefined;
  if (answer && (answer.ads?.length ?? 0) > 0)
    return {
      found: true,
      ad: answer.ads[0],
      config: { ...(count ? { playAfterTracks: count } : {}), adsEnabled: answer.config?.adsEnabled !== false },
    };
  return {
    found: false,
    config: answer && count ? { playAfterTracks: count, adsEnabled: answer.config.adsEnabled !== false } : {},
  };
}

/**
 * One ad check: asks the service, and answers the chart with its verdict. A
 * failed request is an answer too (no ad, nothing changed): the queue goes on.
 */
export function createAdBreakMachine(deps: PlaybackDependencies) {
  return setup({
    types: { context: {} as { answer?: AdBreak }, output: {} as AdVerdict },
    actors: { checkAds: fromPromise(() => deps.checkAds()) },
  }).createMachine({
    id: "adBreak",
    context: {},
    initial: "asking",
    states: {
      asking: {
        invoke: {
          src: "checkAds",
          onDone: { target: "answered", actions: assign({ answer: ({ event }) => event.output }) },
          onError: { target: "answered" },
        },
      },
      answered: { type: "final" },
    },
    output: ({ context }) => verdictOf(context.answer),
  });
}

const breakAllowed = (c: Ctx) => c.adsEnabled && !isAdMode(c) && signedIn(c);

/** Whether the end of the current song is followed by a break. */
export const songBreakDue = (c: Ctx) => breakAllowed(c) && c.completedSinceAd + 1 >= c.playAfterTracks;

const verdict = (e: unknown) => (e as Partial<DoneEvent<AdVerdict>>).output;

export const adGuards: Record<string, Guard> = {
  shouldCheckAds: ({ context: c }) =>
    isPodcast(currentItemFromContext(c))
      ? breakAllowed(c) && c.listenedSecondsSinceAd >= c.playAdsAfterPodcastMinutes * 60
      : songBreakDue(c),
  shouldInsertPodcastAd: ({ context: c, event }) => {
    if (event.type !== "AUDIO.TIME" || !breakAllowed(c)) return false;
    if (!isPodcast(currentItemFromContext(c))) return false;
    const gained = Math.max(0, event.position - c.lastAudioPosition);
    return c.listenedSecondsSinceAd + gained >= c.playAdsAfterPodcastMinutes * 60;
  },
  adFound: ({ event }) => verdict(event)?.found === true,
};

/** The queue's state once the break is over: the entry after it, or the podcast where it stopped. */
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

export const adActions = {
  // the song ended: the break comes before the next entry
  prepareAdCheck: patch((c) => ({
    completedSinceAd: c.completedSinceAd + 1,
    pendingIndexAfterAd: nextCompletionIndex(c),
    sourceResolutionOrigin: "queue-forward",
    desiredTransport: "playing",
    ...mixerReset(c),
    lastTrackedPlayId: null,
    listenedSeconds: 0,
    lastAudioPosition: 0,
  })),
  // inside a podcast: the break comes back to where it stopped
  preparePodcastAdCheck: patch((c) => ({
    pendingIndexAfterAd: c.currentIndex,
    podcastResumePosition: c.position,
    desiredTransport: "playing",
    ...mixerReset(c),
  })),
  // The ad check keeps the transport intent, so a pause pressed during
  // the check holds.
  activateAd: patch((c, e) => {
    const v = verdict(e) as AdVerdict & { found: true };
    return {
      ...entryReset(c),
      activeAd: v.ad,
      contentMode: "ad",
      completedSinceAd: 0,
      listenedSecondsSinceAd: 0,
      ...v.config,
      error: null,
    };
  }),
  continueAfterAdCheck: patch((c, e) => ({ ...afterAd(c), completedSinceAd: 0, ...verdict(e)?.config })),
  resumeAfterAd: patch((c) => ({ ...afterAd(c), desiredTransport: "playing" })),
  applyAdsConfig: patch((_c, e) => {
    const ev = e as { adsEnabled: boolean; playAfterTracks?: number; playAdsAfterPodcastMinutes?: number };
    const out: Patch = { adsEnabled: !!ev.adsEnabled };
    if (typeof ev.playAdsAfterPodcastMinutes === "number" && ev.playAdsAfterPodcastMinutes > 0)
      out.playAdsAfterPodcastMinutes = ev.playAdsAfterPodcastMinutes;
    if (Number.isInteger(ev.playAfterTracks) && ev.playAfterTracks! > 0) out.playAfterTracks = ev.playAfterTracks;
    return out;
  }),
};
