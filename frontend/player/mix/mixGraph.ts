// The audio graph's crossfade and automatic-mix operations: scheduled fade
// curves on each element's fade gain, the automatic-mix output bus after
// the equalizer, the stretch of the incoming song and the live effects of a
// plan. The graph hands in access to its context and its element chains;
// everything here lives as long as that context. [main]
import { buildEqualPowerGainCurves, DEFAULT_CURVE_STEPS } from "./curves";
import { connectLiveMixEffects, createAutoMixOutputBus, type AutoMixOutputBus, type MixSide } from "./effects";
import type { GainCurve, MixPlan } from "./planner";
import { MixStretcher } from "./stretch";
import { planNeedsStretch } from "./timing";
import { audioScriptUrl, WORKLET_FILES } from "./worklets";

/** One element's path through the graph: source → loudness → fade → user gain. */
export interface MixChain {
  source: AudioNode;
  loudness: GainNode;
  fade: GainNode;
  user: GainNode;
}

export interface MixGraphAccess {
  /** The graph's context, when one exists. */
  context(): AudioContext | null;
  chain(element: HTMLMediaElement): MixChain | undefined;
  /** Fade gain 1 and the given user gain. */
  setGain(element: HTMLMediaElement, value: number): void;
}

export interface MixGraph {
  setGain(element: HTMLMediaElement, value: number): void;
  cancelScheduled(element: HTMLMediaElement): void;
  scheduleCrossfade(
    outgoing: HTMLMediaElement,
    incoming: HTMLMediaElement,
    volume: number,
    seconds: number,
    curve: GainCurve,
  ): boolean;
  setAutoMixOutput(on: boolean): void;
  prepareStretch(trackId: string, address: string): Promise<boolean>;
  prepareReference(trackId: string, address: string, fromSeconds: number, seconds: number): Promise<boolean>;
  canStretch(plan: MixPlan): boolean;
  startStretch(
    outgoing: HTMLMediaElement,
    incoming: HTMLMediaElement,
    plan: MixPlan,
  ): { stop(): void; finish?(): void } | null;
  prepareMixEffects(): Promise<boolean>;
  startMixEffects(element: HTMLMediaElement, side: MixSide, plan: MixPlan, repeatReady: boolean): () => void;
}

export interface MixRendering extends MixGraph {
  /** Where the equalizer's last band connects: the output bus once it was ever enabled. */
  destination(ctx: AudioContext): AudioNode;
  /** Tells the rendering which node currently feeds `destination`. */
  setTail(node: AudioNode | null): void;
  /** The context was closed: everything built on it is dropped. */
  reset(): void;
}

const MIN_SCHEDULE_SECONDS = 0.05;

export function createMixRendering(access: MixGraphAccess): MixRendering {
  let bus: AutoMixOutputBus | null = null;
  let tail: AudioNode | null = null;
  let stretcher: MixStretcher | null = null;
  let repeatModule: Promise<boolean> | null = null;

  const stretcherFor = (ctx: AudioContext) => (stretcher ??= new MixStretcher(ctx));

  return {
    setGain: (el, value) => access.setGain(el, value),
    cancelScheduled(el) {
      const ch = access.chain(el);
      const ctx = access.context();
      if (!ch || !ctx) return;
      ch.fade.gain.cancelScheduledValues(0);
      ch.fade.gain.value = 1;
    },
    scheduleCrossfade(outgoing, incoming, volume, seconds, curve) {
      const out = access.chain(outgoing);
      const inc = access.chain(incoming);
      const ctx = access.context();
      const curves = buildEqualPowerGainCurves(1, DEFAULT_CURVE_STEPS, curve);
      const atStart = () => {
        access.setGain(outgoing, curves.outgoing[0] * volume);
        access.setGain(incoming, curves.incoming[0] * volume);
      };
      if (!out || !inc || !ctx) {
        atStart();
        return false;
      }
      try {
        out.user.gain.value = volume;
        inc.user.gain.value = volume;
        const at = ctx.currentTime;
        const span = Math.max(MIN_SCHEDULE_SECONDS, seconds);
        for (const [ch, values] of [
          [out, curves.outgoing],
          [inc, curves.incoming],
        ] as const) {
          ch.fade.gain.cancelScheduledValues(0);
          ch.fade.gain.setValueCurveAtTime(values, at, span);
        }
        outgoing.volume = 1;
        incoming.volume = 1;
        return true;
      } catch {
        for (const ch of [out, inc]) ch.fade.gain.cancelScheduledValues(0);
        atStart();
        return false;
      }
    },
    setAutoMixOutput(on) {
      const ctx = access.context();
      if (!ctx || (!on && !bus)) return;
      if (!bus) {
        bus = createAutoMixOutputBus(ctx);
        if (tail) {
          tail.disconnect();
          tail.connect(bus.input);
        }
      }
      bus.setEnabled(on);
    },
    destination: (ctx) => bus?.input ?? ctx.destination,
    setTail(node) {
      tail = node;
    },
    async prepareStretch(trackId, address) {
      const ctx = access.context();
      return ctx ? stretcherFor(ctx).prepareStretch(trackId, address) : false;
    },
    async prepareReference(trackId, address, fromSeconds, seconds) {
      const ctx = access.context();
      return ctx ? stretcherFor(ctx).prepareReference(trackId, address, fromSeconds, seconds) : false;
    },
    canStretch(plan) {
      if (!planNeedsStretch(plan)) return true;
      const ctx = access.context();
      return !!ctx && stretcherFor(ctx).canStretch(plan);
    },
    startStretch(outgoing, incoming, plan) {
      const ctx = access.context();
      const ch = access.chain(incoming);
      if (!ctx || !ch) return null;
      // (a chain is an element path: its source feeds its loudness gain)
      return stretcherFor(ctx).startStretch(outgoing, incoming, plan, ch, access.chain(outgoing));
    },
    prepareMixEffects() {
      const ctx = access.context();
      if (!ctx?.audioWorklet) return Promise.resolve(false);
      repeatModule ??= ctx.audioWorklet.addModule(audioScriptUrl(WORKLET_FILES.repeat)).then(
        () => true,
        () => ((repeatModule = null), false),
      );
      return repeatModule;
    },
    startMixEffects(el, side, plan, repeatReady) {
      const ctx = access.context();
      const ch = access.chain(el);
      if (!ctx || !ch) return () => {};
      return connectLiveMixEffects(ctx, side, plan, { input: ch.loudness, output: ch.fade }, repeatReady);
    },
    reset() {
      bus?.dispose();
      bus = null;
      tail = null;
      stretcher = null;
      repeatModule = null;
    },
  };
}
