// The browser's list rules: filters, three-state sorts with missing values
// last and ties in list order, and the shown rows of a search. A list's sort
// orders are worked out once per list and column and kept with the list, so
// sorting it again, turning a filter on or off or flipping the direction
// only walks an order already made.
import { trackKey } from "../../core/keys";
import { harmony, parseCamelot } from "../rules";
import type { DjTrack } from "../tracks";
import type { Filters, Sort, SortKey } from "./view";

// One collator for every comparison: much cheaper than localeCompare per pair.
const collator = new Intl.Collator();
const number = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The key as a Camelot rank: number × 2, plus 1 for "B". */
export function keyRank(track: DjTrack): number | null {
  const c = parseCamelot(trackKey(track.features)?.label);
  return c ? c.n * 2 + (c.letter === "B" ? 1 : 0) : null;
}

function valueOf(track: DjTrack, by: SortKey): string | number | null {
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

/** A column's two orders of one list, as positions in it. */
interface Orders {
  up: Int32Array;
  down: Int32Array;
}

// Lists are never changed in place (a change makes a new list), so a list's orders stay true while it lives.
const ordersByList = new WeakMap<readonly DjTrack[], Map<SortKey, Orders>>();

function ordersOf(tracks: readonly DjTrack[], by: SortKey): Orders {
  let columns = ordersByList.get(tracks);
  if (!columns) ordersByList.set(tracks, (columns = new Map()));
  const known = columns.get(by);
  if (known) return known;
  const values = tracks.map((t) => valueOf(t, by));
  const present: number[] = [];
  const missing: number[] = [];
  values.forEach((v, i) => (v === null ? missing : present).push(i));
  const compare =
    by === "name" || by === "artist"
      ? (a: number, b: number) => collator.compare(values[a] as string, values[b] as string)
      : (a: number, b: number) => (values[a] as number) - (values[b] as number);
  present.sort((a, b) => compare(a, b) || a - b);
  const up = new Int32Array(tracks.length);
  up.set(present);
  up.set(missing, present.length);
  // Descending: the runs of equal values in reverse, each run still in list order; missing values last.
  const down = new Int32Array(tracks.length);
  let at = 0;
  for (let end = present.length; end > 0;) {
    let start = end - 1;
    while (start > 0 && compare(present[start - 1], present[start]) === 0) start--;
    for (let k = start; k < end; k++) down[at++] = present[k];
    end = start;
  }
  down.set(missing, at);
  const orders = { up, down };
  columns.set(by, orders);
  return orders;
}

export interface FilterContext {
  filters: Filters;
  liveKey: string | null;
  compatible: boolean;
  favorite: (track: DjTrack) => boolean;
  analysed: ReadonlySet<string>;
  stems: ReadonlySet<string>;
}

/** Which tracks of the list the filters keep (1 kept, 0 not), or null when no filter is on. */
export function keptOf(tracks: readonly DjTrack[], c: FilterContext): Uint8Array | null {
  const keyed = Boolean(c.compatible && c.liveKey);
  if (!keyed && !c.filters.fav && !c.filters.analysed && !c.filters.stems) return null;
  const kept = new Uint8Array(tracks.length);
  tracks.forEach((t, i) => {
    if (keyed) {
      const h = harmony(c.liveKey, trackKey(t.features)?.label);
      if (h !== "same" && h !== "compatible") return;
    }
    if (c.filters.fav && !c.favorite(t)) return;
    if (c.filters.analysed && number(t.features?.bpm) === null && !c.analysed.has(t.id)) return;
    if (c.filters.stems && !c.stems.has(t.id)) return;
    kept[i] = 1;
  });
  return kept;
}

/** The rows shown of a list: the tracks kept (all when `kept` is null), in the sort's order or the list's. */
export function arrange(tracks: readonly DjTrack[], kept: Uint8Array | null, sort: Sort | null): DjTrack[] {
  if (!sort) return kept ? tracks.filter((_, i) => kept[i] === 1) : (tracks as DjTrack[]);
  const order = ordersOf(tracks, sort.by)[sort.up ? "up" : "down"];
  const rows: DjTrack[] = [];
  for (const i of order) if (!kept || kept[i] === 1) rows.push(tracks[i]);
  return rows;
}

export function sortTracks(tracks: DjTrack[], sort: Sort | null): DjTrack[] {
  return arrange(tracks, null, sort);
}

export function filterTracks(tracks: DjTrack[], c: FilterContext): DjTrack[] {
  return arrange(tracks, keptOf(tracks, c), null);
}

/** The local results first, then the loaded list without the tracks among them. */
export function shownRows(local: DjTrack[], loaded: DjTrack[]): DjTrack[] {
  const ids = new Set(local.map((t) => t.id));
  return [...local, ...loaded.filter((t) => !ids.has(t.id))];
}
