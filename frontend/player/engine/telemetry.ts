// The player's diagnostics log and playback telemetry.

export const DIAGNOSTICS_KEY = "morvink_playback_diagnostics_v1";
export const DIAGNOSTICS_LIMIT = 100;

export interface Diagnostic {
  timestamp: string;
  monotonicMs: number;
  event: string;
  visibility: "visible" | "hidden";
  desiredTransport: string;
  recoveryStatus: string;
  audio: { paused: boolean; ended: boolean; readyState: number; networkState: number; currentTime: number } | null;
  errorName?: string;
  [field: string]: unknown;
}

const isDiagnostic = (d: unknown): d is Diagnostic => {
  const x = d as Diagnostic;
  return (
    !!x &&
    typeof x.timestamp === "string" &&
    typeof x.monotonicMs === "number" &&
    typeof x.event === "string" &&
    (x.visibility === "visible" || x.visibility === "hidden") &&
    (x.audio === null || typeof x.audio === "object")
  );
};

export function appendDiagnostic(store: Storage | null, entry: Diagnostic): Diagnostic[] {
  let list: Diagnostic[] = [];
  try {
    const raw = JSON.parse(store?.getItem(DIAGNOSTICS_KEY) ?? "[]");
    if (Array.isArray(raw)) list = raw.filter(isDiagnostic);
  } catch {
    list = [];
  }
  const clean = { ...entry, ...(entry.errorName ? { errorName: entry.errorName.slice(0, 80) } : {}) };
  list = [...list, clean].filter(isDiagnostic).slice(-DIAGNOSTICS_LIMIT);
  try {
    store?.setItem(DIAGNOSTICS_KEY, JSON.stringify(list));
  } catch {
    // Diagnostics are best effort.
  }
  return list;
}

export const TELEMETRY_BUFFER = 200;
export const TELEMETRY_BATCH = 50;
export const TELEMETRY_DELAY_MS = 30_000;

export interface TelemetryEvent {
  type: string;
  trackId: unknown;
  source: string | null;
  state: string;
  message?: string;
  at: string;
  sinceLoadMs: number;
  detail?: Record<string, unknown>;
  [field: string]: unknown;
}

export function sourceKind(address: string | null | undefined): string | null {
  if (!address) return null;
  if (address.startsWith("blob:")) return "blob";
  if (address.startsWith("data:")) return "local";
  if (address.includes("/api/mp3/") || address.startsWith("/")) return "route";
  try {
    const u = new URL(address);
    if (u.protocol === "https:" && u.hostname.startsWith("dl.")) return "cdn";
  } catch {
    return "other";
  }
  return "other";
}

export function createPlaybackTelemetry(opts: {
  sessionId: string;
  deliver(body: string): boolean;
  schedule(fn: () => void, ms: number): void;
}) {
  let buffer: TelemetryEvent[] = [];
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    while (buffer.length) {
      const batch = buffer.slice(0, TELEMETRY_BATCH);
      const body = JSON.stringify({ platform: "web", sessionId: opts.sessionId, events: batch });
      if (!opts.deliver(body)) return;
      buffer = buffer.slice(batch.length);
    }
  };
  return {
    record(e: TelemetryEvent) {
      const message = e.message === undefined ? undefined : String(e.message).slice(0, 200);
      buffer.push({ ...e, ...(message === undefined ? {} : { message }) });
      if (buffer.length > TELEMETRY_BUFFER) buffer = buffer.slice(-TELEMETRY_BUFFER);
      if (!scheduled) {
        scheduled = true;
        opts.schedule(flush, TELEMETRY_DELAY_MS);
      }
    },
    flush,
    get size() {
      return buffer.length;
    },
  };
}
