// Carries out a pending crossfade session of the playback machine: resolves
// the target, settles the plan (planned again with fixed tempo when the
// graph cannot stretch it), starts the controller and, when the ramp
// begins, the loudness corrections, live effects and stretch of the mix.
// One attempt per session identity. [main]
import type { CrossfadeController, CrossfadeEvent } from "./controller";
import type { MixSide } from "./effects";
import {
  mixGainCurve,
  planLiveMix,
  preparedTrackAnalysis,
  recentMixHistory,
  rememberStartedMix,
  type MixPlan,
  type PlanOptions,
} from "./planner";
import type { NormalizationState } from "./settings";
import { planNeedsStretch, stretchTiming } from "./timing";

const REPEAT_MODULE_WAIT_MS = 1000;

/** What the runner asks of the audio graph. */
export interface MixSessionGraph {
  resume(): Promise<unknown>;
  ensureElement(element: HTMLMediaElement): boolean;
  canStretch(plan: MixPlan): boolean;
  startStretch(
    outgoing: HTMLMediaElement,
    incoming: HTMLMediaElement,
    plan: MixPlan,
  ): { stop(): void; finish?(): void } | null;
  /** Loads the repeat module; true when it is ready. */
  prepareMixEffects(): Promise<boolean>;
  startMixEffects(element: HTMLMediaElement, side: MixSide, plan: MixPlan, repeatReady: boolean): () => void;
  setNormalizationGain(element: HTMLMediaElement, gainDb: number, limitBoost: boolean): void;
}

export interface MixSessionEntry {
  id: string;
  isAd?: boolean;
  downloadLink?: string | null;
}

export interface MixSession {
  direction: "natural" | "next" | "previous" | "select";
  targetIndex: number;
  targetTrackId?: string | null;
  durationSeconds: number;
  syncRemainingSeconds: number;
  mixPlan?: MixPlan | null;
}

export interface MixSessionDeps {
  graph: MixSessionGraph;
  controller: CrossfadeController;
  send: (event: CrossfadeEvent) => void;
  resolve: (entry: MixSessionEntry) => Promise<string | null | undefined>;
  getPrimary: () => HTMLMediaElement | null;
  getSecondary: () => HTMLMediaElement | null;
  /** The loudness correction of a song under the stored settings. */
  loudnessFor: (trackId: string) => NormalizationState;
}

export interface MixSessionInput {
  session: MixSession;
  current: MixSessionEntry | null;
  target: MixSessionEntry | null;
  automix: boolean;
  options: PlanOptions;
  incomingStartPercent: number;
  userVolume: number;
  muted: boolean;
}

export const sessionIdentity = (s: MixSession) =>
  [s.direction, s.targetIndex, s.durationSeconds, s.targetTrackId ?? ""].join(":");

export interface MixSessionRunner {
  start(input: MixSessionInput): Promise<void>;
  /**
   * The session ended (cancelled or done): a new one of the same identity
   * may start, and a start still resolving its target goes no further.
   */
  reset(): void;
}

export function createMixSessionRunner(deps: MixSessionDeps): MixSessionRunner {
  let attempted = "";
  let resets = 0;

  return {
    reset() {
      attempted = "";
      resets++;
    },
    async start(input) {
      const { session, current, target } = input;
      const identity = sessionIdentity(session);
      if (identity === attempted) return;
      attempted = identity;
      // a session dropped while this start waited (a pause, a cut) must not load or play its target
      const run = resets;
      const dropped = () => run !== resets;
      const abort = (reason: string) => deps.send({ type: "AUDIO.CROSSFADE_ABORTED", reason });
      if (!target || target.isAd) return abort("missing_target");

      const { graph } = deps;
      try {
        await graph.resume();
      } catch {
        // a suspended graph still lets the elements play
      }
      for (const el of [deps.getPrimary(), deps.getSecondary()]) if (el) graph.ensureElement(el);

      let address: string | null | undefined;
      try {
        address = (await deps.resolve(target)) || target.downloadLink;
      } catch {
        address = null;
      }
      if (dropped()) return;
      if (!address) return abort("resolve_failed");

      const repeatReady = input.automix
        ? await Promise.race([
            graph.prepareMixEffects().catch(() => false),
            new Promise<boolean>((ok) => setTimeout(() => ok(false), REPEAT_MODULE_WAIT_MS)),
          ])
        : false;
      if (dropped()) return;

      const natural = session.direction === "natural";
      const planFor = (fromId: string, toId: string, extra: PlanOptions): MixPlan | null => {
        const out = preparedTrackAnalysis(fromId);
        const inc = preparedTrackAnalysis(toId);
        if (!out || !inc) return null;
        return planLiveMix(out, inc, {
          ...input.options,
          history: recentMixHistory(),
          manual: !natural,
          positionMs: (deps.getPrimary()?.currentTime ?? 0) * 1000,
          ...extra,
        });
      };
      const fixedTempo = (from: string, to: string, durationSeconds: number) =>
        planFor(from, to, { durationSeconds, pinDuration: true, anchorOutgoing: false, fixedTempo: true });
      // a plan the graph cannot stretch is planned again at fixed tempo, same length
      const settle = (from: string, to: string, durationSeconds: number, pinDuration: boolean) => {
        const first = planFor(from, to, { durationSeconds, pinDuration });
        return !first || graph.canStretch(first) ? first : fixedTempo(from, to, first.durationSeconds);
      };
      const given = session.mixPlan ?? null;
      let chosen: MixPlan | null = given
        ? graph.canStretch(given)
          ? given
          : fixedTempo(given.fromTrackId, given.toTrackId, given.durationSeconds)
        : input.automix && current
          ? settle(current.id, target.id, session.durationSeconds, false)
          : null;
      let useStretch = false;

      await deps.controller.startCrossfade(address, {
        targetTrackId: target.id,
        durationSeconds: chosen?.durationSeconds ?? session.durationSeconds,
        syncRemainingSeconds: session.syncRemainingSeconds,
        syncToOutgoing: natural,
        incomingStartPercent: input.incomingStartPercent,
        resolveIncomingStartSeconds: () => {
          // the song may have moved on while the incoming one loaded
          if (chosen) chosen = settle(chosen.fromTrackId, chosen.toTrackId, chosen.durationSeconds, true) ?? chosen;
          if (!chosen) return undefined;
          useStretch = planNeedsStretch(chosen) && graph.canStretch(chosen);
          return useStretch ? stretchTiming(chosen).deckStartSeconds : chosen.incomingCueMs / 1000;
        },
        resolveGainCurve: () => mixGainCurve(chosen),
        userVolume: input.muted ? 0 : input.userVolume,
        awaitFlow: () => !useStretch,
        onRampStart: (outgoing, incoming) => {
          const p = chosen;
          const louder = (el: HTMLMediaElement, id: string | undefined) => {
            if (!id) return;
            const s = deps.loudnessFor(id);
            graph.setNormalizationGain(el, s.gainDb, s.limitBoost);
          };
          louder(outgoing, current?.id);
          louder(incoming, target.id);
          const stops: ((completed: boolean) => void)[] = [];
          if (p) {
            rememberStartedMix(p);
            stops.push(graph.startMixEffects(outgoing, "outgoing", p, repeatReady));
            stops.push(graph.startMixEffects(incoming, "incoming", p, repeatReady));
            const stretch = useStretch ? graph.startStretch(outgoing, incoming, p) : null;
            // a completed mix leaves the incoming copy to glide back to its element's tempo and hand over
            if (stretch) stops.push((completed) => (completed && stretch.finish ? stretch.finish() : stretch.stop()));
          }
          return (completed) => {
            for (const stop of stops) stop(completed);
            graph.setNormalizationGain(outgoing, 0, false);
            if (!completed) graph.setNormalizationGain(incoming, 0, false);
          };
        },
      });
    },
  };
}
