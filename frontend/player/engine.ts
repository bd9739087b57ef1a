// The web player's audio engine: hidden audio elements that follow the
// playback machine's context, routed through one Web Audio graph (loudness,
// fade and user gains, then the equalizer), with the output checks, the
// network watchdog, the fall-back to direct output, the media session and
// the playback telemetry. Everything runs on the page's main thread; every
// failure becomes a machine event. The platform pieces (elements, audio
// context, clock, timers, storage) come in through `EngineEnv`, so the rules
// run against hand fakes in tests.
import type { PlaybackEvent } from "./machine";
import type { PlaybackContext, Track } from "./context";
import { currentItemFromContext, isPodcast } from "./context";
import { createEndStallGuard, END_STALL_SAMPLE_MS } from "./endStall";
import { createEngineMix, type EngineMix } from "./mix/engineMix";
import { createMixRendering, type MixGraph } from "./mix/mixGraph";
import { normalizationState, type NormalizationLevel, type NormalizationState } from "./mix/settings";
import { createStore } from "../core/store";

// ---- equalizer and loudness ---------------------------------------------------------------

export const EQ_KEY = "morvink:equalizer:v1";
export const EQ_FREQUENCIES = [60, 150, 400, 1000, 2400, 15000] as const;
export const EQ_PRESETS: Record<string, number[]> = {
  flat: [0, 0, 0, 0, 0, 0],
  acoustic: [4.5, 4, 1.5, 2, 3.5, 3],
  bass_booster: [5.5, 4, 1.5, 0, 0, 0],
  bass_reducer: [-5.5, -4, -1.5, 0, 0, 0],
  classical: [4.5, 3.5, -1.5, -1.5, 2.5, 4],
  dance: [3.5, 6, 2, 0, 4.5, 2],
  deep: [5, 3, 1.5, 0, -1.5, -4.5],
  electronic: [4.5, 3.5, -2, 2, 1, 5],
  hip_hop: [5, 4, 1.5, -1, 1, 3],
  jazz: [4, 2.5, -1.5, -1.5, 2, 4],
  latin: [4.5, 2.5, -1.5, -1.5, -1.5, 4.5],
  loudness: [6, 3.5, 0, -2, 0, 4.5],
  lounge: [-3, -1.5, 4, 1.5, 0, -1.5],
  piano: [3, 2, 3, 3.5, 4.5, 3.5],
  pop: [-1.5, -1, 3, 4.5, 1.5, -1.5],
  rnb: [2.5, 7, 3, -2, 2.5, 3],
  rock: [5, 4, -0.5, -1, 1.5, 4.5],
  small_speakers: [5.5, 4, 2, 1, -1, -3],
  spoken_word: [-3.5, -0.5, 3.5, 4, 3.5, 0.5],
  treble_booster: [0, 0, 0, 2, 4.5, 5.5],
  treble_reducer: [0, 0, 0, -2, -4.5, -5.5],
  vocal_booster: [-1.5, -3, 3, 4.5, 3, 0],
};

export interface EqualizerSettings {
  enabled: boolean;
  preset: string;
  gains: number[];
}

export function sanitizeEqualizer(v: unknown): EqualizerSettings {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const gains =
    Array.isArray(o.gains) && o.gains.length === 6 && o.gains.every((g) => typeof g === "number" && Number.isFinite(g))
      ? (o.gains as number[]).map((g) => Math.round(Math.min(12, Math.max(-12, g)) * 10) / 10)
      : EQ_PRESETS.flat.slice();
  const preset = typeof o.preset === "string" && o.preset in EQ_PRESETS ? o.preset : o.preset === undefined ? "flat" : "custom";
  return { enabled: o.enabled === true, preset, gains };
}

/** The effective band gains and the preamp that keeps the largest boost from clipping. */
export function equalizerCurve(s: EqualizerSettings): { preampDb: number; gains: number[] } {
  const gains = s.enabled ? s.gains : EQ_PRESETS.flat;
  return { preampDb: -Math.max(0, ...gains) / 2, gains: gains.slice() };
}

// The page's equalizer setting, shared by the audio engine and the settings
// page. [main] Reading falls back to flat; a refused write keeps the setting
// for this page only.
let equalizerNow: EqualizerSettings | null = null;
const equalizerStore = createStore<EqualizerSettings | null>(null);

function equalizerStorage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export function getEqualizer(): EqualizerSettings {
  if (!equalizerNow) {
    let raw: unknown = null;
    try {
      raw = JSON.parse(equalizerStorage()?.getItem(EQ_KEY) ?? "null");
    } catch {
      // flat
    }
    equalizerNow = sanitizeEqualizer(raw);
  }
  return equalizerNow;
}

/** Sanitises, keeps and (unless `store` is false) stores the setting, then tells the listeners. */
export function setEqualizer(settings: unknown, store = true): EqualizerSettings {
  const s = sanitizeEqualizer(settings);
  equalizerNow = s;
  if (store) {
    try {
      equalizerStorage()?.setItem(EQ_KEY, JSON.stringify(s));
    } catch {
      // storage full or refused
    }
  }
  equalizerStore.set(s);
  return s;
}

export function subscribeEqualizer(listener: (s: EqualizerSettings) => void): () => void {
  const off = equalizerStore.subscribe(() => listener(getEqualizer()));
  return () => void off();
}

export function loudnessGain(gainDb: number, limitBoost = false): number {
  const g = Number.isFinite(gainDb) ? gainDb : 0;
  return 10 ** (Math.min(limitBoost ? 10 : 6, Math.max(-60, g)) / 20);
}

const dbToGain = (db: number) => 10 ** (db / 20);

/** The limiter that keeps a raised song from clipping; transparent when nothing is raised. */
export function limiterSettings(limitBoost: boolean) {
  return limitBoost
    ? { headroom: dbToGain(-1), threshold: -3, ratio: 20, knee: 0, attack: 0.005, release: 0.1 }
    : { headroom: 1, threshold: 0, ratio: 1, knee: 0, attack: 0.005, release: 0.1 };
}

const NO_LOUDNESS: NormalizationState = { gainDb: 0, limitBoost: false };

/**
 * The loudness correction of one song: its integrated loudness (the entry's
 * audio features, else the prepared analysis) against the stored level, in
 * content mode only, with Sing off and never for podcasts.
 */
export function songLoudness(track: Track | null, c: PlaybackContext, analysisLufs?: (id: Track["id"]) => number | null | undefined): NormalizationState {
  if (!track || c.contentMode !== "content" || c.mixer.status !== "disabled" || isPodcast(track)) return NO_LOUDNESS;
  const own = track.audioFeatures?.integratedLufs;
  const lufs = typeof own === "number" && Number.isFinite(own) ? own : analysisLufs?.(track.id);
  const level = (["loud", "quiet"].includes(c.normalization.level) ? c.normalization.level : "normal") as NormalizationLevel;
  return normalizationState(lufs, { enabled: c.normalization.enabled, level });
}

// ---- the audio graph --------------------------------------------------------------------------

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

// ---- output checks ---------------------------------------------------------------------------

export interface Clock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const realClock: Clock = {
  now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

/** Whether the context clock advances 0.02 s within 600 ms, sampled every 150 ms. */
export async function contextClockMoves(time: () => number, clock: Clock, windowMs = 600, stepMs = 150): Promise<boolean> {
  const start = time();
  for (let waited = 0; waited < windowMs; waited += stepMs) {
    await clock.sleep(stepMs);
    if (time() - start >= 0.02) return true;
  }
  return false;
}

export const PLAY_DEADLINE_MS = 8000;

export function playMediaWithDeadline(el: HTMLMediaElement, ms = PLAY_DEADLINE_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_r, reject) => {
    timer = setTimeout(() => reject(Object.assign(new Error("Media play timed out"), { name: "TimeoutError" })), ms);
  });
  return Promise.race([Promise.resolve(el.play()), deadline]).finally(() => clearTimeout(timer));
}

// ---- network watchdog -----------------------------------------------------------------------

export const WATCHDOG_SAMPLE_MS = 500;
export const WATCHDOG_STALL_MS = 7000;
export const WATCHDOG_RETRY_DELAYS = [0, 1000, 2000, 4000, 8000];

export interface WatchdogSample {
  paused: boolean;
  seeking: boolean;
  readyState: number;
  currentTime: number;
}

/**
 * Samples the primary element while the stream should be progressing. No
 * progress reports buffering; a stall of 7 s (or an error) schedules up to
 * five retries; after the fifth the watchdog gives up with "Network stalled".
 */
export function createNetworkWatchdog(opts: {
  sample(): WatchdogSample;
  send(e: PlaybackEvent): void;
  retry(attempt: number): void;
  online(): boolean;
  errorMessage(): string | undefined;
  now(): number;
}) {
  let last: { t: number; time: number } | null = null;
  let stalledSince: number | null = null;
  let buffering = false;
  let attempts = 0;
  let retryAt: number | null = null;
  let gaveUp = false;

  const setBuffering = (on: boolean) => {
    if (on === buffering) return;
    buffering = on;
    opts.send({ type: "AUDIO.BUFFERING", buffering: on });
  };

  const schedule = (t: number) => {
    if (retryAt !== null || gaveUp) return;
    if (attempts >= WATCHDOG_RETRY_DELAYS.length) {
      gaveUp = true;
      opts.send({ type: "AUDIO.ERROR", message: opts.errorMessage() ?? "Network stalled" });
      return;
    }
    retryAt = t + WATCHDOG_RETRY_DELAYS[attempts];
  };

  return {
    /** One sample; the engine calls it every 500 ms while the watchdog is active. */
    tick() {
      const t = opts.now();
      const s = opts.sample();
      const prev = last;
      last = { t, time: s.currentTime };
      const elapsed = prev ? (t - prev.t) / 1000 : 0;
      const advanced = prev ? s.currentTime - prev.time : 0;
      const progress =
        !!prev && !s.paused && !s.seeking && s.readyState >= 3 && advanced > 0 && advanced <= 2 * elapsed + 1;
      if (progress) {
        setBuffering(false);
        stalledSince = null;
        attempts = 0;
        retryAt = null;
        gaveUp = false;
        return;
      }
      if (!prev) return;
      setBuffering(true);
      if (!opts.online()) return;
      stalledSince ??= t;
      if (retryAt !== null && t >= retryAt) {
        retryAt = null;
        attempts++;
        opts.retry(attempts);
        stalledSince = t;
        return;
      }
      if (t - stalledSince >= WATCHDOG_STALL_MS) schedule(t);
    },
    /** Loading activity ("progress", "canplay", ...) postpones the stall. */
    activity() {
      if (stalledSince !== null) stalledSince = opts.now();
    },
    /** A network or unsupported-source error schedules a retry at once. */
    error() {
      stalledSince ??= opts.now();
      schedule(opts.now());
    },
    online() {
      attempts = 0;
      gaveUp = false;
      retryAt = opts.now();
    },
    reset() {
      last = null;
      stalledSince = null;
      attempts = 0;
      retryAt = null;
      gaveUp = false;
      setBuffering(false);
    },
    get attempts() {
      return attempts;
    },
  };
}

// ---- diagnostics and telemetry ------------------------------------------------------------------

export const DIAGNOSTICS_KEY = "morvink_playback_diagnostics_v1";
export const DIAGNOSTICS_LIMIT = 100;

export interface Diagnostic {
  timestamp: string;
  monotonicMs: number;
  event: string;
  visibility: "visible" | "hidden";
  desiredTransport: string;
  recoveryStatus: string;
  audio: { paused: boolean; ended: boolean; readyState: number; networkState: number; currentTime: number } | null;
  errorName?: string;
  [field: string]: unknown;
}

const isDiagnostic = (d: unknown): d is Diagnostic => {
  const x = d as Diagnostic;
  return (
    !!x &&
    typeof x.timestamp === "string" &&
    typeof x.monotonicMs === "number" &&
    typeof x.event === "string" &&
    (x.visibility === "visible" || x.visibility === "hidden") &&
    (x.audio === null || typeof x.audio === "object")
  );
};

export function appendDiagnostic(store: Storage | null, entry: Diagnostic): Diagnostic[] {
  let list: Diagnostic[] = [];
  try {
    const raw = JSON.parse(store?.getItem(DIAGNOSTICS_KEY) ?? "[]");
    if (Array.isArray(raw)) list = raw.filter(isDiagnostic);
  } catch {
    list = [];
  }
  const clean = { ...entry, ...(entry.errorName ? { errorName: entry.errorName.slice(0, 80) } : {}) };
  list = [...list, clean].filter(isDiagnostic).slice(-DIAGNOSTICS_LIMIT);
  try {
    store?.setItem(DIAGNOSTICS_KEY, JSON.stringify(list));
  } catch {
    // Diagnostics are best effort.
  }
  return list;
}

export const TELEMETRY_BUFFER = 200;
export const TELEMETRY_BATCH = 50;
export const TELEMETRY_DELAY_MS = 30_000;

export interface TelemetryEvent {
  type: string;
  trackId: unknown;
  source: string | null;
  state: string;
  message?: string;
  at: string;
  sinceLoadMs: number;
  detail?: Record<string, unknown>;
  [field: string]: unknown;
}

export function sourceKind(address: string | null | undefined): string | null {
  if (!address) return null;
  if (address.startsWith("blob:")) return "blob";
  if (address.startsWith("data:")) return "local";
  if (address.includes("/api/mp3/") || address.startsWith("/")) return "route";
  try {
    const u = new URL(address);
    if (u.protocol === "https:" && u.hostname.startsWith("dl.")) return "cdn";
  } catch {
    return "other";
  }
  return "other";
}

export function createPlaybackTelemetry(opts: {
  sessionId: string;
  deliver(body: string): boolean;
  schedule(fn: () => void, ms: number): void;
}) {
  let buffer: TelemetryEvent[] = [];
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    while (buffer.length) {
      const batch = buffer.slice(0, TELEMETRY_BATCH);
      const body = JSON.stringify({ platform: "web", sessionId: opts.sessionId, events: batch });
      if (!opts.deliver(body)) return;
      buffer = buffer.slice(batch.length);
    }
  };
  return {
    record(e: TelemetryEvent) {
      const message = e.message === undefined ? undefined : String(e.message).slice(0, 200);
      buffer.push({ ...e, ...(message === undefined ? {} : { message }) });
      if (buffer.length > TELEMETRY_BUFFER) buffer = buffer.slice(-TELEMETRY_BUFFER);
      if (!scheduled) {
        scheduled = true;
        opts.schedule(flush, TELEMETRY_DELAY_MS);
      }
    },
    flush,
    get size() {
      return buffer.length;
    },
  };
}

// ---- media session ------------------------------------------------------------------------------

export const PLACEHOLDER_COVER = "https://dl.morvink.app/icons/placeholders/song-cover.png";

export function mediaSessionFields(
  item: Track | null,
  texts: { unknownTrack: string; unknownArtist: string; album: string },
  title: string,
  artist: string,
  album: string,
  artwork: string,
) {
  return {
    title: title || texts.unknownTrack,
    artist: artist || texts.unknownArtist,
    album: album || texts.album,
    artwork: [{ src: artwork || PLACEHOLDER_COVER, sizes: "512x512" }],
    key: JSON.stringify([item?.id ?? null, title, artist, album, artwork]),
  };
}

// ---- the engine --------------------------------------------------------------------------------

export const SWITCH_WINDOW_MS = 1500;
export const SECONDARY_DRIFT_S = 0.25;
export const SECONDARY_SYNC_GAP_MS = 2000;

export interface EngineEnv {
  send(e: PlaybackEvent): void;
  createElement(): HTMLAudioElement;
  graph: AudioGraph;
  clock: Clock;
  storage: Storage | null;
  telemetry?: { record(e: TelemetryEvent): void };
  /** The availability check of a stream route, for the watchdog's fall-back to a direct address. */
  checkAvailability?(address: string): Promise<{ status: string; audioUrl?: string }>;
  online?(): boolean;
  visibility?(): "visible" | "hidden";
  /** The integrated loudness of a song from its prepared analysis, when the entry carries none. */
  analysisLufs?(id: Track["id"]): number | null | undefined;
  /** The address a crossfade's incoming entry plays from (the source resolver). */
  resolveTrack?(track: Track): Promise<string | null | undefined>;
}

export interface EngineView {
  state: string;
  context: PlaybackContext;
}

/**
 * Keeps the audio elements in step with the machine. `update` is called with
 * every machine snapshot; it is cheap when nothing the elements care about
 * has changed.
 */
export class PlaybackEngine {
  primary: HTMLAudioElement;
  spare: HTMLAudioElement;
  secondary: HTMLAudioElement;
  private view: EngineView | null = null;
  private source: string | null = null;
  private mixerSource: string | null = null;
  private switchedAt = -Infinity;
  private switching = false;
  private restoreSeek: number | null = null;
  private playToken = 0;
  private verifiedGeneration = -1;
  private recoveryHandled = 0;
  private startedAt: number | null = null;
  private watchdog: ReturnType<typeof createNetworkWatchdog>;
  private watchTimer: ReturnType<typeof setInterval> | null = null;
  private endStall: ReturnType<typeof createEndStallGuard>;
  private endStallTimer: ReturnType<typeof setInterval> | null = null;
  private endStallSource: string | null = null;
  private directAddress: string | null = null;
  private loudnessKeys = new WeakMap<HTMLMediaElement, string>();
  private secondarySyncedAt = -Infinity;
  private disposed = false;
  private mix: EngineMix;

  constructor(private env: EngineEnv) {
    this.primary = env.createElement();
    this.spare = env.createElement();
    this.secondary = env.createElement();
    this.bind(this.primary);
    this.bindSecondary();
    this.bind(this.spare);
    this.mix = createEngineMix({
      graph: env.graph,
      send: (e) => env.send(e),
      primary: () => this.primary,
      spare: () => this.spare,
      promote: (uri) => this.promote(uri),
      resolveTrack: env.resolveTrack,
    });
    this.watchdog = createNetworkWatchdog({
      sample: () => ({
        paused: this.primary.paused,
        seeking: this.primary.seeking,
        readyState: this.primary.readyState,
        currentTime: this.primary.currentTime,
      }),
      send: (e) => env.send(e),
      retry: (n) => void this.retry(n),
      online: () => env.online?.() ?? true,
      errorMessage: () => this.primary.error?.message || undefined,
      now: () => env.clock.now(),
    });
    this.endStall = createEndStallGuard({
      sample: () => ({
        paused: this.primary.paused,
        seeking: this.primary.seeking,
        currentTime: this.primary.currentTime,
        duration: this.primary.duration,
      }),
      ended: () => {
        this.record("source:end-stall");
        env.send({ type: "AUDIO.ENDED" });
      },
      now: () => env.clock.now(),
    });
  }

  private get ctx(): PlaybackContext | null {
    return this.view?.context ?? null;
  }

  private record(type: string, extra: Partial<TelemetryEvent> = {}) {
    const c = this.ctx;
    this.env.telemetry?.record({
      type,
      trackId: c ? (currentItemFromContext(c)?.id ?? null) : null,
      source: sourceKind(this.source),
      state: this.view?.state ?? "none",
      readyState: this.primary.readyState,
      networkState: this.primary.networkState,
      visibility: this.env.visibility?.() ?? "visible",
      online: this.env.online?.() ?? true,
      at: new Date().toISOString(),
      sinceLoadMs: Math.round(this.env.clock.now()),
      detail: { direct: this.env.graph.isBypassed(), wired: this.env.graph.isWired(this.primary), position: Math.round(this.primary.currentTime * 10) / 10 },
      ...extra,
    });
  }

  private bind(el: HTMLAudioElement) {
    const send = this.env.send;
    // after a crossfade's handoff the incoming element speaks for the entry
    const mine = () => el === (this.mix.uiSwitched() ? this.spare : this.primary) && !this.disposed;
    el.addEventListener("loadedmetadata", () => {
      if (!mine()) return;
      const d = el.duration;
      if (this.restoreSeek !== null && d > 1) el.currentTime = Math.min(this.restoreSeek, d - 1);
      this.restoreSeek = null;
      send({ type: "AUDIO.METADATA", duration: Number.isFinite(d) ? d : 0 });
      this.watchdog.activity();
    });
    el.addEventListener("timeupdate", () => {
      if (!mine() || this.restoreSeek !== null || el.seeking) return;
      send({ type: "AUDIO.TIME", position: el.currentTime });
      if (this.startedAt !== null && el.currentTime >= 1) {
        this.startedAt = null;
        this.record("start:ok");
      }
    });
    el.addEventListener("playing", () => {
      if (!mine() || el.paused) return;
      this.switching = false;
      if (this.startedAt !== null && this.env.clock.now() - this.startedAt > 4000) this.record("start:slow");
      send({ type: "AUDIO.PLAYING" });
    });
    el.addEventListener("ended", () => mine() && send({ type: "AUDIO.ENDED" }));
    el.addEventListener("error", () => {
      if (!mine()) return;
      const err = el.error;
      if (this.source?.startsWith("blob:") && this.ctx) {
        // A preloaded copy that fails plays on from the stream route.
        const item = currentItemFromContext(this.ctx);
        if (item?.downloadLink) {
          this.record("source:fallback", { detail: { from: "blob" } });
          this.load(item.downloadLink, el.currentTime);
          void this.playPrimary();
          return;
        }
      }
      const network = err?.code === 2 || err?.code === 4;
      if (network && this.watchdogActive()) return this.watchdog.error();
      send({ type: "AUDIO.ERROR", message: err?.message || "Media element error" });
    });
    el.addEventListener("pause", () => {
      if (!mine() || el.ended || el.readyState === 0) return;
      if (this.ctx?.desiredTransport !== "playing" || this.switching) return;
      if (this.env.clock.now() - this.switchedAt < SWITCH_WINDOW_MS) return;
      send({ type: "AUDIO.INTERRUPTED" });
    });
    for (const ev of ["progress", "loadeddata", "canplay", "seeking"]) el.addEventListener(ev, () => mine() && this.watchdog.activity());
  }

  // A seek set before the vocal had loaded may be lost: once it plays, it is pulled into step again.
  private bindSecondary() {
    const el = this.secondary;
    for (const ev of ["loadedmetadata", "canplay", "playing"]) el.addEventListener(ev, () => el === this.secondary && this.syncSecondary());
  }

  private load(address: string, at = 0) {
    this.switchedAt = this.env.clock.now();
    this.switching = true;
    this.source = address;
    this.restoreSeek = at > 0 ? at : null;
    this.primary.src = address;
    this.primary.load?.();
  }

  private watchdogActive(): boolean {
    const c = this.ctx;
    return (
      !!c &&
      this.view!.state === "playing" &&
      c.contentMode === "content" &&
      c.desiredTransport === "playing" &&
      !c.crossfade &&
      !!this.source &&
      !this.source.startsWith("blob:") &&
      !this.source.startsWith("data:")
    );
  }

  private async retry(attempt: number) {
    const c = this.ctx;
    if (!c || !this.source) return;
    if (attempt === 1 && this.env.checkAvailability && this.source.includes("/api/")) {
      const a = await this.env.checkAvailability(this.source);
      if (a.status === "available" && a.audioUrl) {
        this.directAddress = a.audioUrl;
        this.record("source:fallback", { detail: { reason: "route-to-cdn" } });
      }
    }
    this.record("watchdog:retry", { detail: { attempt } });
    this.load(this.directAddress ?? this.source, this.primary.currentTime || c.position);
    void this.playPrimary();
  }

  private gain(): number {
    const c = this.ctx!;
    return c.muted ? 0 : c.volume;
  }

  /** Follows one machine snapshot. */
  update(view: EngineView) {
    if (this.disposed) return;
    const prev = this.view;
    this.view = view;
    const c = view.context;
    this.mix.follow(view.state, c);

    // Sources.
    if (c.resolvedPrimarySource !== this.source || (!prev && c.resolvedPrimarySource)) {
      if (!c.crossfade) {
        const wanted = c.resolvedPrimarySource;
        const firstLoad = this.source === null && !prev?.context.resolvedPrimarySource;
        if (!wanted) {
          this.source = null;
          this.primary.removeAttribute("src");
          this.primary.load?.();
        } else if (!firstLoad || c.desiredTransport === "playing") {
          this.load(this.directAddress && wanted === this.source ? this.directAddress : wanted, c.position);
          this.startedAt = this.env.clock.now();
        }
      }
    }
    if (c.resolvedMixerSource !== this.mixerSource) {
      this.mixerSource = c.resolvedMixerSource;
      if (this.mixerSource) this.secondary.src = this.mixerSource;
      else {
        // (a removed address alone leaves the element its loaded vocal)
        this.secondary.pause();
        this.secondary.removeAttribute("src");
        this.secondary.load?.();
      }
    }

    // Loudness: the current song on the primary; during a crossfade also the incoming one on the spare.
    this.applyLoudness(this.primary, currentItemFromContext(c), c);
    if (c.crossfade) {
      const s = c.crossfade;
      this.applyLoudness(this.spare, (s.incomingPlaylist ?? c.playlist)?.tracks[s.targetIndex] ?? null, c);
    }

    // Volume.
    if (this.mix.crossfading()) this.mix.setUserVolume(this.gain());
    else this.env.graph.setUserGain(this.primary, this.gain());
    this.env.graph.setUserGain(this.secondary, c.muted ? 0 : c.mixer.secondaryVolume);

    // Position: a context position far from the element's is a seek.
    const mixing = !!c.crossfade || this.mix.crossfading();
    if (prev && !mixing && c.position !== prev.context.position && Math.abs(c.position - this.primary.currentTime) > 0.75 && this.source)
      this.primary.currentTime = c.position;
    this.syncSecondary();

    // Transport.
    if (c.desiredTransport === "paused") {
      this.playToken++;
      this.mix.pause();
      for (const el of [this.primary, this.spare, this.secondary]) if (!el.paused) el.pause();
    } else if (view.state === "interrupted") {
      this.spare.pause();
      this.secondary.pause();
      this.recover();
    } else if (view.state === "playing") {
      if (!this.source && c.resolvedPrimarySource) this.load(c.resolvedPrimarySource, c.position);
      if (this.primary.paused) void this.playPrimary();
    }
    this.follow();
  }

  /** The Sing vocal follows the song: pulled to its time when they drift more than 0.25 s apart. */
  private syncSecondary() {
    const el = this.secondary;
    if (!this.mixerSource || el.seeking || this.primary.seeking) return;
    if (Math.abs(el.currentTime - this.primary.currentTime) <= SECONDARY_DRIFT_S) return;
    // Each pull of a playing element is a short gap in the vocal: a pipeline
    // that keeps reporting a drift is pulled at most every 2 s, not on every report.
    const now = this.env.clock.now();
    if (!el.paused && now - this.secondarySyncedAt < SECONDARY_SYNC_GAP_MS) return;
    this.secondarySyncedAt = now;
    el.currentTime = this.primary.currentTime;
  }

  private applyLoudness(el: HTMLAudioElement, track: Track | null, c: PlaybackContext) {
    const l = songLoudness(track, c, this.env.analysisLufs);
    const key = `${l.gainDb}:${l.limitBoost}`;
    if (this.loudnessKeys.get(el) === key) return;
    this.loudnessKeys.set(el, key);
    this.env.graph.setNormalizationGain(el, l.gainDb, l.limitBoost);
  }

  private follow() {
    const active = this.watchdogActive();
    if (active && !this.watchTimer) this.watchTimer = setInterval(() => this.watchdog.tick(), WATCHDOG_SAMPLE_MS);
    if (!active && this.watchTimer) {
      clearInterval(this.watchTimer);
      this.watchTimer = null;
      this.watchdog.reset();
    }
    const local = this.playingLocalCopy() ? this.source : null;
    if (local !== this.endStallSource) this.endStall.reset();
    this.endStallSource = local;
    if (local && !this.endStallTimer)
      this.endStallTimer = setInterval(() => this.endStall.tick(), END_STALL_SAMPLE_MS);
    if (!local && this.endStallTimer) {
      clearInterval(this.endStallTimer);
      this.endStallTimer = null;
    }
  }

  /** A local copy (what the network watchdog leaves alone) should be playing. */
  private playingLocalCopy(): boolean {
    const c = this.ctx;
    return (
      !!c &&
      this.view!.state === "playing" &&
      c.desiredTransport === "playing" &&
      !c.crossfade &&
      !!this.source &&
      (this.source.startsWith("blob:") || this.source.startsWith("data:"))
    );
  }

  /** Plays the primary (and the Sing vocal) after checking the graph. */
  async playPrimary(): Promise<void> {
    const token = ++this.playToken;
    const c = this.ctx;
    if (!c) return;
    const graph = this.env.graph;
    const wired = graph.ensureElement(this.primary);
    if (this.mixerSource) graph.ensureElement(this.secondary);
    const running = await graph.resume(wired ? 1500 : 400);
    if (token !== this.playToken) return;
    const generation = c.audioOutput.generation;
    if (wired && !running) {
      this.env.send({ type: "AUDIO.OUTPUT_FAILED", generation });
      this.env.send({ type: "AUDIO.PLAY_REJECTED", message: "audio_context_not_running" });
      return;
    }
    graph.setUserGain(this.primary, this.gain());
    if (wired && c.audioOutput.status !== "healthy" && this.verifiedGeneration !== generation) {
      this.verifiedGeneration = generation;
      void contextClockMoves(() => graph.getContextTime(), this.env.clock).then((moves) => {
        if (moves) return this.env.send({ type: "AUDIO.OUTPUT_VERIFIED", generation });
        this.env.send({ type: "AUDIO.OUTPUT_FAILED", generation });
        this.env.send({ type: "AUDIO.PLAY_REJECTED", message: "audio_context_clock_frozen" });
      });
    }
    try {
      if (this.primary.error && this.source) this.load(this.source, c.position);
      await playMediaWithDeadline(this.primary);
    } catch (e) {
      if (token !== this.playToken) return;
      const name = (e as { name?: string })?.name;
      if (name === "AbortError") return;
      if (this.watchdogActive() && (this.primary.error?.code === 2 || this.primary.error?.code === 4)) return;
      if (name === "TimeoutError" && wired && this.primary.readyState > 0)
        this.env.send({ type: "AUDIO.OUTPUT_FAILED", generation });
      this.env.send({ type: "AUDIO.PLAY_REJECTED", message: (e as Error)?.message || "Playback failed" });
      return;
    }
    // a pause or a newer play while this one was starting: the vocal stays still
    if (token !== this.playToken || this.ctx?.desiredTransport !== "playing") return;
    if (this.mixerSource) {
      // The vocal starts where the song is.
      if (this.secondary.paused) this.secondary.currentTime = this.primary.currentTime;
      this.secondary.play().catch(() => this.env.send({ type: "DISABLE_MIXER" }));
    }
  }

  private recover() {
    const c = this.ctx!;
    const r = c.recovery;
    if (r.status !== "requested" || r.requestId === this.recoveryHandled || c.desiredTransport !== "playing" || c.crossfade) return;
    const id = r.requestId;
    this.recoveryHandled = id;
    this.env.send({ type: "AUDIO.RECOVERY_STARTED", requestId: id });
    void (async () => {
      if (this.primary.ended) return this.env.send({ type: "AUDIO.ENDED" });
      const running = await this.env.graph.resume(1500);
      let ok = running || !this.env.graph.isWired(this.primary);
      try {
        await playMediaWithDeadline(this.primary);
      } catch {
        ok = false;
      }
      if (this.ctx?.recovery.requestId !== id) return this.env.send({ type: "AUDIO.RECOVERY_CANCELLED", requestId: id });
      if (ok) {
        this.env.send({ type: "AUDIO.OUTPUT_VERIFIED", generation: this.ctx.audioOutput.generation });
        this.env.send({ type: "AUDIO.RECOVERY_SUCCEEDED", requestId: id });
      } else this.env.send({ type: "AUDIO.RECOVERY_NEEDS_GESTURE", requestId: id });
    })();
  }

  /**
   * A user gesture while the output must be rebuilt: abandon the graph, play
   * straight to the system from the same position and remember that for
   * two hours.
   */
  gesture() {
    const c = this.ctx;
    if (!c || c.audioOutput.status !== "rebuild-required" || c.crossfade) return;
    const at = this.primary.currentTime || c.position;
    this.env.send({ type: "AUDIO.OUTPUT_REBUILT" });
    this.env.send({ type: "AUDIO.OUTPUT_DIRECT" });
    this.record("output:direct");
    for (const el of [this.primary, this.spare, this.secondary]) {
      el.pause();
      el.removeAttribute("src");
    }
    this.env.graph.reset();
    this.env.graph.setBypass(true);
    try {
      this.env.storage?.setItem(DIRECT_OUTPUT_KEY, String(Date.now() + DIRECT_OUTPUT_MS));
    } catch {
      // The memory is best effort.
    }
    this.primary = this.env.createElement();
    this.spare = this.env.createElement();
    this.secondary = this.env.createElement();
    this.bind(this.primary);
    this.bindSecondary();
    this.bind(this.spare);
    this.source = null;
    this.mixerSource = null;
    if (c.resolvedPrimarySource) {
      this.load(c.resolvedPrimarySource, at);
      if (c.desiredTransport === "playing") void this.playPrimary();
    }
  }

  /** Moves the primary at once (a seek from the media session, ahead of the machine's answer). */
  seekTo(seconds: number) {
    if (this.source && Number.isFinite(seconds)) this.primary.currentTime = seconds;
  }

  /** A crossfade finished: its incoming element, holding `uri`, becomes the primary. */
  private promote(uri: string) {
    [this.primary, this.spare] = [this.spare, this.primary];
    this.source = uri;
    this.restoreSeek = null;
    this.startedAt = null;
    this.switching = false;
    this.switchedAt = this.env.clock.now();
  }

  /** The page is hidden: the latest position reaches the machine. */
  hidden() {
    if (this.view?.state === "playing" && !this.ctx?.crossfade) this.env.send({ type: "AUDIO.TIME", position: this.primary.currentTime });
  }

  dispose() {
    this.disposed = true;
    this.mix.dispose();
    if (this.watchTimer) clearInterval(this.watchTimer);
    if (this.endStallTimer) clearInterval(this.endStallTimer);
    for (const el of [this.primary, this.spare, this.secondary]) {
      el.pause();
      el.removeAttribute("src");
      el.remove?.();
    }
  }
}

/** Whether the page should start without the graph (it died less than two hours ago). */
export function startsInDirectOutput(store: Storage | null, now = Date.now()): boolean {
  try {
    return Number(store?.getItem(DIRECT_OUTPUT_KEY)) > now;
  } catch {
    return false;
  }
}
