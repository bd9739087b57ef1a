// The stored transition settings of the web player (crossfade, automatic
// mix, loudness normalization, autoplay) in local storage, their
// sanitising, and the loudness gain they imply. Reading never throws: an
// unreadable or invalid stored value falls back to its defaults field by
// field. [main]

export interface CrossfadeSettings {
  enabled: boolean;
  duration: number;
  outgoingStartPercent: number;
  incomingStartPercent: number;
  crossfadeOnNextPrev: boolean;
  crossfadeOnSelect: boolean;
}

export interface AutoMixSettings {
  enabled: boolean;
  mixOnNextPrev: boolean;
  mixOnSelect: boolean;
}

export type NormalizationLevel = "loud" | "normal" | "quiet";

export interface NormalizationSettings {
  enabled: boolean;
  level: NormalizationLevel;
}

export const CROSSFADE_KEY = "morvink_crossfade_v4";
export const CROSSFADE_V3_KEY = "morvink_crossfade_v3";
export const CROSSFADE_V2_KEY = "morvink_crossfade_v2";
export const AUTOMIX_KEY = "morvink_automix_v2";
export const AUTOMIX_V1_KEY = "morvink_automix_v1";
export const NORMALIZATION_KEY = "morvink_normalization_v1";
export const AUTOPLAY_KEY = "morvink_autoplay_v1";

export const DEFAULT_CROSSFADE_SECONDS = 10;
const OLD_DEFAULT_CROSSFADE_SECONDS = 6;

export const DEFAULT_CROSSFADE: CrossfadeSettings = {
  enabled: true,
  duration: DEFAULT_CROSSFADE_SECONDS,
  outgoingStartPercent: 0,
  incomingStartPercent: 0,
  crossfadeOnNextPrev: true,
  crossfadeOnSelect: true,
};

export const DEFAULT_AUTOMIX: AutoMixSettings = { enabled: true, mixOnNextPrev: true, mixOnSelect: true };
export const DEFAULT_NORMALIZATION: NormalizationSettings = { enabled: true, level: "normal" };

export const LOUDNESS_TARGET_LUFS: Record<NormalizationLevel, number> = { loud: -10, normal: -14, quiet: -19 };

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A start percent: 0..50 to the nearest multiple of 10 (37 gives 40); not a number gives 0. */
export function sanitizeStartPercent(v: unknown): number {
  return isNumber(v) ? Math.round(clamp(v, 0, 50) / 10) * 10 : 0;
}

/** A crossfade length setting: whole seconds 1..12; not a number gives 10. */
export function sanitizeCrossfadeDuration(v: unknown): number {
  return isNumber(v) ? Math.round(clamp(v, 1, 12)) : DEFAULT_CROSSFADE_SECONDS;
}

// Missing gives the default, else only exactly true is true.
const strictFlag = (v: unknown, fallback: boolean) => (v === undefined ? fallback : v === true);
const boolOr = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

type Raw = Record<string, unknown>;

// undefined: the key is absent; null: present but unreadable or not an object.
function readRaw(storage: Storage, key: string): Raw | null | undefined {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return undefined;
  try {
    const v = JSON.parse(text) as unknown;
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Raw) : null;
  } catch {
    return null;
  }
}

export function sanitizeCrossfadeSettings(raw: Raw | null | undefined): CrossfadeSettings {
  const r = raw ?? {};
  return {
    enabled: strictFlag(r.enabled, DEFAULT_CROSSFADE.enabled),
    duration: sanitizeCrossfadeDuration(r.duration),
    outgoingStartPercent: sanitizeStartPercent(r.outgoingStartPercent),
    incomingStartPercent: sanitizeStartPercent(r.incomingStartPercent),
    crossfadeOnNextPrev: strictFlag(r.crossfadeOnNextPrev, DEFAULT_CROSSFADE.crossfadeOnNextPrev),
    crossfadeOnSelect: strictFlag(r.crossfadeOnSelect, DEFAULT_CROSSFADE.crossfadeOnSelect),
  };
}

export function loadCrossfadeSettings(storage: Storage = localStorage): CrossfadeSettings {
  const current = readRaw(storage, CROSSFADE_KEY);
  if (current !== undefined) return sanitizeCrossfadeSettings(current);
  for (const key of [CROSSFADE_V3_KEY, CROSSFADE_V2_KEY]) {
    const old = readRaw(storage, key);
    if (old === undefined) continue;
    // older versions had no per-action flags, and their default length was 6 s
    const { crossfadeOnNextPrev: _n, crossfadeOnSelect: _s, ...rest } = old ?? {};
    if (rest.duration === OLD_DEFAULT_CROSSFADE_SECONDS) delete rest.duration;
    return sanitizeCrossfadeSettings(rest);
  }
  return { ...DEFAULT_CROSSFADE };
}

export function sanitizeAutoMixSettings(raw: Raw | null | undefined): AutoMixSettings {
  const r = raw ?? {};
  return {
    enabled: boolOr(r.enabled, DEFAULT_AUTOMIX.enabled),
    mixOnNextPrev: boolOr(r.mixOnNextPrev, DEFAULT_AUTOMIX.mixOnNextPrev),
    mixOnSelect: boolOr(r.mixOnSelect, DEFAULT_AUTOMIX.mixOnSelect),
  };
}

export function loadAutoMixSettings(storage: Storage = localStorage): AutoMixSettings {
  const current = readRaw(storage, AUTOMIX_KEY);
  if (current !== undefined) return sanitizeAutoMixSettings(current);
  const off = (key: string) => readRaw(storage, key)?.enabled === false;
  return { ...DEFAULT_AUTOMIX, enabled: !(off(AUTOMIX_V1_KEY) && off(CROSSFADE_V3_KEY)) };
}

export function sanitizeNormalizationSettings(raw: Raw | null | undefined): NormalizationSettings {
  const r = raw ?? {};
  const level = r.level === "loud" || r.level === "quiet" ? r.level : "normal";
  return { enabled: boolOr(r.enabled, DEFAULT_NORMALIZATION.enabled), level };
}

export function loadNormalizationSettings(storage: Storage = localStorage): NormalizationSettings {
  return sanitizeNormalizationSettings(readRaw(storage, NORMALIZATION_KEY));
}

/** Autoplay is on unless the stored record says `enabled` false. */
export function loadAutoplayEnabled(storage: Storage = localStorage): boolean {
  return readRaw(storage, AUTOPLAY_KEY)?.enabled !== false;
}

export function storeSetting(key: string, value: object, storage: Storage = localStorage): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // storage full or refused: the setting lives for this page only
  }
}

export interface NormalizationState {
  gainDb: number;
  limitBoost: boolean;
}

/** Gain that brings a song of the given loudness to the level's target. */
export function normalizationState(
  lufs: number | null | undefined,
  settings: NormalizationSettings,
): NormalizationState {
  if (!settings.enabled || !isNumber(lufs)) return { gainDb: 0, limitBoost: false };
  const gainDb = clamp(LOUDNESS_TARGET_LUFS[settings.level] - lufs, -24, 10);
  return { gainDb, limitBoost: gainDb > 0 };
}

/** Seconds before the end of the song at which its transition starts; 0 for bad input. */
export function outgoingStartRemainingSeconds(
  durationSeconds: number,
  effectiveSeconds: number,
  percent: unknown,
): number {
  if (!isNumber(durationSeconds) || !isNumber(effectiveSeconds) || durationSeconds <= 0 || effectiveSeconds < 0)
    return 0;
  return Math.max(effectiveSeconds, (sanitizeStartPercent(percent) / 100) * durationSeconds);
}

export type TransitionMode = "off" | "crossfade" | "automix";

/** The player bar's transition mode: automatic mix wins over a plain crossfade. */
export function transitionModeOf(c: { crossfadeEnabled: boolean; autoMix: { enabled: boolean } }): TransitionMode {
  return c.autoMix.enabled ? "automix" : c.crossfadeEnabled ? "crossfade" : "off";
}

/** The toggle's cycle: off, crossfade, automatic mix, off. */
export function nextTransitionMode(mode: TransitionMode): TransitionMode {
  return mode === "off" ? "crossfade" : mode === "crossfade" ? "automix" : "off";
}
