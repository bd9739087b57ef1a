// The audio engine's part in crossfades and automatic mixes: it follows the
// machine's context, keeps the automatic-mix output bus and the repeat
// module in step with the mode, prepares the stretch window of a prepared
// plan's incoming song, starts a pending crossfade session through the
// session runner and the crossfade controller, and cancels a crossfade the
// machine no longer holds or a pause interrupts before its half-way point.
// [main] Failures reach the machine as AUDIO.CROSSFADE_ABORTED; nothing
// here throws.
import { crossfadeOf, currentItemFromContext, isPodcast, type PlaybackContext, type Track } from "../context";
import type { AudioGraph } from "../engine/graph";
import type { PlaybackEvent } from "../machine";
import { createHtmlCrossfadeController, type CrossfadeEvent, type GainBus } from "./controller";
import type { MixGraph } from "./mixGraph";
import { playbackMixOptions, preparedTrackAnalysis } from "./planner";
import { createMixSessionRunner, type MixSessionEntry, type MixSessionGraph } from "./session";
import { effectiveCrossfadeDuration, entryDuration } from "./sessionRules";
import { normalizationState, sanitizeNormalizationSettings } from "./settings";
import { planNeedsStretch } from "./timing";

/** What the mix needs of the engine's graph: its basic operations, the mix ones when it has them. */
export type EngineMixGraph = Pick<
  AudioGraph,
  "ensureElement" | "setUserGain" | "setNormalizationGain" | "resume" | "isRunning" | "getContextTime"
> &
  Partial<MixGraph>;

export interface EngineMixHost {
  graph: EngineMixGraph;
  send(e: PlaybackEvent): void;
  primary(): HTMLMediaElement;
  spare(): HTMLMediaElement;
  /** The incoming element (now holding `uri`) becomes the primary. */
  promote(uri: string): void;
  /** The address a queue entry plays from. */
  resolveTrack?(track: Track): Promise<string | null | undefined>;
}

export interface EngineMix {
  follow(state: string, c: PlaybackContext): void;
  /** The transport was paused: a crossfade before half way is cancelled, one past it completes. */
  pause(): void;
  crossfading(): boolean;
  /** After the handoff the incoming element reports to the machine. */
  uiSwitched(): boolean;
  setUserVolume(v: number): void;
  dispose(): void;
}

const entryOf = (t: Track | null | undefined, isAd = false): MixSessionEntry | null =>
  t ? { id: String(t.id), isAd: isAd || t.type === "ad", downloadLink: t.downloadLink ?? null } : null;

/** Automatic mix sounds through its output bus only for plain songs in content mode without Sing. */
export function autoMixOutputWanted(c: PlaybackContext): boolean {
  const item = currentItemFromContext(c);
  return (
    c.autoMix.enabled && c.contentMode === "content" && c.mixer.status === "disabled" && !!item && !isPodcast(item)
  );
}

/** The outgoing song's reference spans its mix with room for a plan made again later. */
const REFERENCE_BEFORE_SECONDS = 8;
const REFERENCE_AFTER_SECONDS = 40;
const REFERENCE_MAX_SECONDS = 120;

export function createEngineMix(host: EngineMixHost): EngineMix {
  const { graph } = host;
  let ctx: PlaybackContext | null = null;
  let incomingUri = "";
  let target: Track | null = null;
  let sessionOpen = false;
  let outputOn: boolean | null = null;
  let preparedFor = "";

  const resolve = async (t: Track) => (await host.resolveTrack?.(t)) || t.downloadLink || null;

  // the machine's ids may be numbers; the controller and the planner speak text
  const send = (e: CrossfadeEvent) => {
    const s = ctx && crossfadeOf(ctx);
    if (e.type === "AUDIO.CROSSFADE_READY" && s && e.targetTrackId === String(s.targetTrackId))
      return host.send({ ...e, targetTrackId: s.targetTrackId ?? undefined });
    host.send(e as PlaybackEvent);
  };

  const scheduled = graph.scheduleCrossfade && graph.setGain && graph.cancelScheduled;
  const gainBus: GainBus = scheduled
    ? {
        setGain: (el, v) => graph.setGain!(el, v),
        setUserGain: (el, v) => graph.setUserGain(el, v),
        cancelScheduled: (el) => graph.cancelScheduled!(el),
        getContextTime: () => graph.getContextTime(),
        scheduleCrossfade: (o, i, v, s, curve) => graph.scheduleCrossfade!(o, i, v, s, curve),
      }
    : { setGain: (el, v) => graph.setUserGain(el, v) };

  const controller = createHtmlCrossfadeController(host.primary, host.spare, send, {
    gainBus,
    prepareIncoming: (uri) => {
      incomingUri = uri;
      return host.spare();
    },
    onPromote: () => {
      sessionOpen = false;
      host.promote(incomingUri);
    },
  });

  const sessionGraph: MixSessionGraph = {
    resume: () => graph.resume(1500),
    ensureElement: (el) => graph.ensureElement(el),
    canStretch: (p) => graph.canStretch?.(p) ?? !planNeedsStretch(p),
    startStretch: (o, i, p) => graph.startStretch?.(o, i, p) ?? null,
    prepareMixEffects: () => graph.prepareMixEffects?.() ?? Promise.resolve(false),
    startMixEffects: (el, side, p, ready) => graph.startMixEffects?.(el, side, p, ready) ?? (() => {}),
    setNormalizationGain: (el, db, boost) => graph.setNormalizationGain(el, db, boost),
  };

  const runner = createMixSessionRunner({
    graph: sessionGraph,
    controller,
    send,
    resolve: () => (target ? resolve(target) : Promise.resolve(null)),
    getPrimary: host.primary,
    getSecondary: host.spare,
    loudnessFor: (id) => {
      const c = ctx;
      const list = (c && crossfadeOf(c))?.incomingPlaylist ?? c?.playlist;
      const entry = [...(c?.playlist?.tracks ?? []), ...(list?.tracks ?? [])].find((t) => String(t.id) === id);
      const lufs = entry?.audioFeatures?.integratedLufs ?? preparedTrackAnalysis(id)?.features.integratedLufs;
      return normalizationState(
        typeof lufs === "number" ? lufs : null,
        sanitizeNormalizationSettings(c?.normalization),
      );
    },
  });

  const close = () => {
    sessionOpen = false;
    controller.cancelCrossfade({ restorePrimaryVolume: true });
    runner.reset();
  };

  return {
    follow(state, c) {
      ctx = c;
      const s = crossfadeOf(c);
      if (!s && sessionOpen) close();

      const wanted = autoMixOutputWanted(c);
      if (graph.isRunning() && wanted !== outputOn) {
        outputOn = wanted;
        graph.setAutoMixOutput?.(wanted);
        if (wanted) void graph.prepareMixEffects?.();
      }

      const plan = c.autoMixPlan;
      if (plan && graph.prepareStretch && graph.isRunning() && plan.toTrackId !== preparedFor) {
        preparedFor = plan.toTrackId;
        const find = (id: string) => c.playlist?.tracks.find((x) => String(x.id) === id);
        const incoming = find(plan.toTrackId);
        const outgoing = find(plan.fromTrackId);
        void (async () => {
          const address = incoming ? await resolve(incoming).catch(() => null) : null;
          if (address) await graph.prepareStretch!(plan.toTrackId, address).catch(() => false);
          // the outgoing song's sound around its mix: the stretch locates that element's sound in it
          const from =
            outgoing && graph.prepareReference && planNeedsStretch(plan)
              ? await resolve(outgoing).catch(() => null)
              : null;
          const cue = plan.outgoingCueMs / 1000 - REFERENCE_BEFORE_SECONDS;
          const seconds = Math.min(REFERENCE_MAX_SECONDS, plan.durationSeconds + REFERENCE_AFTER_SECONDS);
          if (from) await graph.prepareReference!(plan.fromTrackId, from, Math.max(0, cue), seconds).catch(() => false);
        })();
      }

      if (s?.status !== "pending" || state !== "playing" || c.desiredTransport !== "playing") return;
      const list = s.incomingPlaylist ?? c.playlist;
      const next = list?.tracks[s.targetIndex] ?? null;
      target = next;
      sessionOpen = true;
      const effective = effectiveCrossfadeDuration(entryDuration(c), c.crossfadeDuration);
      void runner.start({
        session: { ...s, targetTrackId: s.targetTrackId === null ? null : String(s.targetTrackId) },
        current: entryOf(currentItemFromContext(c), c.contentMode === "ad"),
        target: entryOf(next),
        automix: c.autoMix.enabled,
        options: playbackMixOptions(c, effective),
        incomingStartPercent: c.crossfadeIncomingStartPercent,
        userVolume: c.volume,
        muted: c.muted,
      });
    },
    pause() {
      if (!sessionOpen && !controller.isCrossfading()) return;
      const switched = controller.hasUiSwitched();
      close();
      if (!switched) host.send({ type: "AUDIO.CROSSFADE_CANCELLED" });
    },
    crossfading: () => controller.isCrossfading(),
    uiSwitched: () => controller.hasUiSwitched(),
    setUserVolume: (v) => controller.setUserVolume(v),
    dispose() {
      sessionOpen = false;
      controller.dispose();
    },
  };
}
