// The service's client configuration as the web player uses it: the
// `playback` block of "/api/app/config", asked at start, every minute and
// whenever the page becomes visible again. A failed or invalid answer keeps
// the previous values; listeners hear only real changes. [main]
import { useSyncExternalStore } from "react";
import { readJson, request } from "../core/api";
import { URLS } from "../core/urls";
import { createStore } from "../core/store";

export const CLIENT_CONFIG_ADDRESS = `${URLS.APP_CONFIG}?platform=web&userVersion=4.0.0`;
export const CLIENT_CONFIG_INTERVAL_MS = 60_000;
export const CLIENT_CONFIG_TIMEOUT_MS = 8000;

export interface PlaybackClientConfig {
  adsEnabled: boolean;
  playAfterTracks: number;
  playAdsAfterPodcastMinutes: number;
  podcastSkipSeconds: number;
}

export const DEFAULT_PLAYBACK_CONFIG: PlaybackClientConfig = {
  adsEnabled: true,
  playAfterTracks: 3,
  playAdsAfterPodcastMinutes: 20,
  podcastSkipSeconds: 15,
};

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

/** The `playback` block of a configuration answer, field by field with its defaults. */
export function readPlaybackConfig(body: unknown): PlaybackClientConfig {
  const block = (body as { playback?: unknown } | null)?.playback;
  const p = (block && typeof block === "object" ? block : {}) as Record<string, unknown>;
  const d = DEFAULT_PLAYBACK_CONFIG;
  return {
    adsEnabled: typeof p.adsEnabled === "boolean" ? p.adsEnabled : d.adsEnabled,
    playAfterTracks:
      Number.isInteger(p.playAfterTracks) && (p.playAfterTracks as number) >= 0
        ? (p.playAfterTracks as number)
        : d.playAfterTracks,
    playAdsAfterPodcastMinutes: positive(p.playAdsAfterPodcastMinutes)
      ? p.playAdsAfterPodcastMinutes
      : d.playAdsAfterPodcastMinutes,
    podcastSkipSeconds: positive(p.podcastSkipSeconds) ? p.podcastSkipSeconds : d.podcastSkipSeconds,
  };
}

/** One request; throws on a network failure, a time-out, a non-2xx status or a body that is not JSON. */
export async function fetchPlaybackConfig(token: string | undefined): Promise<PlaybackClientConfig> {
  const headers: Record<string, string> = token ? { authorization: token } : {};
  const r = await request(CLIENT_CONFIG_ADDRESS, { headers, cache: "no-store", timeoutMs: CLIENT_CONFIG_TIMEOUT_MS });
  if (!r.ok) throw new Error(`Client configuration request failed with status ${r.status}`);
  const body = await readJson<unknown>(r);
  if (body === null || typeof body !== "object") throw new Error("Invalid client configuration");
  return readPlaybackConfig(body);
}

type Listener = () => void;

/** The latest configuration and its listeners. */
export function createConfigStore(initial = DEFAULT_PLAYBACK_CONFIG) {
  const store = createStore(initial);
  return {
    get: store.get,
    set(next: PlaybackClientConfig) {
      if (JSON.stringify(next) === JSON.stringify(store.get())) return;
      store.set(next);
    },
    subscribe(l: Listener) {
      const off = store.subscribe(l);
      return () => void off();
    },
  };
}

export const playbackClientConfig = createConfigStore();

/**
 * Asks at once, then every minute and when the page becomes visible again.
 * Overlapping answers are settled by order: an older answer arriving late
 * does not replace a newer one. Returns the stop.
 */
export function pollPlaybackConfig(opts: {
  fetch: () => Promise<PlaybackClientConfig>;
  store: ReturnType<typeof createConfigStore>;
  document: EventTarget & { visibilityState: string };
  every?: (fn: () => void, ms: number) => () => void;
}): () => void {
  let asked = 0;
  let applied = 0;
  const ask = () => {
    const n = ++asked;
    opts.fetch().then(
      (c) => {
        if (n < applied) return;
        applied = n;
        opts.store.set(c);
      },
      () => {
        // The previous values stay.
      },
    );
  };
  const every =
    opts.every ??
    ((fn, ms) => {
      const t = setInterval(fn, ms);
      return () => clearInterval(t);
    });
  const visible = () => opts.document.visibilityState === "visible" && ask();
  ask();
  const stopTimer = every(ask, CLIENT_CONFIG_INTERVAL_MS);
  opts.document.addEventListener("visibilitychange", visible);
  return () => {
    stopTimer();
    opts.document.removeEventListener("visibilitychange", visible);
  };
}

export function usePlaybackClientConfig(): PlaybackClientConfig {
  return useSyncExternalStore(playbackClientConfig.subscribe, playbackClientConfig.get, playbackClientConfig.get);
}
