// Song recognition by listening: the microphone captured at 16000 Hz through
// the capture worklet, up to 12 s kept as 16-bit samples, and recognition
// attempts at 4, 7, 10 and 12 s of audio. Every end closes the capture.
import { buildAuthHeaders, request } from "../../core/api";
import { makeSignature, SAMPLE_RATE } from "./signature";

export type ListenPhase = "idle" | "permission" | "listening" | "matched" | "noMatch" | "failed" | "stopped";

export interface Match {
  title: string;
  artist: string;
  query: string;
  isrc?: string;
}

export const MAX_SECONDS = 12;
export const ATTEMPTS_MS = [4000, 7000, 10000, 12000];
const MAX_SAMPLES = MAX_SECONDS * SAMPLE_RATE;

/** Float samples as rounded, clamped 16-bit values. */
export function toInt16(chunk: ArrayLike<number>): Int16Array {
  const out = new Int16Array(chunk.length);
  for (let i = 0; i < chunk.length; i++) out[i] = Math.max(-32768, Math.min(32767, Math.round(chunk[i] * 32767)));
  return out;
}

/** The meter after a chunk: RMS in dB mapped from −50..0 to 0..1, falling by 0.82 a chunk. */
export function meterLevel(chunk: ArrayLike<number>, previous: number): number {
  let sum = 0;
  for (let i = 0; i < chunk.length; i++) sum += chunk[i] * chunk[i];
  const rms = chunk.length ? Math.sqrt(sum / chunk.length) : 0;
  const db = rms > 0 ? 20 * Math.log10(rms) : -Infinity;
  const level = Math.max(0, Math.min(1, (db + 50) / 50));
  return Math.max(level, previous * 0.82);
}

/** The samples kept so far, growing to 12 s. */
export class SampleStore {
  private data = new Int16Array(MAX_SAMPLES);
  length = 0;
  push(chunk: Int16Array): void {
    const n = Math.min(chunk.length, MAX_SAMPLES - this.length);
    this.data.set(chunk.subarray(0, n), this.length);
    this.length += n;
  }
  get samples(): Int16Array {
    return this.data.slice(0, this.length);
  }
  get progress(): number {
    return this.length / MAX_SAMPLES;
  }
}

export interface Capture {
  store: SampleStore;
  close(): void;
}

export type Outcome = { phase: "matched"; match: Match } | { phase: "noMatch" } | { phase: "failed"; reason: string };

export interface RecognitionDeps {
  open(): Promise<Capture>;
  /** One recognition request: the match, null for an answer without one; throws for a failed request. */
  recognize(signature: { uri: string; samplems: number }): Promise<Match | null>;
  sleep(ms: number): Promise<void>;
  signal?: AbortSignal;
  /** How long each attempt waits past its time for the samples (ms). */
  grace?: number;
}

/**
 * Runs one recognition: opens the capture, tries at each attempt time, and
 * closes the capture whatever the end. Failure reasons: "silent" when no
 * attempt could be made, "error" when every attempt failed, or the capture's
 * own reason.
 */
export async function recognize(deps: RecognitionDeps): Promise<Outcome> {
  let capture: Capture;
  try {
    capture = await deps.open();
  } catch (e) {
    return { phase: "failed", reason: e instanceof Error ? e.message : String(e) };
  }
  const grace = deps.grace ?? 2000;
  let made = 0;
  let failed = 0;
  try {
    let waited = 0;
    for (const at of ATTEMPTS_MS) {
      const need = (at * SAMPLE_RATE) / 1000;
      while (capture.store.length < need && waited < at + grace) {
        if (deps.signal?.aborted) return { phase: "failed", reason: "stopped" };
        await deps.sleep(50);
        waited += 50;
      }
      if (deps.signal?.aborted) return { phase: "failed", reason: "stopped" };
      if (capture.store.length < need) continue;
      made++;
      try {
        const match = await deps.recognize(await makeSignature(capture.store.samples));
        if (match) return { phase: "matched", match };
      } catch {
        failed++;
      }
    }
    if (!made) return { phase: "failed", reason: "silent" };
    if (failed === made) return { phase: "failed", reason: "error" };
    return { phase: "noMatch" };
  } finally {
    capture.close();
  }
}

/** The recognition request; the match when the answer has a title. */
export async function postSignature(signature: { uri: string; samplems: number }): Promise<Match | null> {
  const r = await request("/api/v3/shazam", {
    method: "POST",
    headers: { "content-type": "application/json", ...buildAuthHeaders() },
    body: JSON.stringify({ signature, timezone: Intl.DateTimeFormat().resolvedOptions().timeZone }),
  });
  if (!r.ok) throw new Error(`recognition failed (${r.status})`);
  const match = ((await r.json()) as { match?: Record<string, unknown> }).match;
  if (!match || typeof match.title !== "string" || !match.title) return null;
  const title = match.title;
  const artist = typeof match.artist === "string" ? match.artist : "";
  const query =
    typeof match.query === "string" && match.query ? match.query : [title, artist].filter(Boolean).join(" ");
  return { title, artist, query, ...(typeof match.isrc === "string" && match.isrc ? { isrc: match.isrc } : {}) };
}

/** The microphone through the capture worklet; the failure names of the recognition's texts. */
export async function openMicrophone(onLevel?: (level: number) => void): Promise<Capture> {
  if (!navigator.mediaDevices?.getUserMedia) throw new Error("unsupported");
  let ctx: AudioContext;
  try {
    ctx = new AudioContext({ sampleRate: SAMPLE_RATE });
  } catch {
    throw new Error("context");
  }
  let stream: MediaStream | null = null;
  const close = () => {
    stream?.getTracks().forEach((t) => t.stop());
    void ctx.close().catch(() => {});
  };
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (e) {
    close();
    throw new Error(e instanceof Error ? e.name : "permission");
  }
  try {
    if (ctx.state !== "running") await ctx.resume().catch(() => {});
    if (ctx.state !== "running") throw new Error("suspended");
    if (ctx.sampleRate !== SAMPLE_RATE) throw new Error("rate");
    try {
      await ctx.audioWorklet.addModule("/audio/shazam-capture.js");
    } catch {
      throw new Error("worklet");
    }
    const node = new AudioWorkletNode(ctx, "shazam-capture");
    const store = new SampleStore();
    let level = 0;
    node.port.onmessage = (e: MessageEvent<Float32Array>) => {
      store.push(toInt16(e.data));
      level = meterLevel(e.data, level);
      onLevel?.(level);
    };
    ctx.createMediaStreamSource(stream).connect(node);
    // a silent path to the output keeps the worklet pulled
    const mute = ctx.createGain();
    mute.gain.value = 0;
    node.connect(mute).connect(ctx.destination);
    return { store, close };
  } catch (e) {
    close();
    throw e;
  }
}
