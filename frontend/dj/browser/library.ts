// The desktop library as the DJ browser and the decks use it: watched
// folders and their tracks, the local search, the sets of tracks with stored
// stems and analysis, running analyses, and the analysis queue, over the
// native library and analysis commands. Page event loop only. Failures are
// not shown here: list reads answer empty, store refreshes keep the last
// value, and the queueing call passes its rejection to the caller.
import { useSyncExternalStore } from "react";
import { invoke, listen } from "../../app/bridge";
import { Emitter } from "../audio";
import type { DjTrack } from "../tracks";

export interface LibraryTrack {
  id: string;
  path?: string;
  title?: string;
  artist?: string;
  album?: string;
  folder_id?: number;
  duration_ms?: number;
}

export interface LibraryFolder {
  id: number;
  path: string;
  name: string;
  tracks: number;
  missing?: boolean;
}

export interface AnalysisStatus {
  id: string;
  status: "waiting" | "working" | "done" | "failed";
  progress: number;
  message?: string;
}

export const isLocal = (id: string) => id.startsWith("local:");

export function toLocalTrack(t: LibraryTrack): DjTrack {
  const track: DjTrack = {
    id: t.id,
    name: t.title ?? "",
    artist: t.artist ?? "",
    link: "local-track:" + t.id,
    image: "/api/local-art/" + encodeURIComponent(t.id),
    features: null,
  };
  if (typeof t.duration_ms === "number") track.durationMs = t.duration_ms;
  return track;
}

const tracksOf = (list: unknown): DjTrack[] =>
  Array.isArray(list) ? (list as LibraryTrack[]).filter((t) => typeof t?.id === "string").map(toLocalTrack) : [];

export async function folders(): Promise<LibraryFolder[]> {
  try {
    const list = await invoke<LibraryFolder[]>("library_folders");
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export async function folderTracks(folderId: number): Promise<DjTrack[]> {
  return tracksOf(await invoke<LibraryTrack[]>("library_tracks", { folderId }));
}

export async function searchLocal(query: string): Promise<DjTrack[]> {
  try {
    return tracksOf(await invoke<LibraryTrack[]>("library_tracks", { query }));
  } catch {
    return [];
  }
}

/** Stored analysis records by track id; a failed look-up counts as none. */
export async function storedAnalysis(ids: string[]): Promise<Record<string, { features?: DjTrack["features"]; hotCues?: unknown }>> {
  try {
    return (await invoke<Record<string, { features?: DjTrack["features"]; hotCues?: unknown }>>("library_analysis", { ids })) ?? {};
  } catch {
    return {};
  }
}

/** The tracks with their stored features where they have no tempo; the same list when none lacks one. */
export async function withAnalysis(tracks: DjTrack[]): Promise<DjTrack[]> {
  const ids = tracks.filter((t) => t.features?.bpm === undefined || t.features?.bpm === null).map((t) => t.id);
  if (ids.length === 0) return tracks;
  const records = await storedAnalysis(ids);
  return tracks.map((t) => (records[t.id]?.features ? { ...t, features: records[t.id].features } : t));
}

/** Queues the tracks for native analysis. */
export function analyse(tracks: DjTrack[]): Promise<unknown> {
  return invoke("analysis_queue", { items: tracks.map((t) => ({ id: t.id, source: t.link })) });
}

/** A value refreshed from native events, published to hooks as one object per change. */
class Live<T> extends Emitter {
  private started = false;
  constructor(
    public value: T,
    private readonly start: (live: Live<T>) => void,
  ) {
    super();
  }
  set(value: T): void {
    this.value = value;
    this.emit();
  }
  use = (): T => {
    if (!this.started) {
      this.started = true;
      this.start(this);
    }
    return useSyncExternalStore(this.subscribe, () => this.value);
  };
}

export interface Known {
  stems: Set<string>;
  analysed: Set<string>;
}

const ids = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

async function refreshKnown(live: Live<Known>): Promise<void> {
  try {
    const answer = await invoke<{ stems?: unknown; analysed?: unknown }>("library_known");
    live.set({ stems: new Set(ids(answer?.stems)), analysed: new Set(ids(answer?.analysed)) });
  } catch {
    // The previous sets stay.
  }
}

const known = new Live<Known>({ stems: new Set(), analysed: new Set() }, (live) => {
  void refreshKnown(live);
  void listen("library-known", () => void refreshKnown(live));
});

const runs = new Live<ReadonlyMap<string, number>>(new Map(), (live) => {
  void listen<AnalysisStatus>("analysis", (s) => {
    const next = new Map(live.value);
    if (s.status === "done" || s.status === "failed") next.delete(s.id);
    else next.set(s.id, s.progress);
    live.set(next);
  });
});

/** The sets of track ids with stored stems and with stored analysis. */
export const useKnown = known.use;
/** Track id → progress (0..1) of the analyses waiting or working. */
export const useAnalysisRuns = runs.use;

export interface Playlist {
  id: number;
  name: string;
  tracks: number;
}

export async function playlists(): Promise<Playlist[]> {
  try {
    const list = await invoke<Playlist[]>("playlists_list");
    return Array.isArray(list) ? list.filter((p) => typeof p?.id === "number" && typeof p.name === "string") : [];
  } catch {
    return [];
  }
}

/** A local playlist's stored tracks that can be played (a text `id` and `link`). */
export async function playlistTracks(id: number): Promise<DjTrack[]> {
  const list = await invoke<unknown[]>("playlist_tracks", { id });
  if (!Array.isArray(list)) return [];
  return list.filter((t): t is DjTrack => {
    const v = t as Record<string, unknown> | null;
    return typeof v === "object" && v !== null && typeof v.id === "string" && typeof v.link === "string";
  }).map((t) => ({ ...t, name: typeof t.name === "string" ? t.name : "", artist: typeof t.artist === "string" ? t.artist : "" }));
}

export const createPlaylist = (name: string) => invoke<number>("playlist_create", { name });
export const addToPlaylist = (id: number, tracks: DjTrack[]) => invoke("playlist_add", { id, tracks });
export const removeFromPlaylist = (id: number, trackIds: string[]) => invoke("playlist_remove", { id, trackIds });
