// The interface's access to the native music library: watched folders and
// their tracks, stored stems and analysis, local playlists and the folder
// picker. Lists and store refreshes swallow failures (empty or previous
// value); actions pass the native rejection text to their caller.
import { useEffect, useState } from "react";
import { readJson, request } from "../core/api";
import { invoke, listen } from "../core/bridge";
import { createStore, type Store } from "../core/store";
import { URLS } from "../core/urls";

export interface LibraryFolder {
  id: number;
  path: string;
  name: string;
  tracks: number;
  missing: boolean;
}

export interface LibraryTrack {
  id: string;
  path: string;
  title: string;
  artist: string;
  album: string;
  folder_id: number;
  duration_ms?: number | null;
}

/** The console's track shape; the local track of a library song has it too. */
export interface LocalTrack {
  id: string;
  name: string;
  artist: string;
  link: string;
  image: string;
  durationMs?: number;
  features: Record<string, unknown> | null;
}

export interface Playlist {
  id: number;
  name: string;
  tracks: number;
}

export interface Known {
  stems: Set<string>;
  analysed: Set<string>;
}

export interface ScanProgress {
  folder_id: number;
  done: number;
  total: number;
  finished: boolean;
}

export interface AnalysisStatus {
  id: string;
  status: "waiting" | "working" | "done" | "failed";
  progress: number;
  message: string | null;
}

export const LAST_PLAYLIST_KEY = "morvink:dj-last-playlist";

export function toLocalTrack(t: LibraryTrack): LocalTrack {
  const track: LocalTrack = {
    id: t.id,
    name: t.title,
    artist: t.artist,
    link: "local-track:" + t.id,
    image: "/api/local-art/" + encodeURIComponent(t.id),
    features: null,
  };
  if (typeof t.duration_ms === "number") track.durationMs = t.duration_ms;
  return track;
}

export function isLocal(track: { id: string }): boolean {
  return track.id.startsWith("local:");
}

// ---- library -------------------------------------------------------------

/** The library rows that name a track, as the console's tracks. */
export function tracksOf(list: unknown): LocalTrack[] {
  return Array.isArray(list) ? (list as LibraryTrack[]).filter((t) => typeof t?.id === "string").map(toLocalTrack) : [];
}

export function folders(): Promise<LibraryFolder[]> {
  return invoke<unknown>("library_folders").then(
    (list) => (Array.isArray(list) ? (list as LibraryFolder[]).filter((f) => typeof f?.id === "number") : []),
    () => [],
  );
}

export async function folderTracks(folderId: number): Promise<LocalTrack[]> {
  return tracksOf(await invoke<unknown>("library_tracks", { folderId }));
}

export function searchLocal(query: string): Promise<LocalTrack[]> {
  return invoke<unknown>("library_tracks", { query }).then(tracksOf, () => []);
}

export const addFolder = (path: string) => invoke<number>("library_add_folder", { path });
export const rescanFolder = (folderId: number) => invoke<null>("library_rescan", { folderId }).then(() => {});
export const removeFolder = (folderId: number) => invoke<null>("library_remove_folder", { folderId }).then(() => {});

/** The shell's folder dialog: the chosen path, or null when cancelled. */
export async function pickFolder(): Promise<string | null> {
  const answer = await invoke<unknown>("plugin:dialog|open", {
    options: { directory: true, multiple: false, recursive: true },
  });
  return typeof answer === "string" ? answer : null;
}

// ---- stores --------------------------------------------------------------

/**
 * A store filled by one command and refetched on every named event; each
 * fetch supersedes the previous one, and a failed fetch keeps the value.
 */
function refetched<T>(initial: T, fetch: () => Promise<T>, event: string): Store<T> {
  return createStore(initial, (store) => {
    let generation = 0;
    const refresh = () => {
      const mine = ++generation;
      fetch().then(
        (value) => {
          if (mine === generation) store.set(value);
        },
        () => {},
      );
    };
    refresh();
    void listen(event, refresh);
  });
}

const EMPTY_KNOWN: Known = { stems: new Set(), analysed: new Set() };

export const knownStore = refetched<Known>(
  EMPTY_KNOWN,
  async () => {
    const k = await invoke<{ stems?: unknown; analysed?: unknown }>("library_known");
    const ids = (v: unknown) => new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
    return { stems: ids(k?.stems), analysed: ids(k?.analysed) };
  },
  "library-known",
);

function byName(a: Playlist, b: Playlist): number {
  const x = a.name.toLowerCase();
  const y = b.name.toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
}

export const playlistsStore = refetched<Playlist[]>(
  [],
  async () => {
    const list = await invoke<unknown>("playlists_list");
    if (!Array.isArray(list)) return [];
    return (list as Playlist[]).filter((p) => typeof p?.id === "number" && typeof p.name === "string").sort(byName);
  },
  "playlists",
);

export const analysisRunsStore = createStore<ReadonlyMap<string, number>>(new Map(), (store) => {
  void listen<AnalysisStatus>("analysis", (s) => {
    const next = new Map(store.get());
    if (s.status === "done" || s.status === "failed") next.delete(s.id);
    else next.set(s.id, s.progress);
    store.set(next);
  });
});

/** The error text of each track whose last analysis failed, until it is analysed again. */
export const analysisFailuresStore = createStore<ReadonlyMap<string, string>>(new Map(), (store) => {
  void listen<AnalysisStatus>("analysis", (s) => {
    const failed = s.status === "failed";
    if (!failed && !store.get().has(s.id)) return;
    const next = new Map(store.get());
    if (failed) next.set(s.id, s.message ?? "");
    else next.delete(s.id);
    store.set(next);
  });
});

/** Records a failure that the native side never saw (the queueing itself was refused). */
export function noteAnalysisFailure(id: string, message: string): void {
  analysisFailuresStore.set(new Map(analysisFailuresStore.get()).set(id, message));
}

export const analysisPausedStore = createStore<boolean>(false, (store) => {
  let heard = false;
  void listen<boolean>("analysis-paused", (paused) => {
    heard = true;
    store.set(paused === true);
  });
  invoke<boolean>("analysis_pause").then(
    (paused) => {
      if (!heard) store.set(paused === true);
    },
    () => {},
  );
});

export const useKnown = () => knownStore.use();
export const usePlaylists = () => playlistsStore.use();
export const useAnalysisRuns = () => analysisRunsStore.use();
export const useAnalysisPaused = () => analysisPausedStore.use();
export const useAnalysisFailures = () => analysisFailuresStore.use();

export const pauseAnalysis = (paused: boolean) => invoke<boolean>("analysis_pause", { paused });

/** The progress of a running scan of one folder, or null. */
export function useScan(folderId: number): { done: number; total: number } | null {
  const [scan, setScan] = useState<{ done: number; total: number } | null>(null);
  useEffect(() => {
    let off: (() => void) | undefined;
    let live = true;
    setScan(null);
    void listen<ScanProgress>("library-scan", (p) => {
      if (p.folder_id !== folderId) return;
      setScan(p.finished ? null : { done: p.done, total: p.total });
    }).then((unlisten) => {
      if (live) off = unlisten;
      else unlisten();
    });
    return () => {
      live = false;
      off?.();
    };
  }, [folderId]);
  return scan;
}

// ---- analysis ------------------------------------------------------------

type WithFeatures = { id: string; features?: Record<string, unknown> | null };

function hasTempo(t: WithFeatures): boolean {
  const bpm = t.features?.bpm;
  return bpm !== undefined && bpm !== null;
}

/** A track's stored analysis: its features and its saved hot cues. */
export interface StoredAnalysis {
  features?: unknown;
  hotCues?: unknown;
}

/** Stored analysis records by track id; a failed look-up counts as none. */
export function storedAnalysis(ids: string[]): Promise<Record<string, StoredAnalysis>> {
  return invoke<Record<string, StoredAnalysis> | null>("library_analysis", { ids }).then(
    (records) => (records && typeof records === "object" ? records : {}),
    () => ({}),
  );
}

/** The local API's answer when it could not give the stored analysis. */
export class AnalysisUnavailable extends Error {
  constructor(readonly status: number) {
    super("analysis_unavailable");
  }
}

/**
 * The stored analysis records of `ids` in one request of the local API, by
 * id (the one caller of its path). An answer other than 2xx throws
 * AnalysisUnavailable; a network failure throws as the request does.
 */
export async function fetchStoredAnalysis(
  ids: readonly string[],
  signal?: AbortSignal,
  send: (url: string, init: RequestInit) => Promise<Response> = request,
): Promise<Record<string, unknown>> {
  const query = ids.map((id) => "id=" + encodeURIComponent(id)).join("&");
  const r = await send(URLS.PLAYBACK_ANALYSIS + "?" + query, { signal, cache: "no-store" });
  if (!r.ok) throw new AnalysisUnavailable(r.status);
  const body = await readJson<{ tracks?: unknown }>(r);
  return body?.tracks && typeof body.tracks === "object" ? (body.tracks as Record<string, unknown>) : {};
}

/** Merges stored analysis features into the tracks that lack a tempo. */
export async function withAnalysis<T extends WithFeatures>(tracks: T[]): Promise<T[]> {
  const ids = tracks.filter((t) => !hasTempo(t)).map((t) => t.id);
  if (ids.length === 0) return tracks;
  const records = await storedAnalysis(ids);
  return tracks.map((t) => {
    if (hasTempo(t)) return t;
    const features = records[t.id]?.features;
    return features && typeof features === "object" ? { ...t, features: features as Record<string, unknown> } : t;
  });
}

export const analyse = (tracks: { id: string; link: string }[]) =>
  invoke<null>("analysis_queue", { items: tracks.map((t) => ({ id: t.id, source: t.link })) }).then(() => {});

// ---- playlists -----------------------------------------------------------

/** A stored playlist entry: the console's track shape. */
export type PlaylistEntry = LocalTrack;

type Slimmable = Omit<LocalTrack, "features" | "image"> & { image?: string; features?: Record<string, unknown> | null };

export function slim(t: Slimmable): PlaylistEntry {
  return {
    id: t.id,
    name: t.name,
    artist: t.artist,
    link: t.link,
    image: t.image ?? "",
    durationMs: t.durationMs,
    features: t.features ?? null,
  };
}

export const createPlaylist = (name: string) => invoke<number>("playlist_create", { name });
export const renamePlaylist = (id: number, name: string) =>
  invoke<null>("playlist_rename", { id, name }).then(() => {});
export const deletePlaylist = (id: number) => invoke<null>("playlist_delete", { id }).then(() => {});
/** A local playlist's stored entries that can be played: those with a text `id` and `link`. */
export async function playlistTracks(id: number): Promise<PlaylistEntry[]> {
  const list = await invoke<unknown>("playlist_tracks", { id });
  if (!Array.isArray(list)) return [];
  return list
    .filter((t): t is PlaylistEntry => {
      const v = t as Record<string, unknown> | null;
      return typeof v === "object" && v !== null && typeof v.id === "string" && typeof v.link === "string";
    })
    .map((t) => ({
      ...t,
      name: typeof t.name === "string" ? t.name : "",
      artist: typeof t.artist === "string" ? t.artist : "",
    }));
}
export const removeFromPlaylist = (id: number, trackIds: string[]) =>
  invoke<null>("playlist_remove", { id, trackIds }).then(() => {});

export function addToPlaylist(id: number, tracks: Slimmable[]): Promise<void> {
  try {
    localStorage.setItem(LAST_PLAYLIST_KEY, String(id));
  } catch {
    // the list still gets the songs when storage refuses the write
  }
  return invoke<null>("playlist_add", { id, tracks: tracks.map(slim) }).then(() => {});
}

/** The playlist last added to, when it still exists. */
export function lastPlaylist(playlists: Playlist[]): Playlist | null {
  let stored: string | null;
  try {
    stored = localStorage.getItem(LAST_PLAYLIST_KEY);
  } catch {
    return null;
  }
  if (stored === null || !/^\d+$/.test(stored)) return null;
  const id = Number(stored);
  return playlists.find((p) => p.id === id) ?? null;
}
