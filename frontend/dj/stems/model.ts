// The stems panel's rules apart from its markup: which records it takes, its
// view state, the step and the texts of a working separation, and the fold
// flag shared by both decks' panels.
export const PARTS = ["vocals", "drums", "bass", "other"] as const;
export type Part = (typeof PARTS)[number];
export const MODEL = "htdemucs";
export const SHUT_KEY = "morvink:dj-stems-shut";
export const SHUT_EVENT = "morvink-stems-shut";
export const NOTE_MS = 2500;
export const ARM_MS = 2500;

export interface StemsProgress {
  deck: number;
  track?: string | null;
  model?: string;
  status: "downloading" | "preparing" | "working" | "paused" | "cached" | "ready" | "failed";
  progress: number;
  seconds?: number | null;
  song_seconds?: number | null;
  message?: string | null;
  device?: string;
}

export type StemsView = "ready" | "working" | "failed" | "idle" | "empty";

/** True when the record belongs to this panel: its deck, and its track unless either side has none. */
export function takesRecord(record: StemsProgress, deck: number, trackId: string | null): boolean {
  return record.deck === deck && (!record.track || !trackId || record.track === trackId);
}

export function viewOf(record: StemsProgress | null, hasTrack: boolean): StemsView {
  if (record?.status === "ready") return "ready";
  if (record?.status === "failed") return "failed";
  if (record) return "working";
  return hasTrack ? "idle" : "empty";
}

/** 0 while the model downloads, 1 while it loads, 2 while separating. */
export function stepOf(record: StemsProgress): 0 | 1 | 2 {
  return record.status === "downloading" ? 0 : record.status === "preparing" ? 1 : 2;
}

const fraction = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 0);

/** The working fraction: the progress while separating or paused, else 0. */
export function workingFraction(record: StemsProgress): number {
  return record.status === "working" || record.status === "paused" ? fraction(record.progress) : 0;
}

/** The bar's fraction: the download's progress at step 0, else the working fraction. */
export function barFraction(record: StemsProgress): number {
  return stepOf(record) === 0 ? fraction(record.progress) : workingFraction(record);
}

/** The note beside the bar of a working record. */
export function workingNote(record: StemsProgress): string {
  const percent = (f: number) => Math.round(f * 100) + "%";
  if (record.status === "paused") return percent(workingFraction(record));
  const step = stepOf(record);
  if (step === 0) return percent(fraction(record.progress));
  if (step === 1) {
    const s = record.seconds;
    return typeof s === "number" && Number.isFinite(s) ? Math.round(s) + "s" : "";
  }
  return percent(workingFraction(record));
}

export function readShut(): boolean {
  try {
    return localStorage.getItem(SHUT_KEY) === "1";
  } catch {
    return false;
  }
}

/** Stores the fold flag and tells every panel. */
export function writeShut(shut: boolean): void {
  try {
    localStorage.setItem(SHUT_KEY, shut ? "1" : "0");
  } catch {
    // The panels still follow the event.
  }
  window.dispatchEvent(new Event(SHUT_EVENT));
}
