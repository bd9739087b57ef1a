// Where the music browser's lists come from: the watched folders (listed
// again when a scan ends), the service's liked songs and playlists, and the
// open source's tracks with their analyses, a search waiting for typing to
// pause, service tracks without a tempo asked for their features in groups.
// A newer request drops the answer of an older one.
import { useEffect } from "react";
import { listen } from "../../core/bridge";
import type { Locale } from "../../core/locale";
import {
  folders as listFolders,
  folderTracks,
  isLocal,
  playlistTracks,
  searchLocal,
  withAnalysis,
  type LibraryFolder,
  type Playlist,
} from "../../desktop";
import { fetchCollection, fetchFeatures, fetchLibrary, searchTracks, type DjTrack } from "../tracks";
import { hasTempo } from "./Row";
import type { BrowserState, Source } from "./state";

export const SEARCH_DELAY_MS = 350;
/** Service tracks asked for their features at once. */
export const FEATURE_GROUP = 24;

type Update<T> = (value: T | ((old: T) => T)) => void;

/** The watched folders, listed again when a scan ends; `scanEnded` counts the scans. */
export function useFolders(setFolders: (list: LibraryFolder[]) => void, scanEnded: Update<number>) {
  useEffect(() => {
    void listFolders().then(setFolders);
    const offs: (() => void)[] = [];
    let live = true;
    const keep = (o: () => void) => (live ? offs.push(o) : o());
    void listen<{ finished?: boolean }>("library-scan", (e) => {
      if (!e?.finished) return;
      void listFolders().then(setFolders);
      scanEnded((n) => n + 1);
    }).then(keep);
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, [setFolders, scanEnded]);
}

/** The user's liked songs and playlists on the service; unreachable, the browser is offline. */
export function useServiceLibrary(
  token: string | null,
  locale: Locale,
  setService: (lib: BrowserState["service"]) => void,
  setOffline: (offline: boolean) => void,
) {
  useEffect(() => {
    const abort = new AbortController();
    fetchLibrary(token, locale, abort.signal).then(
      (lib) => {
        if (abort.signal.aborted) return;
        setService(lib);
        setOffline(false);
      },
      () => {
        if (abort.signal.aborted) return;
        setService(null);
        setOffline(true);
      },
    );
    return () => abort.abort();
  }, [token, locale, setOffline, setService]);
}

export interface SourceInputs {
  source: Source;
  /** The source's name: the source object itself changes with every folder list. */
  sourceKey: string;
  text: string;
  service: BrowserState["service"];
  token: string | null;
  locale: Locale;
  queue: readonly DjTrack[];
  localLists: Playlist[];
  completed: DjTrack[];
  scanEnd: number;
  analysedCount: number;
  offline: boolean;
}

export interface SourceOutputs {
  setStatus(status: BrowserState["status"]): void;
  setLoaded: Update<DjTrack[]>;
  setLocal(tracks: DjTrack[]): void;
  setSelected(index: number): void;
}

/** Loads the open source's tracks into the list whenever it or what it shows changes. */
export function useSourceTracks(i: SourceInputs, out: SourceOutputs) {
  const { source, text, service, token, locale, queue, completed, offline } = i;
  const queueRows = source.kind === "queue" ? queue : null;
  const localRows = source.kind === "local-playlist" ? i.localLists : null;
  const downloadedRows = source.kind === "downloaded" ? completed : null;
  useEffect(() => {
    const abort = new AbortController();
    const run = async (): Promise<[DjTrack[], DjTrack[]]> => {
      switch (source.kind) {
        case "search": {
          const q = text.trim();
          if (!q) return [[], []];
          const [remote, mine] = await Promise.all([searchTracks(q, locale, abort.signal), searchLocal(q)]);
          return [remote, mine];
        }
        case "queue":
          return [[...queue], []];
        case "liked":
          return [service?.liked ?? [], []];
        case "downloaded":
          return [completed, []];
        case "folder":
          return [await folderTracks(source.folder.id), []];
        case "local-playlist":
          return [await playlistTracks(source.playlist.id), []];
        case "playlist":
          return [await fetchCollection(source.collection, token, locale, abort.signal), []];
      }
    };
    const start = () => {
      out.setStatus("loading");
      run()
        .then(async ([list, mine]) => {
          const [full, fullLocal] = await Promise.all([withAnalysis(list), withAnalysis(mine)]);
          if (abort.signal.aborted) return;
          out.setLoaded(full);
          out.setLocal(fullLocal);
          out.setSelected(0);
          out.setStatus("idle");
          if (offline) return;
          const missing = full.filter((t) => !isLocal(t) && !hasTempo(t)).map((t) => t.id);
          for (let i = 0; i < missing.length && !abort.signal.aborted; i += FEATURE_GROUP) {
            const found = await fetchFeatures(missing.slice(i, i + FEATURE_GROUP), abort.signal).catch(() => new Map());
            if (abort.signal.aborted) return;
            if (found.size > 0)
              out.setLoaded((list) => list.map((t) => (found.get(t.id) ? { ...t, features: found.get(t.id) } : t)));
          }
        })
        .catch(() => !abort.signal.aborted && out.setStatus("error"));
    };
    const timer = source.kind === "search" ? setTimeout(start, SEARCH_DELAY_MS) : (start(), null);
    return () => {
      if (timer) clearTimeout(timer);
      abort.abort();
    };
    // The source object changes with every folder list; its key names it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [i.sourceKey, text, service, token, locale, queueRows, localRows, downloadedRows, i.scanEnd, i.analysedCount]);
}
