// The browser's list rules: filters, three-state sorts with missing values
// last and ties in list order, and the shown rows of a search.
import { harmony, parseCamelot, trackKey } from "../rules";
import type { DjTrack } from "../tracks";
import type { Filters, Sort } from "./view";

// One collator for every comparison: much cheaper than localeCompare per pair.
const collator = new Intl.Collator();
const number = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The key as a Camelot rank: number × 2, plus 1 for "B". */
export function keyRank(track: DjTrack): number | null {
  const c = parseCamelot(trackKey(track.features)?.label);
  return c ? c.n * 2 + (c.letter === "B" ? 1 : 0) : null;
}

function valueOf(track: DjTrack, by: Sort["by"]): string | number | null {
  switch (by) {
    case "name":
      return track.name.toLowerCase();
    case "artist":
      return track.artist ? track.artist.toLowerCase() : null;
    case "bpm":
      return number(track.features?.bpm);
    case "key":
      return keyRank(track);
    case "time":
      return number(track.durationMs);
  }
}

export function sortTracks(tracks: DjTrack[], sort: Sort | null): DjTrack[] {
  if (!sort) return tracks;
  const keyed = tracks.map((t, i) => ({ t, i, v: valueOf(t, sort.by) }));
  const dir = sort.up ? 1 : -1;
  keyed.sort((a, b) => {
    if (a.v === null || b.v === null) return a.v === b.v ? a.i - b.i : a.v === null ? 1 : -1;
    const d = typeof a.v === "string" ? collator.compare(a.v, b.v as string) : a.v - (b.v as number);
    return d !== 0 ? d * dir : a.i - b.i;
  });
  return keyed.map((k) => k.t);
}

export interface FilterContext {
  filters: Filters;
  liveKey: string | null;
  compatible: boolean;
  favorite: (track: DjTrack) => boolean;
  analysed: ReadonlySet<string>;
  stems: ReadonlySet<string>;
}

export function filterTracks(tracks: DjTrack[], c: FilterContext): DjTrack[] {
  return tracks.filter((t) => {
    if (c.compatible && c.liveKey) {
      const h = harmony(c.liveKey, trackKey(t.features)?.label);
      if (h !== "same" && h !== "compatible") return false;
    }
    if (c.filters.fav && !c.favorite(t)) return false;
    if (c.filters.analysed && number(t.features?.bpm) === null && !c.analysed.has(t.id)) return false;
    if (c.filters.stems && !c.stems.has(t.id)) return false;
    return true;
  });
}

/** The local results first, then the loaded list without the tracks among them. */
export function shownRows(local: DjTrack[], loaded: DjTrack[]): DjTrack[] {
  const ids = new Set(local.map((t) => t.id));
  return [...local, ...loaded.filter((t) => !ids.has(t.id))];
}
