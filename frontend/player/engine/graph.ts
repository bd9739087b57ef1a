// The web player's Web Audio graph: each element's chain of loudness, fade
// and user gains into the equalizer and limiter, and the mix's operations.
import { createMixRendering, type MixGraph } from "../mix/mixGraph";
import type { NormalizationState } from "../mix/settings";
import {
  EQ_FREQUENCIES,
  EqualizerSettings,
  NO_LOUDNESS,
  dbToGain,
  equalizerCurve,
  limiterSettings,
  loudnessGain,
  setEqualizer,
} from "./equalizer";

export const DIRECT_OUTPUT_KEY = "morvink:direct-output-until";
export const DIRECT_OUTPUT_MS = 7_200_000;

interface Chain {
  source: AudioNode;
  loudness: GainNode;
  fade: GainNode;
  user: GainNode;
  limiter: { headroom: GainNode; compressor: DynamicsCompressorNode } | null;
}

/** The mix operations are optional so that hand-made graphs may leave them out. */
export interface AudioGraph extends Partial<MixGraph> {
  ensureElement(el: HTMLMediaElement): boolean;
  isWired(el: HTMLMediaElement): boolean;
  releaseElement(el: HTMLMediaElement): void;
  setUserGain(el: HTMLMediaElement, gain: number): void;
  setNormalizationGain(el: HTMLMediaElement, gainDb: number, limitBoost?: boolean): void;
  getNormalizationGain(el: HTMLMediaElement): NormalizationState;
  resume(timeoutMs?: number): Promise<boolean>;
  isRunning(): boolean;
  getContextTime(): number;
  getState(): string;
  /** Calls back with the context's state whenever it changes (this context and any later one). */
  subscribeState(listener: (state: string) => void): () => void;
  setBypass(on: boolean): void;
  isBypassed(): boolean;
  reset(): void;
  setEqualizer(s: EqualizerSettings): void;
}

type AudioContextCtor = new () => AudioContext;

export function createHtmlAudioGraph(Ctor: AudioContextCtor | undefined, equalizer: EqualizerSettings): AudioGraph {
  let ctx: AudioContext | null = null;
  let bus: { preamp: GainNode; bands: BiquadFilterNode[] } | null = null;
  let chains = new Map<HTMLMediaElement, Chain>();
  const failed = new WeakSet<HTMLMediaElement>();
  const userGains = new WeakMap<HTMLMediaElement, number>();
  const loudness = new WeakMap<HTMLMediaElement, NormalizationState>();
  let bypass = !Ctor;
  let eq = equalizer;
  const stateListeners = new Set<(state: string) => void>();
  const mix = createMixRendering({
    context: () => ctx,
    chain: (el) => chains.get(el),
    setGain: (el, value) => {
      const ch = chains.get(el);
      if (ch) {
        ch.fade.gain.cancelScheduledValues(0);
        ch.fade.gain.value = 1;
      }
      setUserGain(el, value);
    },
  });
  const setUserGain = (el: HTMLMediaElement, gain: number) => {
    const g = Math.min(1, Math.max(0, gain));
    userGains.set(el, g);
    const ch = chains.get(el);
    if (ch) ch.user.gain.value = g;
    else el.volume = g;
  };

  const context = (): AudioContext | null => {
    if (!ctx && Ctor) {
      try {
        const c = new Ctor();
        ctx = c;
        c.addEventListener?.("statechange", () => {
          if (ctx === c) for (const l of [...stateListeners]) l(c.state);
        });
      } catch {
        bypass = true;
        return null;
      }
    }
    return ctx;
  };

  const applyEq = (at?: number) => {
    if (!bus || !ctx) return;
    const { preampDb, gains } = equalizerCurve(eq);
    const set = (p: AudioParam, v: number) => (at === undefined ? (p.value = v) : p.setTargetAtTime(v, at, 0.03));
    set(bus.preamp.gain, dbToGain(preampDb));
    bus.bands.forEach((b, i) => set(b.gain, gains[i]));
  };

  const loudnessOf = (el: HTMLMediaElement) => loudness.get(el) ?? NO_LOUDNESS;

  // The limiter goes in once, between the fade and user gains, the first
  // time a song is raised; afterwards it is made transparent, not removed.
  const applyLoudness = (c: AudioContext, ch: Chain, gainDb: number, limitBoost: boolean, glide: boolean) => {
    const target = loudnessGain(gainDb, limitBoost);
    if (glide) ch.loudness.gain.setTargetAtTime(target, c.currentTime, 0.02);
    else ch.loudness.gain.value = target;
    if (limitBoost && !ch.limiter) {
      const headroom = c.createGain();
      const compressor = c.createDynamicsCompressor();
      ch.fade.disconnect();
      ch.fade.connect(headroom);
      headroom.connect(compressor);
      compressor.connect(ch.user);
      ch.limiter = { headroom, compressor };
    }
    if (ch.limiter) {
      const l = limiterSettings(limitBoost);
      ch.limiter.headroom.gain.value = l.headroom;
      const k = ch.limiter.compressor;
      k.threshold.value = l.threshold;
      k.ratio.value = l.ratio;
      k.knee.value = l.knee;
      k.attack.value = l.attack;
      k.release.value = l.release;
    }
  };

  const output = (c: AudioContext): AudioNode => {
    if (!bus) {
      const preamp = c.createGain();
      const bands = EQ_FREQUENCIES.map((f, i) => {
        const b = c.createBiquadFilter();
        b.type = i === 0 ? "lowshelf" : i === EQ_FREQUENCIES.length - 1 ? "highshelf" : "peaking";
        b.frequency.value = f;
        b.Q.value = 1;
        return b;
      });
      let last: AudioNode = preamp;
      for (const b of bands) {
        last.connect(b);
        last = b;
      }
      last.connect(mix.destination(c));
      mix.setTail(last);
      bus = { preamp, bands };
      applyEq();
    }
    return bus.preamp;
  };

  return {
    ensureElement(el) {
      if (bypass || failed.has(el)) return false;
      if (chains.has(el)) return true;
      const c = context();
      if (!c) return false;
      try {
        const source = c.createMediaElementSource(el);
        const loudness = c.createGain();
        const fade = c.createGain();
        const user = c.createGain();
        source.connect(loudness);
        loudness.connect(fade);
        fade.connect(user);
        user.connect(output(c));
        user.gain.value = userGains.get(el) ?? 1;
        const chain: Chain = { source, loudness, fade, user, limiter: null };
        chains.set(el, chain);
        // The user gain now carries the level: a volume set while the element
        // played straight to the system would count twice.
        el.volume = 1;
        const l = loudnessOf(el);
        applyLoudness(c, chain, l.gainDb, l.limitBoost, false);
        return true;
      } catch {
        failed.add(el);
        return false;
      }
    },
    isWired: (el) => chains.has(el),
    releaseElement(el) {
      const ch = chains.get(el);
      if (!ch) return;
      try {
        ch.user.disconnect();
      } catch {
        // Already apart.
      }
      chains.delete(el);
      el.volume = userGains.get(el) ?? 1;
    },
    setUserGain,
    setGain: mix.setGain,
    cancelScheduled: mix.cancelScheduled,
    scheduleCrossfade: mix.scheduleCrossfade,
    setAutoMixOutput: mix.setAutoMixOutput,
    prepareStretch: mix.prepareStretch,
    prepareReference: mix.prepareReference,
    canStretch: mix.canStretch,
    startStretch: mix.startStretch,
    prepareMixEffects: mix.prepareMixEffects,
    startMixEffects: mix.startMixEffects,
    setNormalizationGain(el, gainDb, limitBoost = false) {
      loudness.set(el, { gainDb, limitBoost });
      const ch = chains.get(el);
      if (ch && ctx) applyLoudness(ctx, ch, gainDb, limitBoost, true);
    },
    getNormalizationGain: loudnessOf,
    async resume(timeoutMs = 400) {
      const c = context();
      if (!c) return false;
      if (c.state === "running") return true;
      await Promise.race([c.resume().catch(() => {}), new Promise((r) => setTimeout(r, timeoutMs))]);
      return (c.state as string) === "running";
    },
    isRunning: () => ctx?.state === "running",
    getContextTime: () => ctx?.currentTime ?? 0,
    getState: () => ctx?.state ?? "none",
    subscribeState(listener) {
      stateListeners.add(listener);
      return () => void stateListeners.delete(listener);
    },
    setBypass(on) {
      bypass = on || !Ctor;
    },
    isBypassed: () => bypass,
    reset() {
      for (const el of [...chains.keys()]) this.releaseElement(el);
      chains = new Map();
      bus = null;
      mix.reset();
      void ctx?.close().catch(() => {});
      ctx = null;
    },
    setEqualizer(s) {
      eq = s;
      applyEq(ctx?.currentTime);
    },
  };
}
