// The web player's equalizer setting (shared with the settings page) and the
// loudness rules: a song's gain, the limiter and the equalizer's curve.
import type { PlaybackContext, Track } from "../context";
import { isPodcast } from "../context";
import { normalizationState, type NormalizationLevel, type NormalizationState } from "../mix/settings";
import { createStore } from "../../core/store";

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
  const preset =
    typeof o.preset === "string" && o.preset in EQ_PRESETS ? o.preset : o.preset === undefined ? "flat" : "custom";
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

export const dbToGain = (db: number) => 10 ** (db / 20);

/** The limiter that keeps a raised song from clipping; transparent when nothing is raised. */
export function limiterSettings(limitBoost: boolean) {
  return limitBoost
    ? { headroom: dbToGain(-1), threshold: -3, ratio: 20, knee: 0, attack: 0.005, release: 0.1 }
    : { headroom: 1, threshold: 0, ratio: 1, knee: 0, attack: 0.005, release: 0.1 };
}

export const NO_LOUDNESS: NormalizationState = { gainDb: 0, limitBoost: false };

/**
 * The loudness correction of one song: its integrated loudness (the entry's
 * audio features, else the prepared analysis) against the stored level, in
 * content mode only, with Sing off and never for podcasts.
 */
export function songLoudness(
  track: Track | null,
  c: PlaybackContext,
  analysisLufs?: (id: Track["id"]) => number | null | undefined,
): NormalizationState {
  if (!track || c.contentMode !== "content" || c.mixer.status !== "disabled" || isPodcast(track)) return NO_LOUDNESS;
  const own = track.audioFeatures?.integratedLufs;
  const lufs = typeof own === "number" && Number.isFinite(own) ? own : analysisLufs?.(track.id);
  const level = (
    ["loud", "quiet"].includes(c.normalization.level) ? c.normalization.level : "normal"
  ) as NormalizationLevel;
  return normalizationState(lufs, { enabled: c.normalization.enabled, level });
}
