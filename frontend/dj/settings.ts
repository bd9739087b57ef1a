// The DJ console's settings record, kept whole in local storage. Each known
// key is checked on loading and falls back to its default on its own, so a
// bad stored value never reaches the native engine; unknown keys are kept.
import { TEMPO_RANGES } from "./rules";

export type CrossfaderCurve = "smooth" | "linear" | "cut";

export interface DjSettings {
  crossfaderCurve: CrossfaderCurve;
  tempoRange: number;
  keyLock: boolean;
  quantize: boolean;
  autoGain: boolean;
  limiter: boolean;
  mixBars: number;
  avoidVocals: boolean;
  bassSwap: boolean;
  returnToTempo: boolean;
  showVocals: boolean;
  showGrid: boolean;
  stopSeconds: number;
  masterDevice: string;
  headsetDevice: string;
  [extra: string]: unknown;
}

export const DEFAULT_DJ_SETTINGS: DjSettings = Object.freeze({
  crossfaderCurve: "smooth",
  tempoRange: 8,
  keyLock: true,
  quantize: true,
  autoGain: true,
  limiter: true,
  mixBars: 16,
  avoidVocals: true,
  bassSwap: true,
  returnToTempo: true,
  showVocals: true,
  showGrid: true,
  stopSeconds: 1.2,
  masterDevice: "",
  headsetDevice: "",
}) as DjSettings;

export const SETTINGS_KEY = "morvink:dj-settings:v1";

const CURVES = ["smooth", "linear", "cut"];

const valid: Record<string, (v: unknown) => boolean> = {
  crossfaderCurve: (v) => typeof v === "string" && CURVES.includes(v),
  stopSeconds: (v) => typeof v === "number" && Number.isFinite(v) && v >= 0,
  mixBars: (v) => typeof v === "number" && Number.isInteger(v) && v >= 1,
  masterDevice: (v) => typeof v === "string",
  headsetDevice: (v) => typeof v === "string",
};

function snapRange(value: unknown): number {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (typeof n !== "number" || !Number.isFinite(n)) return TEMPO_RANGES[0];
  let best = TEMPO_RANGES[0];
  for (const r of TEMPO_RANGES) if (Math.abs(r - n) < Math.abs(best - n)) best = r;
  return best;
}

export function loadDjSettings(): DjSettings {
  try {
    const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "{}") as unknown;
    if (!stored || typeof stored !== "object" || Array.isArray(stored)) return DEFAULT_DJ_SETTINGS;
    const record: DjSettings = { ...DEFAULT_DJ_SETTINGS };
    for (const [key, value] of Object.entries(stored)) {
      if (key === "tempoRange") continue;
      const known = key in DEFAULT_DJ_SETTINGS;
      const check = valid[key] ?? (known ? (v: unknown) => typeof v === "boolean" : () => true);
      if (check(value)) record[key] = value;
    }
    record.tempoRange = "tempoRange" in stored ? snapRange((stored as Record<string, unknown>).tempoRange) : 8;
    return record;
  } catch {
    return DEFAULT_DJ_SETTINGS;
  }
}

export function saveDjSettings(settings: DjSettings): void {
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // The change still holds while the console stays open.
  }
}
