// The browser's view preferences (sort and filters), stored in local storage
// and read field by field over the defaults: a stored value of the wrong
// shape counts as missing.
export const VIEW_KEY = "morvink:dj-browser-view";

export type SortKey = "name" | "artist" | "bpm" | "key" | "time";
export interface Sort {
  by: SortKey;
  up: boolean;
}
export interface Filters {
  fav: boolean;
  analysed: boolean;
  stems: boolean;
}
export interface BrowserView {
  sort: Sort | null;
  filters: Filters;
}

const SORT_KEYS: readonly string[] = ["name", "artist", "bpm", "key", "time"];

export const defaultView = (): BrowserView => ({ sort: null, filters: { fav: false, analysed: false, stems: false } });

const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export function readView(text: string | null): BrowserView {
  const view = defaultView();
  let stored: Record<string, unknown> | null = null;
  try {
    stored = record(text === null ? null : JSON.parse(text));
  } catch {
    stored = null;
  }
  if (!stored) return view;
  const sort = record(stored.sort);
  if (sort && typeof sort.by === "string" && SORT_KEYS.includes(sort.by) && typeof sort.up === "boolean")
    view.sort = { by: sort.by as SortKey, up: sort.up };
  const filters = record(stored.filters);
  if (filters)
    for (const k of ["fav", "analysed", "stems"] as const)
      if (typeof filters[k] === "boolean") view.filters[k] = filters[k];
  return view;
}

export function loadView(): BrowserView {
  try {
    return readView(localStorage.getItem(VIEW_KEY));
  } catch {
    return defaultView();
  }
}

export function saveView(view: BrowserView): void {
  try {
    localStorage.setItem(VIEW_KEY, JSON.stringify(view));
  } catch {
    // Kept for this page only.
  }
}

/** The next sort of a column head: ascending, descending, then off. */
export function nextSort(sort: Sort | null, by: SortKey): Sort | null {
  if (!sort || sort.by !== by) return { by, up: true };
  return sort.up ? { by, up: false } : null;
}
