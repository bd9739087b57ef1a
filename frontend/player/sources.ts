// Where a song's audio comes from on the page: the availability check, the
// source resolver in front of the preload worker (with the messages the two
// exchange), and the preload window the worker is told to keep. A failed
// check or a resolver that does not answer in time falls back to the
// song's own route.
import { request } from "../core/api";
import { toSameOriginRoute } from "../core/address";
import type { PlaybackContext, Playlist, Track, TrackId } from "./context";
import { TrackUnavailableError } from "./machine";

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
