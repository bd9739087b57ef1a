// How the library pages and the owned playlist list their records: the sort
// and layout choices, the library's kept in local storage (one choice for all
// library pages, re-read on a storage event from another page), and the sort
// orders an owner may store on the service for a playlist.
import { useSyncExternalStore } from "react";
import { createStore } from "../../core/store";

export const LIBRARY_VIEW_KEY = "morvink:library-view:v1";

export const LIBRARY_SORTS = ["recent", "name"] as const;
export const LIBRARY_LAYOUTS = ["cards", "rows"] as const;
export type LibrarySort = (typeof LIBRARY_SORTS)[number];
export type LibraryLayout = (typeof LIBRARY_LAYOUTS)[number];

export interface LibraryView {
  sort: LibrarySort;
  layout: LibraryLayout;
}

export const DEFAULT_LIBRARY_VIEW: LibraryView = { sort: "recent", layout: "cards" };

/** The stored choice; unknown or missing fields take the default. */
export function parseLibraryView(text: string | null): LibraryView {
  let v: Record<string, unknown> = {};
  try {
    const parsed: unknown = text ? JSON.parse(text) : null;
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) v = parsed as Record<string, unknown>;
  } catch {
    // not JSON: the defaults
  }
  return {
    sort: (LIBRARY_SORTS as readonly unknown[]).includes(v.sort) ? (v.sort as LibrarySort) : DEFAULT_LIBRARY_VIEW.sort,
    layout: (LIBRARY_LAYOUTS as readonly unknown[]).includes(v.layout)
      ? (v.layout as LibraryLayout)
      : DEFAULT_LIBRARY_VIEW.layout,
  };
}

let cached: { text: string | null; view: LibraryView } | null = null;
/** Counts the view's changes made here; another window's come as storage events. */
const changes = createStore(0);

function stored(): string | null {
  try {
    return localStorage.getItem(LIBRARY_VIEW_KEY);
  } catch {
    return null;
  }
}

export function readLibraryView(): LibraryView {
  const text = stored();
  if (!cached || cached.text !== text) cached = { text, view: parseLibraryView(text) };
  return cached.view;
}

export function setLibraryView(patch: Partial<LibraryView>): void {
  const next = { ...readLibraryView(), ...patch };
  try {
    localStorage.setItem(LIBRARY_VIEW_KEY, JSON.stringify(next));
  } catch {
    // storage refused: the choice lasts for this page load
    cached = { text: stored(), view: next };
  }
  changes.set(changes.get() + 1);
}

function subscribe(f: () => void): () => void {
  const off = changes.subscribe(f);
  const onStorage = (e: StorageEvent) => (e.key === null || e.key === LIBRARY_VIEW_KEY) && f();
  window.addEventListener("storage", onStorage);
  return () => {
    off();
    window.removeEventListener("storage", onStorage);
  };
}

export function useLibraryView(): LibraryView {
  return useSyncExternalStore(subscribe, readLibraryView, readLibraryView);
}

function time(v: unknown): number {
  const t = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : -Infinity;
}

/**
 * Library entries in the chosen order: "recent" newest first by `addedAt`
 * (entries without a time last, in their own order), "name" by name in the
 * interface language's collation.
 */
export function sortLibraryEntries<T extends { name: string; addedAt?: unknown }>(
  entries: readonly T[],
  sort: LibrarySort,
  locale: string,
): T[] {
  const list = [...entries];
  if (sort === "name") {
    const collator = new Intl.Collator(locale, { sensitivity: "base", numeric: true });
    return list.sort((a, b) => collator.compare(a.name, b.name));
  }
  return list.sort((a, b) => time(b.addedAt) - time(a.addedAt));
}

/** The orders an owned playlist can be stored in on the service; "manual" is the default. */
export const PLAYLIST_SORTS = ["manual", "dateAdded", "trackDate", "name", "playcount"] as const;
export type PlaylistSort = (typeof PLAYLIST_SORTS)[number];

export function playlistSortOf(value: unknown): PlaylistSort {
  return (PLAYLIST_SORTS as readonly unknown[]).includes(value) ? (value as PlaylistSort) : "manual";
}
