// Loads the analyses of the songs about to play from the local API, one
// request for up to three ids, with a cache of recent records. Each load
// supersedes the one before it: its request is aborted and its result is
// dropped. [main]
import { request } from "../../core/api";
import { fetchStoredAnalysis } from "../../desktop";
import type { TrackAnalysis } from "./analysis";

const MAX_IDS = 3;

export interface AnalysisRequest {
  id: string;
  /** The `audioHash` and `sourceGeneration` the record must carry, when known. */
  audioHash?: string | null;
  sourceGeneration?: number | string | null;
}

export type AnalysisResult = Map<string, TrackAnalysis | null>;

function matches(record: TrackAnalysis, want: AnalysisRequest): boolean {
  const f = record.features ?? ({} as TrackAnalysis["features"]);
  const hashOk = want.audioHash == null || f.audioHash === want.audioHash;
  const genOk = want.sourceGeneration == null || String(f.sourceGeneration) === String(want.sourceGeneration);
  return hashOk && genOk;
}

const readable = (r: unknown): r is TrackAnalysis =>
  !!r &&
  typeof r === "object" &&
  typeof (r as TrackAnalysis).trackId === "string" &&
  Array.isArray((r as TrackAnalysis).beatsMs) &&
  Array.isArray((r as TrackAnalysis).downbeatsMs) &&
  typeof (r as TrackAnalysis).features === "object";

export class QueueAnalysisLoader {
  private readonly cache = new Map<string, TrackAnalysis>();
  private current: AbortController | null = null;

  constructor(
    private readonly capacity = 12,
    private readonly fetcher: (url: string, init: RequestInit) => Promise<Response> = request,
  ) {}

  /** Records of the asked ids (null where none); null when a newer load superseded this one. */
  async load(requests: readonly AnalysisRequest[]): Promise<AnalysisResult | null> {
    this.current?.abort();
    const controller = new AbortController();
    this.current = controller;
    const asked: AnalysisRequest[] = [];
    for (const r of requests) if (r.id && !asked.some((a) => a.id === r.id) && asked.length < MAX_IDS) asked.push(r);

    const result: AnalysisResult = new Map();
    const missing: AnalysisRequest[] = [];
    for (const r of asked) {
      const hit = this.cache.get(r.id);
      if (hit && matches(hit, r)) {
        this.touch(hit);
        result.set(r.id, hit);
      } else {
        result.set(r.id, null);
        missing.push(r);
      }
    }
    if (missing.length) {
      let tracks: Record<string, unknown> = {};
      try {
        tracks = await fetchStoredAnalysis(
          missing.map((r) => r.id),
          controller.signal,
          this.fetcher,
        );
      } catch {
        if (controller.signal.aborted) return null;
        for (const r of missing) result.set(r.id, null);
        return this.current === controller ? result : null;
      }
      if (this.current !== controller) return null;
      for (const r of missing) {
        const record = tracks[r.id];
        if (readable(record) && record.trackId === r.id && matches(record, r)) {
          this.touch(record);
          result.set(r.id, record);
        }
      }
    }
    return this.current === controller ? result : null;
  }

  cancel(): void {
    this.current?.abort();
    this.current = null;
  }

  cached(id: string): TrackAnalysis | null {
    return this.cache.get(id) ?? null;
  }

  private touch(record: TrackAnalysis): void {
    this.cache.delete(record.trackId);
    this.cache.set(record.trackId, record);
    while (this.cache.size > this.capacity) this.cache.delete(this.cache.keys().next().value as string);
  }
}
