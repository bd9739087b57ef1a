// The interface side of the native downloads queue: one module-level copy of
// the queue (filled by `downloads_list`, then replaced by every "downloads"
// event), the conversion of a catalogue track into a queue entry, the queue
// actions and the hooks through which views show and start downloads.
// Actions pass the native rejection text to their caller.
import { useMemo } from "react";
import { toast } from "sonner";
import { invoke, listen } from "../core/bridge";
import { getAppLocale } from "../core/locale";
import { FALLBACK_PICTURE } from "../core/net";
import { useAuth } from "../core/session/AuthProvider";
import { toSameOriginRoute } from "../core/address";
import { createStore } from "../core/store";

export type DownloadStatus = "pending" | "downloading" | "paused" | "failed" | "completed";

export interface Item {
  id: string;
  title: string;
  artist: string;
  source: string;
  track: Record<string, unknown>;
  status: DownloadStatus;
  progress: number;
  error: string | null;
  has_art: boolean;
}

export interface NewItem {
  id: string;
  title: string;
  artist: string;
  source: string;
  track: Record<string, unknown>;
}

export const FALLBACK_COVER = FALLBACK_PICTURE;

const STATUSES: ReadonlySet<string> = new Set(["pending", "downloading", "paused", "failed", "completed"]);

/** Keeps the entries the views can show; the native side sends them whole. */
function queueOf(payload: unknown): Item[] {
  if (!Array.isArray(payload)) return [];
  return payload.filter(
    (e): e is Item =>
      !!e && typeof e === "object" && typeof (e as Item).id === "string" && STATUSES.has((e as Item).status),
  );
}

export const downloadsStore = createStore<Item[]>([], (store) => {
  let heard = false;
  void listen<unknown>("downloads", (payload) => {
    heard = true;
    store.set(queueOf(payload));
  });
  invoke<unknown>("downloads_list").then(
    (list) => {
      if (!heard) store.set(queueOf(list));
    },
    () => {},
  );
});

export const useDownloads = () => downloadsStore.use();

// ---- converting a track --------------------------------------------------

type Track = Record<string, unknown>;

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

/** The download address of a track: a same-origin "/api/" path, or "". */
export function downloadAddress(track: Track, link?: string | null): string {
  const first = [link, track.downloadLink, track.streamLink, track.bucketLink].find(nonBlank);
  return first ? toSameOriginRoute(first.trim()) : "";
}

export function toNewItem(track: Track, link?: string | null): NewItem | null {
  const source = downloadAddress(track, link);
  const rawId = track.id ?? track.trackId;
  const id = rawId === undefined || rawId === null ? "" : String(rawId);
  if (!source.startsWith("/api/") || id === "") return null;
  const persian = getAppLocale() === "fa" && nonBlank(track.nameFa) ? track.nameFa : "";
  const title = persian || text(track.trackName) || text(track.name) || id;
  const artists = Array.isArray(track.artists) ? track.artists : [];
  const artist = artists
    .map((a) => (a && typeof a === "object" ? text((a as Track).name) : ""))
    .filter((n) => n !== "")
    .join(", ");
  return { id, title, artist, source, track };
}

// ---- actions -------------------------------------------------------------

/** The download record of a console track: its id, name, artist, picture and address. */
export function fromDeckTrack(t: { id: string; name: string; artist: string; image?: string; link: string }): Track {
  return { id: t.id, trackName: t.name, artists: [{ name: t.artist }], images: t.image, downloadLink: t.link };
}

export function addTracks(tracks: Track[]): Promise<void> {
  const items = tracks.map((t) => toNewItem(t)).filter((i): i is NewItem => i !== null);
  return invoke<null>("downloads_add", { items }).then(() => {});
}

export function addTrack(track: Track, link?: string | null): Promise<void> {
  const item = toNewItem(track, link);
  return invoke<null>("downloads_add", { items: item ? [item] : [] }).then(() => {});
}

const withIds = (ids?: string[]) => (ids ? { ids } : {});
export const pauseDownloads = (ids?: string[]) => invoke<null>("downloads_pause", withIds(ids)).then(() => {});
export const resumeDownloads = (ids?: string[]) => invoke<null>("downloads_resume", withIds(ids)).then(() => {});
export const removeDownloads = (ids?: string[]) => invoke<null>("downloads_remove", withIds(ids)).then(() => {});
export const exportDownload = (id: string) => invoke<string>("downloads_export", { id });

// ---- covers --------------------------------------------------------------

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

function firstImage(v: unknown): string {
  if (nonEmpty(v)) return v;
  if (Array.isArray(v)) {
    const first = v[0];
    if (nonEmpty(first)) return first;
    if (first && typeof first === "object" && nonEmpty((first as Track).url)) return (first as Track).url as string;
  }
  return "";
}

export function coverOf(item: Item): string {
  if (item.has_art) return "/api/local-art/" + encodeURIComponent(item.id);
  const t = item.track ?? {};
  const album = t.album && typeof t.album === "object" ? (t.album as Track) : {};
  return (
    firstImage(t.images) || firstImage(t.image) || firstImage(t.imageUrl) || firstImage(album.images) || FALLBACK_COVER
  );
}

export function withCover(item: Item): Track {
  const cover = coverOf(item);
  return { ...(item.track ?? {}), images: cover, image: cover, imageUrl: cover };
}

/** A completed entry as the console's track, playing from its source address. */
export function downloadedTrack(item: Item) {
  const t = item.track ?? {};
  const duration = [t.durationMs, t.duration_ms].find((v): v is number => typeof v === "number" && Number.isFinite(v));
  const features = t.audioFeatures ?? t.features;
  return {
    id: item.id,
    name: item.title,
    artist: item.artist,
    link: item.source,
    image: coverOf(item),
    ...(duration === undefined ? {} : { durationMs: duration }),
    features: features && typeof features === "object" ? (features as Record<string, unknown>) : null,
  };
}

// ---- hooks ---------------------------------------------------------------

const entryOf = (queue: Item[], id: string) => queue.find((e) => e.id === id);

export function useSyncTrackDownload({
  trackId,
  track,
  link,
}: {
  trackId: string;
  track: Track;
  link?: string | null;
}) {
  const queue = useDownloads();
  const { isAuthenticated } = useAuth();
  const entry = entryOf(queue, trackId);
  return {
    progress: entry ? Math.round(entry.progress * 100) : 0,
    onDownload: entry?.status === "pending" || entry?.status === "downloading",
    isAuthenticated,
    canDownload: downloadAddress(track, link).startsWith("/api/"),
    inTrackList: entry?.status === "completed",
    downloadAndSaveFile: (link2?: string | null) => addTrack(track, link2 || link),
    deleteFile: () => removeDownloads([trackId]),
  };
}

export function useLocalDeviceTracks(trackId: string) {
  const queue = useDownloads();
  const trackList = useMemo(() => queue.filter((e) => e.status === "completed").map((e) => e.id), [queue]);
  return { trackList, inTrackList: trackList.includes(trackId) };
}

export function useDownloadedTracks(enabled: boolean) {
  const queue = useDownloads();
  const tracks = useMemo(
    () => (enabled ? queue.filter((e) => e.status === "completed").map(withCover) : []),
    [queue, enabled],
  );
  return { tracks, isLoading: false };
}

export function useSaveToDevice() {
  return {
    handleSave: (id: string) =>
      exportDownload(id).then(
        (path) => void toast.success(String(path)),
        () => void toast.error("Save failed"),
      ),
  };
}
