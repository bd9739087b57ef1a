// The decoded opening of a song that the stretch worklet plays from: its
// file is read in successive ranged requests (the local API answers at most
// 256 KiB per request, so each next start follows the `content-range` of
// the answer before), decoded, and kept as 16-bit samples. At most two
// windows are held, by track id. [main]
import { request } from "../../core/api";

export const STRETCH_WINDOW_BYTES = 5 * 1024 * 1024;
export const STRETCH_FULL_LIMIT_BYTES = 15 * 1024 * 1024;
export const STRETCH_KEEP_SECONDS = 130;
const KEEP_WINDOWS = 2;

export interface StretchWindow {
  left: Int16Array;
  right: Int16Array;
  seconds: number;
}

export interface RangedRead {
  bytes: Uint8Array;
  /** The file's size from `content-range`, when the answers told it. */
  total: number | null;
}

export interface DecodeTarget {
  sampleRate: number;
  decodeAudioData(data: ArrayBuffer): Promise<AudioBuffer>;
}

function parseContentRange(header: string | null): { start: number; end: number; total: number | null } | null {
  const m = /^bytes\s+(\d+)-(\d+)\/(\d+|\*)$/i.exec(header?.trim() ?? "");
  if (!m) return null;
  return { start: Number(m[1]), end: Number(m[2]), total: m[3] === "*" ? null : Number(m[3]) };
}

function join(parts: Uint8Array[], length: number): Uint8Array {
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    out.set(p.subarray(0, length - at), at);
    at += Math.min(p.length, length - at);
    if (at >= length) break;
  }
  return out;
}

/**
 * Reads bytes 0..limit-1 of `address` (fewer at the file's end). A server
 * that ignores the range answers the whole file, of which `limit` bytes are
 * kept. Fails with "stretch_read_failed" on a failed answer or an answer
 * that does not continue where the last one ended.
 */
export async function readRanges(
  address: string,
  limit: number,
  signal?: AbortSignal,
  fetcher: (url: string, init: RequestInit) => Promise<Response> = request,
): Promise<RangedRead> {
  const parts: Uint8Array[] = [];
  let length = 0;
  let total: number | null = null;
  while (length < limit) {
    const res = await fetcher(address, { headers: { Range: `bytes=${length}-${limit - 1}` }, signal });
    if (!res.ok) throw new Error("stretch_read_failed");
    const body = new Uint8Array(await res.arrayBuffer());
    // a server that ignores ranges answers the whole file
    if (res.status !== 206) return { bytes: body.subarray(0, limit), total: body.length };
    const range = parseContentRange(res.headers.get("content-range"));
    if (!range || range.start !== length || body.length === 0) throw new Error("stretch_read_failed");
    total = range.total;
    parts.push(body);
    length += body.length;
    if (total !== null && length >= total) break;
  }
  return { bytes: join(parts, Math.min(length, limit)), total };
}

function toInt16(data: Float32Array, frames: number): Int16Array {
  const out = new Int16Array(frames);
  for (let i = 0; i < frames; i++) out[i] = Math.round(Math.max(-1, Math.min(1, data[i])) * 32767);
  return out;
}

async function decodeBytes(target: DecodeTarget, bytes: Uint8Array): Promise<AudioBuffer | null> {
  let buffer: AudioBuffer;
  try {
    buffer = await target.decodeAudioData(bytes.slice().buffer);
  } catch {
    return null;
  }
  return buffer && buffer.length > 0 && buffer.numberOfChannels > 0 ? buffer : null;
}

async function decode(target: DecodeTarget, bytes: Uint8Array): Promise<StretchWindow | null> {
  const buffer = await decodeBytes(target, bytes);
  if (!buffer) return null;
  const frames = Math.min(buffer.length, Math.floor(STRETCH_KEEP_SECONDS * buffer.sampleRate));
  const left = toInt16(buffer.getChannelData(0), frames);
  const right = buffer.numberOfChannels > 1 ? toInt16(buffer.getChannelData(1), frames) : left;
  return { left, right, seconds: frames / buffer.sampleRate };
}

/**
 * The stretch window of a song: the first 5 MiB decoded, else the whole
 * file when the first 5 MiB did not decode and the file is at most 15 MiB;
 * null when neither decodes or the file is larger.
 */
export async function loadStretchWindow(
  address: string,
  target: DecodeTarget,
  signal?: AbortSignal,
  fetcher?: typeof fetch,
): Promise<StretchWindow | null> {
  const head = await readRanges(address, STRETCH_WINDOW_BYTES, signal, fetcher);
  const fromHead = await decode(target, head.bytes);
  if (fromHead) return fromHead;
  const fullRead = head.bytes.length >= STRETCH_WINDOW_BYTES;
  if (!fullRead || head.total === null || head.total > STRETCH_FULL_LIMIT_BYTES) return null;
  const whole = await readRanges(address, STRETCH_FULL_LIMIT_BYTES, signal, fetcher);
  if (whole.total !== null && whole.total > STRETCH_FULL_LIMIT_BYTES) return null;
  return decode(target, whole.bytes);
}

/**
 * A stretch of one song's sound from `fromSeconds` of the song, as 16-bit
 * samples: what the outgoing element feeds the graph during a mix is
 * located in it, and the mix plays the outgoing song from it.
 */
export interface SoundReference {
  left: Int16Array;
  right: Int16Array;
  fromSeconds: number;
  sampleRate: number;
  /** It holds the song up to its end. */
  toEnd: boolean;
}

/** The end (song seconds) of what a reference holds. */
export const referenceEnd = (r: SoundReference) => r.fromSeconds + r.left.length / r.sampleRate;

/** The opening of a song held as a stretch window, as a reference. */
export const windowReference = (w: StretchWindow, sampleRate: number): SoundReference => ({
  left: w.left,
  right: w.right,
  fromSeconds: 0,
  sampleRate,
  toEnd: false,
});

/**
 * `seconds` of a song's sound from `fromSeconds`: the whole file is read in
 * ranges and decoded, so files over 15 MiB have none (null, as for a file
 * that does not decode).
 */
export async function loadSoundReference(
  address: string,
  target: DecodeTarget,
  fromSeconds: number,
  seconds: number,
  signal?: AbortSignal,
  fetcher?: typeof fetch,
): Promise<SoundReference | null> {
  const whole = await readRanges(address, STRETCH_FULL_LIMIT_BYTES, signal, fetcher);
  if (whole.total !== null && whole.total > STRETCH_FULL_LIMIT_BYTES) return null;
  const buffer = await decodeBytes(target, whole.bytes);
  if (!buffer) return null;
  const sr = buffer.sampleRate;
  const from = Math.min(buffer.length, Math.max(0, Math.floor(fromSeconds * sr)));
  const to = Math.min(buffer.length, from + Math.max(0, Math.floor(seconds * sr)));
  if (to <= from) return null;
  const slice = (c: number) => toInt16(buffer.getChannelData(c).subarray(from, to), to - from);
  const left = slice(0);
  const right = buffer.numberOfChannels > 1 ? slice(1) : left;
  return { left, right, fromSeconds: from / sr, sampleRate: sr, toEnd: to === buffer.length };
}

/** The windows of the last two songs prepared for a stretch. */
export class StretchWindowStore {
  private readonly windows = new Map<string, StretchWindow>();

  get(trackId: string): StretchWindow | null {
    return this.windows.get(trackId) ?? null;
  }

  put(trackId: string, window: StretchWindow): void {
    this.windows.delete(trackId);
    this.windows.set(trackId, window);
    while (this.windows.size > KEEP_WINDOWS) this.windows.delete(this.windows.keys().next().value as string);
  }
}
