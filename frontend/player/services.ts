// The playback machine's services on the page: the stored queue, the ad
// break, the Sing pair, the continuation of a finished list, the
// availability check and the source resolver in front of the preload
// worker, and the preload window the worker is told to keep. Storage
// failures fall back to defaults; request failures reject with the texts
// the machine shows.
import { readJson, request } from "../core/api";
import { SERVICE_ORIGIN, toSameOriginRoute } from "../core/address";
import type {
  ContinuationAnswer,
  ContinuationRequest,
  PersistedPlayback,
  PlaybackContext,
  Playlist,
  Track,
  TrackId,
} from "./context";
import { MixerRequestError, TrackUnavailableError, type AdBreak } from "./machine";

export const PLAYBACK_KEY = "morvink_playback_v1";
export const AD_CADENCE_KEY = "morvink_ad_cadence_v1";

function storage(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? localStorage : sessionStorage;
  } catch {
    return null;
  }
}

const isList = (v: unknown): v is Playlist =>
  !!v && typeof v === "object" && Array.isArray((v as { tracks?: unknown }).tracks);

// ---- stored queue ----------------------------------------------------------------

export function hydratePlayback(
  local: Storage | null = storage("local"),
  session: Storage | null = storage("session"),
): PersistedPlayback {
  const out: PersistedPlayback = {
    playlist: null,
    originalPlaylist: null,
    currentIndex: null,
    shuffled: false,
    repeatMode: "off",
    manualQueueIds: [],
    guestPlayCount: 0,
    lastGuestCountedTrackId: null,
    completedSinceAd: 0,
  };
  try {
    const raw = JSON.parse(local?.getItem(PLAYBACK_KEY) ?? "null");
    if (raw && raw.version === 1) {
      if (isList(raw.playlist)) out.playlist = raw.playlist;
      if (isList(raw.originalPlaylist)) out.originalPlaylist = raw.originalPlaylist;
      const n = out.playlist?.tracks.length ?? 0;
      if (n && typeof raw.currentIndex === "number" && Number.isFinite(raw.currentIndex))
        out.currentIndex = Math.min(Math.max(0, Math.floor(raw.currentIndex)), n - 1);
      out.shuffled = raw.shuffled === true;
      out.repeatMode = raw.repeatMode === "one" ? "one" : "off";
      if (Array.isArray(raw.manualQueueIds))
        out.manualQueueIds = raw.manualQueueIds.filter((x: unknown) => typeof x === "string");
      const g = Math.floor(Number(raw.guestPlayCount));
      out.guestPlayCount = Number.isFinite(g) && g >= 0 ? g : 0;
      if (typeof raw.lastGuestCountedTrackId === "string") out.lastGuestCountedTrackId = raw.lastGuestCountedTrackId;
    }
  } catch {
    return hydrateCadence(session, { ...out, playlist: null, originalPlaylist: null, currentIndex: null });
  }
  return hydrateCadence(session, out);
}

function hydrateCadence(session: Storage | null, out: PersistedPlayback): PersistedPlayback {
  try {
    const raw = JSON.parse(session?.getItem(AD_CADENCE_KEY) ?? "null");
    const n = Math.floor(Number(raw?.completedSinceAd));
    if (raw?.version === 1 && Number.isFinite(n) && n >= 0) out.completedSinceAd = n;
  } catch {
    out.completedSinceAd = 0;
  }
  return out;
}

export function persistPlayback(
  c: PlaybackContext,
  local: Storage | null = storage("local"),
  session: Storage | null = storage("session"),
): void {
  try {
    local?.setItem(
      PLAYBACK_KEY,
      JSON.stringify({
        version: 1,
        playlist: c.playlist,
        originalPlaylist: c.originalPlaylist,
        currentIndex: c.currentIndex,
        shuffled: c.shuffled,
        repeatMode: c.repeatMode,
        manualQueueIds: c.manualQueueIds,
        guestPlayCount: c.guestPlayCount,
        lastGuestCountedTrackId: c.lastGuestCountedTrackId,
      }),
    );
  } catch {
    // A full or refused store keeps the previous queue.
  }
  try {
    session?.setItem(AD_CADENCE_KEY, JSON.stringify({ version: 1, completedSinceAd: c.completedSinceAd }));
  } catch {
    // As above.
  }
}

// ---- ad break ---------------------------------------------------------------------

export const AD_CHECK_TIMEOUT_MS = 3000;

export function isAdTrack(v: unknown): v is Track {
  const t = v as Record<string, unknown> | null;
  if (!t || typeof t !== "object" || t.type !== "ad") return false;
  for (const k of ["id", "trackName", "images", "downloadLink", "bucketLink", "streamLink"])
    if (typeof t[k] !== "string") return false;
  if (typeof t.trackDuration !== "number" || !(t.trackDuration > 0) || !Array.isArray(t.artists)) return false;
  return (t.artists as { profile?: { name?: unknown } }[]).every(
    (a) => typeof a?.profile?.name === "string" && a.profile.name !== "",
  );
}

export async function checkAdBreak(token: string | undefined, probe = false): Promise<AdBreak> {
  const headers: Record<string, string> = token ? { authorization: token } : {};
  let r: Response;
  try {
    r = await request("/api/ads/check-break" + (probe ? "?probe=1" : ""), { headers, timeoutMs: AD_CHECK_TIMEOUT_MS });
  } catch (e) {
    if ((e as { name?: string })?.name === "AbortError") throw new Error("Ad break request timed out");
    throw e;
  }
  if (!r.ok) throw new Error(`Ad break request failed with status ${r.status}`);
  const body = await readJson<{ config?: { playAfterTracks?: unknown; adsEnabled?: unknown }; ads?: unknown }>(r);
  const pta = body?.config?.playAfterTracks;
  const enabled = body?.config?.adsEnabled;
  if (
    !body ||
    !Number.isInteger(pta) ||
    (pta as number) <= 0 ||
    (enabled !== undefined && typeof enabled !== "boolean") ||
    !Array.isArray(body.ads) ||
    !body.ads.every(isAdTrack)
  )
    throw new Error("Invalid ad break response");
  return { config: { playAfterTracks: pta as number, adsEnabled: enabled !== false }, ads: body.ads as Track[] };
}

// ---- Sing pair ------------------------------------------------------------------

export async function fetchMixerSources(songAddress: string): Promise<{ vocal: string; accompaniment: string }> {
  const absolute = new URL(songAddress, SERVICE_ORIGIN).href;
  const r = await request("/api/removeVocals?trackUrl=" + encodeURIComponent(absolute), {
    method: "POST",
    headers: { "content-type": "application/json" },
  });
  if (!r.ok) throw new MixerRequestError(r.status);
  const body = await readJson<{ vocal?: unknown; accompaniment?: unknown }>(r);
  if (typeof body?.vocal !== "string" || typeof body?.accompaniment !== "string")
    throw new Error("Invalid mixer response");
  return { vocal: body.vocal, accompaniment: body.accompaniment };
}

// ---- continuation -------------------------------------------------------------------

export function createContinuationClient(token: () => string | undefined, source = "album") {
  return async (req: ContinuationRequest & { limit?: number }): Promise<ContinuationAnswer> => {
    if (!req.seedIds.length) return { tracks: [], nextCursor: req.cursor, hasMore: false };
    const t = token();
    const headers: Record<string, string> = t ? { "x-morvink-token": t } : {};
    const ai = req.aiContinuation !== undefined && req.aiContinuation !== null;
    let r: Response;
    if (ai) {
      r = await request("/api/v3/continue", {
        method: "POST",
        headers: { ...headers, "content-type": "application/json" },
        body: JSON.stringify({
          seed: req.seedIds,
          exclude: req.excludeIds,
          cursor: req.cursor,
          source,
          aiContinuation: req.aiContinuation,
        }),
      });
    } else {
      const q = new URLSearchParams({ seed: req.seedIds.join(","), cursor: String(req.cursor), source });
      if (req.excludeIds.length) q.set("exclude", req.excludeIds.join(","));
      if (req.limit !== undefined) q.set("limit", String(req.limit));
      r = await request("/api/v3/continue?" + q.toString(), { headers });
    }
    if (!r.ok) throw new Error(`continuation failed: ${r.status}`);
    const body =
      (await readJson<{ tracks?: unknown; nextCursor?: unknown; hasMore?: unknown; aiContinuation?: unknown }>(r)) ??
      {};
    const tracks = Array.isArray(body.tracks) ? (body.tracks as Track[]) : [];
    const out: ContinuationAnswer = {
      tracks,
      nextCursor: typeof body.nextCursor === "number" ? body.nextCursor : req.cursor + tracks.length,
      hasMore: body.hasMore !== false,
    };
    if (ai && body.aiContinuation !== undefined) out.aiContinuation = body.aiContinuation;
    return out;
  };
}

// ---- availability and the resolver ---------------------------------------------------------

export const AVAILABILITY_TIMEOUT_MS = 4000;
export const RESOLVE_TIMEOUT_MS = 10_000;
export const RESOLVER_WAIT_MS = 3000;
export const MAX_LIVE_OBJECT_URLS = 6;

export type Availability =
  { status: "available"; audioUrl?: string } | { status: "unavailable" } | { status: "failed" };

export function readAudioUrlHeader(headers: Headers): string | undefined {
  const v = headers.get("X-Morvink-Audio-Url");
  if (!v) return undefined;
  try {
    return new URL(v).protocol === "https:" ? v : undefined;
  } catch {
    return undefined;
  }
}

export async function checkTrackAvailability(
  address: string,
  timeout = AVAILABILITY_TIMEOUT_MS,
): Promise<Availability> {
  try {
    const r = await request(address, { method: "HEAD", credentials: "same-origin", timeoutMs: timeout });
    if (r.status === 404) return { status: "unavailable" };
    return { status: "available", audioUrl: readAudioUrlHeader(r.headers) };
  } catch {
    return { status: "failed" };
  }
}

export function toTrackKey(id: unknown): string | null {
  if (typeof id === "string" && id !== "") return id;
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  return null;
}

export interface PreloadTarget {
  id: TrackId;
  url: string;
}
export interface PreloadWindow {
  key: string;
  keepIds: TrackId[];
  targets: PreloadTarget[];
}
export const EMPTY_PRELOAD_WINDOW: PreloadWindow = { key: "empty", keepIds: [], targets: [] };

/** What the page posts to the worker and hears back. */
export type ToWorker =
  | { type: "get"; fileName: string }
  | { type: "preload-window"; window: PreloadWindow; token?: string }
  | { type: "preload-dispose" };
export type FromWorker =
  | { blob: Blob; trackName?: string; trackId: string }
  | { fileUrl: string; trackId: string }
  | { error: string; trackId: string }
  | { type: "preload-unavailable"; trackId: TrackId };

export interface WorkerLike {
  postMessage(message: ToWorker): void;
  addEventListener(type: "message", listener: (e: MessageEvent<FromWorker>) => void): void;
  removeEventListener(type: "message", listener: (e: MessageEvent<FromWorker>) => void): void;
}

export interface ResolverOptions {
  /** Where the worker's preload requests go (the page origin, or the local API in the shell). */
  preloadBaseUrl: string;
  /** How the worker's absolute address of a service path is made. */
  routeTarget?: (absolute: string) => string;
  /** The session token the worker sends as `x-morvink-token`. */
  token?: () => string | undefined;
  checkAvailability?: (address: string) => Promise<Availability>;
  createObjectURL?: (blob: Blob) => string;
  revokeObjectURL?: (url: string) => void;
  resolveTimeoutMs?: number;
}

export interface SourceResolver {
  resolve(entry: Track): Promise<string>;
  updatePreloadWindow(window: PreloadWindow): void;
  subscribeUnavailable(listener: (id: TrackId) => void): () => void;
  dispose(): void;
}

export function createSourceResolver(worker: WorkerLike, options: ResolverOptions): SourceResolver {
  const check = options.checkAvailability ?? checkTrackAvailability;
  const makeUrl = options.createObjectURL ?? ((b: Blob) => URL.createObjectURL(b));
  const revoke = options.revokeObjectURL ?? ((u: string) => URL.revokeObjectURL(u));
  const timeout = options.resolveTimeoutMs ?? RESOLVE_TIMEOUT_MS;
  const live = new Map<string, string>(); // key → object address, oldest first
  const pending = new Map<string, { fallback: string; settle: (v: string | Error) => void }>();
  const listeners = new Set<(id: TrackId) => void>();
  let lastKey: string | null = null;
  let disposed = false;

  const remember = (key: string, url: string) => {
    live.delete(key);
    live.set(key, url);
    while (live.size > MAX_LIVE_OBJECT_URLS) {
      const [oldKey, oldUrl] = live.entries().next().value!;
      live.delete(oldKey);
      revoke(oldUrl);
    }
  };

  const onMessage = (e: MessageEvent<FromWorker>) => {
    const m = e.data;
    if ("type" in m && m.type === "preload-unavailable") {
      for (const l of listeners) l(m.trackId);
      return;
    }
    const key = toTrackKey((m as { trackId?: unknown }).trackId);
    const p = key === null ? undefined : pending.get(key);
    if (!p || key === null) return;
    pending.delete(key);
    if ("blob" in m) {
      const url = makeUrl(m.blob);
      remember(key, url);
      p.settle(url);
    } else if ("fileUrl" in m) p.settle(m.fileUrl);
    else
      void check(p.fallback).then((a) => {
        if (a.status === "unavailable") p.settle(new TrackUnavailableError(key));
        else p.settle(a.status === "available" && a.audioUrl ? a.audioUrl : p.fallback);
      });
  };
  worker.addEventListener("message", onMessage);

  return {
    resolve(entry) {
      if (entry.type === "ad") return Promise.resolve(entry.downloadLink ?? "");
      const fallback = toSameOriginRoute(entry.downloadLink ?? "");
      const key = toTrackKey(entry.id);
      if (key === null || disposed) return Promise.resolve(fallback);
      const url = live.get(key);
      if (url) {
        remember(key, url);
        return Promise.resolve(url);
      }
      pending.get(key)?.settle(pending.get(key)!.fallback);
      return new Promise<string>((resolve, reject) => {
        let done = false;
        const timer = setTimeout(() => record.settle(fallback), timeout);
        const record = {
          fallback,
          settle: (v: string | Error) => {
            if (done) return;
            done = true;
            clearTimeout(timer);
            if (pending.get(key) === record) pending.delete(key);
            if (v instanceof Error) reject(v);
            else resolve(v);
          },
        };
        pending.set(key, record);
        worker.postMessage({ type: "get", fileName: key });
      });
    },
    updatePreloadWindow(window) {
      if (disposed || window.key === lastKey) return;
      lastKey = window.key;
      const route = options.routeTarget ?? ((a: string) => a);
      const targets = window.targets.map((t) => ({
        id: t.id,
        url: route(new URL(t.url, options.preloadBaseUrl).href),
      }));
      const token = options.token?.();
      worker.postMessage({ type: "preload-window", window: { ...window, targets }, ...(token ? { token } : {}) });
    },
    subscribeUnavailable(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispose() {
      disposed = true;
      worker.removeEventListener("message", onMessage);
      for (const p of [...pending.values()]) p.settle(p.fallback);
      for (const url of live.values()) revoke(url);
      live.clear();
      worker.postMessage({ type: "preload-dispose" });
    },
  };
}

/** A value that may arrive later; `get` waits for it up to `ms`. */
export function createLateValue<T>() {
  let value: T | null = null;
  let waiters: ((v: T | null) => void)[] = [];
  return {
    set(v: T | null) {
      value = v;
      if (v !== null) {
        for (const w of waiters) w(v);
        waiters = [];
      }
    },
    get(ms: number): Promise<T | null> {
      if (value !== null) return Promise.resolve(value);
      return new Promise((resolve) => {
        const w = (v: T | null) => {
          clearTimeout(timer);
          resolve(v);
        };
        const timer = setTimeout(() => {
          waiters = waiters.filter((x) => x !== w);
          resolve(null);
        }, ms);
        waiters.push(w);
      });
    },
  };
}

// ---- preload planning --------------------------------------------------------------------

export function getTrackPreloadThreshold(duration: number): number {
  if (!(duration > 0) || !Number.isFinite(duration)) return 30;
  return Math.min(60, Math.max(20, duration * 0.2));
}

const isEligibleMusicTrack = (t: Track | undefined) => !!t && t.type !== "persianPodcast" && t.type !== "ad";

export function planTrackPreloadWindow(
  list: Playlist | null,
  index: number | null,
  listenedSeconds: number,
  threshold: number,
): PreloadWindow {
  if (!list || index === null || index < 0 || index >= list.tracks.length) return EMPTY_PRELOAD_WINDOW;
  const current = list.tracks[index];
  if (current.type === "persianPodcast") return EMPTY_PRELOAD_WINDOW;
  const next = list.tracks
    .slice(index + 1)
    .filter(isEligibleMusicTrack)
    .slice(0, 2);
  const reached = listenedSeconds >= threshold;
  const targets = reached
    ? next.filter((t) => t.downloadLink).map((t) => ({ id: t.id, url: toSameOriginRoute(t.downloadLink!) }))
    : [];
  const keepIds = [current.id, ...next.map((t) => t.id)];
  return { key: JSON.stringify([current.id, keepIds, targets.map((t) => [t.id, t.url])]), keepIds, targets };
}

/** The window for a context, or null while an ad plays (no change). */
export function planTrackPreloadFromContext(c: PlaybackContext): PreloadWindow | null {
  if (c.contentMode === "ad") return null;
  if (c.currentIndex === null || !c.playlist) return EMPTY_PRELOAD_WINDOW;
  const item = c.playlist.tracks[c.currentIndex];
  const duration = c.duration > 0 ? c.duration : (item?.trackDuration ?? 0) / 1000;
  const threshold = getTrackPreloadThreshold(duration);
  const listened = c.listenedSeconds >= threshold ? threshold : 0;
  return planTrackPreloadWindow(c.playlist, c.currentIndex, listened, threshold);
}

// ---- recently played -------------------------------------------------------------------------

export interface RecentlyPlayedEntry {
  itemId: string;
  itemType: "PLAYLIST" | "ARTIST" | "ALBUM" | "TRACK";
  name: string;
  images: string;
  item: Record<string, unknown>;
}

const blank = (v: unknown) => typeof v !== "string" || v.trim() === "";

export function pickImages(o: Record<string, unknown>): string {
  const images = o.images;
  if (Array.isArray(images)) {
    const first = images[0] as unknown;
    if (typeof first === "string") return first;
    if (first && typeof (first as { url?: unknown }).url === "string") return (first as { url: string }).url;
  }
  for (const k of ["images", "image", "cover", "artwork"]) if (!blank(o[k])) return o[k] as string;
  return "";
}

/** What the recently-played list gets for the current track of a list, or null. */
export function toRecentlyPlayedEntry(
  list: Playlist | null,
  track: Track | null,
  continuation: { queueKey: string | null; appendedIds: TrackId[] },
  queueKey: string,
): RecentlyPlayedEntry | null {
  if (!track) return null;
  if (continuation.queueKey === queueKey && continuation.appendedIds.includes(track.id)) return null;
  if (list) {
    const id = [list.id, list.uri].find((v) => !blank(v)) as string | undefined;
    const kind = `${list.type ?? list.kind ?? list.itemType ?? ""}${id ?? ""}`.toLowerCase();
    const type = kind.includes("playlist")
      ? "PLAYLIST"
      : kind.includes("artist")
        ? "ARTIST"
        : kind.includes("album")
          ? "ALBUM"
          : null;
    const name = (list.name ?? list.title) as string | undefined;
    const image = pickImages(list) || pickImages(track);
    if (type && id && !["action-playlist", "undefined", "null"].includes(id.toLowerCase()) && !blank(name) && image) {
      const item: Record<string, unknown> = { ...list };
      for (const k of ["tracks", "items", "songs", "album_tracks", "podcasts"]) delete item[k];
      return { itemId: id, itemType: type, name: name!, images: image, item };
    }
  }
  const name = [track.trackName, track.name, track.title].find((v) => !blank(v)) as string | undefined;
  const image = pickImages(track);
  const id = toTrackKey(track.id);
  if (!id || !name || !image) return null;
  return { itemId: id, itemType: "TRACK", name, images: image, item: { ...track } };
}
