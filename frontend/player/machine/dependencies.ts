// What the playback machine needs from outside, injected so that the chart
// runs the same on fakes in tests: the stored queue, the source resolver,
// the ad service, the Sing pair, the continuation, storage, notices,
// reports and the clock; and the errors the services answer with.
import type { ContinuationAnswer, ContinuationRequest } from "../continuation";
import type { PersistedPlayback, PlaybackContext, Track, TrackId } from "../context";

export class TrackUnavailableError extends Error {
  readonly trackId: TrackId;
  readonly status = 404;
  constructor(trackId: TrackId) {
    super(`Track unavailable: ${trackId}`);
    this.name = "TrackUnavailableError";
    this.trackId = trackId;
  }
}

export class MixerRequestError extends Error {
  readonly status: number;
  constructor(status: number, message = `Mixer request failed with status ${status}`) {
    super(message);
    this.name = "MixerRequestError";
    this.status = status;
  }
}

/** Recognised also by name and status, as it arrives from a worker. */
export function isTrackUnavailableError(e: unknown): boolean {
  const x = e as { name?: string; status?: number } | null;
  return e instanceof TrackUnavailableError || (!!x && x.name === "TrackUnavailableError" && x.status === 404);
}

export interface AdBreak {
  config: { playAfterTracks: number; adsEnabled?: boolean };
  ads: Track[];
}

export interface PlaybackDependencies {
  hydrate(): Promise<Partial<PersistedPlayback>>;
  resolveSource(entry: Track): Promise<string>;
  checkAds(): Promise<AdBreak>;
  loadMixer(entry: Track): Promise<{ vocal: string; accompaniment: string }>;
  fetchContinuation(req: ContinuationRequest): Promise<ContinuationAnswer>;
  persist(context: PlaybackContext): void;
  requireAuthentication(): void;
  notifyTrackUnavailable(entry: Track): void;
  notifyMixerUnavailable(): void;
  notifyMixerServerError(): void;
  track(event: Record<string, unknown>): void;
  product(name: string, fields: Record<string, unknown>): void;
  nowMilliseconds(): number;
}

export function createFallbackDependencies(): PlaybackDependencies {
  return {
    hydrate: async () => ({ playlist: null, originalPlaylist: null, currentIndex: null }),
    resolveSource: async (entry) => entry.downloadLink ?? "",
    checkAds: async () => ({ config: { playAfterTracks: 3, adsEnabled: true }, ads: [] }),
    loadMixer: async () => {
      throw new Error("Mixer dependency is not configured");
    },
    fetchContinuation: async (req) => ({ tracks: [], nextCursor: req.cursor, hasMore: false }),
    persist: () => {},
    requireAuthentication: () => {},
    notifyTrackUnavailable: () => {},
    notifyMixerUnavailable: () => {},
    notifyMixerServerError: () => {},
    track: () => {},
    product: () => {},
    nowMilliseconds: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
  };
}
