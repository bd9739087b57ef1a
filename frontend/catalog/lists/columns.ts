// The optional columns of song lists and the key notation, kept in local
// storage. A change made here is announced with the window event
// "morvink:track-columns-change"; that event or a storage event from another
// page makes every list read both choices again.
import { useSyncExternalStore } from "react";
import { trackKey } from "../../core/keys";
import { toPersianDigits, type Locale } from "../../core/locale";
import { formatReleaseDate } from "../pages/rules";

export const TRACK_COLUMNS = ["album", "bpm", "key", "releaseDate", "duration"] as const;
export type TrackColumn = (typeof TRACK_COLUMNS)[number];
export type TrackColumns = Record<TrackColumn, boolean>;

export const COLUMNS_KEY = "morvink:track-columns:v1";
export const NOTATION_KEY = "morvink:track-key-notation:v1";
export const COLUMNS_EVENT = "morvink:track-columns-change";

/** Shown until the user chooses: the length only, as the lists always showed it. */
export const DEFAULT_COLUMNS: TrackColumns = {
  album: false,
  bpm: false,
  key: false,
  releaseDate: false,
  duration: true,
};

export interface KeyNotation {
  camelot: boolean;
  standard: boolean;
}

export const DEFAULT_NOTATION: KeyNotation = { camelot: true, standard: false };

function object(text: string | null): Record<string, unknown> {
  try {
    const v: unknown = text ? JSON.parse(text) : null;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The stored columns: keys outside the list and values that are not booleans are ignored. */
export function parseColumns(text: string | null): TrackColumns {
  const v = object(text);
  const out = { ...DEFAULT_COLUMNS };
  for (const c of TRACK_COLUMNS) if (typeof v[c] === "boolean") out[c] = v[c] as boolean;
  return out;
}

/** The stored notation; both off means the default. */
export function parseNotation(text: string | null): KeyNotation {
  const v = object(text);
  const out = {
    camelot: typeof v.camelot === "boolean" ? v.camelot : DEFAULT_NOTATION.camelot,
    standard: typeof v.standard === "boolean" ? v.standard : DEFAULT_NOTATION.standard,
  };
  return out.camelot || out.standard ? out : { ...DEFAULT_NOTATION };
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

let snapshot: {
  columns: string | null;
  notation: string | null;
  value: { columns: TrackColumns; notation: KeyNotation };
} | null = null;

function current() {
  const columns = read(COLUMNS_KEY);
  const notation = read(NOTATION_KEY);
  if (!snapshot || snapshot.columns !== columns || snapshot.notation !== notation)
    snapshot = { columns, notation, value: { columns: parseColumns(columns), notation: parseNotation(notation) } };
  return snapshot.value;
}

function store(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // storage refused: the lists keep what they show
  }
  window.dispatchEvent(new Event(COLUMNS_EVENT));
}

export function setTrackColumn(column: TrackColumn, shown: boolean): void {
  store(COLUMNS_KEY, { ...current().columns, [column]: shown });
}

export function setKeyNotation(notation: KeyNotation): void {
  store(NOTATION_KEY, notation);
}

function subscribe(f: () => void): () => void {
  const onStorage = (e: StorageEvent) => (e.key === null || e.key === COLUMNS_KEY || e.key === NOTATION_KEY) && f();
  window.addEventListener(COLUMNS_EVENT, f);
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener(COLUMNS_EVENT, f);
    window.removeEventListener("storage", onStorage);
  };
}

export function useTrackColumns(): { columns: TrackColumns; notation: KeyNotation } {
  return useSyncExternalStore(subscribe, current, current);
}

type Rec = Record<string, unknown>;

/** The tempo cell: the `bpm` of the song's `audioFeatures`, rounded, when a positive finite number. */
export function bpmText(track: Rec, locale: Locale = "en"): string {
  const bpm = (track.audioFeatures as Rec | undefined)?.bpm;
  if (typeof bpm !== "number" || !Number.isFinite(bpm) || bpm <= 0) return "";
  return locale === "fa" ? toPersianDigits(Math.round(bpm)) : String(Math.round(bpm));
}

/** The key cell in the chosen notation(s): "8A", "Am" or "8A · Am". */
export function keyText(track: Rec, notation: KeyNotation): string {
  const key = trackKey(track.audioFeatures as Rec | undefined);
  if (!key) return "";
  return [notation.camelot ? key.label : "", notation.standard ? key.standardLabel : ""].filter(Boolean).join(" · ");
}

export function releaseText(track: Rec, locale: Locale): string {
  return formatReleaseDate(track.releaseDate ?? track.date, locale);
}

const WIDTHS: Record<TrackColumn, string> = {
  album: "minmax(0,0.6fr)",
  bpm: "3.5rem",
  key: "4.5rem",
  releaseDate: "7rem",
  duration: "4rem",
};

/** The list's grid: number, title, the shown optional columns, the menu button. */
export function gridTemplate(columns: TrackColumns): string {
  return ["2rem", "minmax(0,1fr)", ...TRACK_COLUMNS.filter((c) => columns[c]).map((c) => WIDTHS[c]), "2rem"].join(" ");
}
