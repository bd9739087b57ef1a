// Pure rules of the DJ model: beat-grid look-ups, the tempo and phase relation
// of two decks, grid assembly from a song's analysis with its fallbacks, the
// tempo ranges, waveform levels and keys on the wheel. None keeps state or
// fails: unusable input gives the neutral result.
import { trackKey } from "../core/keys";
import { finite } from "./audio";

export const PEAKS_PER_SECOND = 100;
export const WAVE_LEVELS = 4;
export const TEMPO_RANGES = [8, 16, 32];

export interface VocalRegion {
  startMs: number;
  endMs: number;
}

export interface BeatGrid {
  beatsMs: number[];
  downbeatsMs: number[];
  bpm: number | null;
}

export interface BeatEstimate {
  bpm: number;
  firstMs: number;
}

export type Harmony = "same" | "compatible" | "clash" | "unknown";

export function halvePeaks(levels: Uint8Array): Uint8Array {
  const out = new Uint8Array(Math.ceil(levels.length / 2));
  for (let i = 0; i < out.length; i++) out[i] = Math.max(levels[2 * i], levels[2 * i + 1] ?? 0);
  return out;
}

export function waveLevel(pixelsPerSecond: number): number {
  let level = 0;
  while (level < WAVE_LEVELS - 1 && PEAKS_PER_SECOND / 2 ** (level + 1) >= pixelsPerSecond) level++;
  return level;
}

export function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function estimateBeat(low: ArrayLike<number>): BeatEstimate | null {
  const n = low.length;
  if (n < 1000) return null;
  const o = new Float32Array(n);
  let sum = 0;
  for (let m = 1; m < n; m++) {
    o[m] = Math.max(0, low[m] - low[m - 1]);
    sum += o[m];
  }
  const mean = sum / n;
  for (let m = 0; m < n; m++) o[m] = Math.max(0, o[m] - mean);
  const w0 = Math.floor(0.2 * n);
  const w1 = Math.min(n, w0 + 6000);
  let lag = 0;
  let best = 0;
  for (let L = 38; L <= 80; L++) {
    let s = 0;
    for (let v = w0; v + L < w1; v++) s += o[v] * o[v + L];
    if (s > best) {
      best = s;
      lag = L;
    }
  }
  if (lag === 0) return null;
  let d = lag;
  let fine = 0;
  for (let k = 0; k <= 40; k++) {
    const c = lag - 1 + k * 0.05;
    let s = 0;
    for (let v = w0; v + 8 * c < w1; v++) s += o[v] * o[Math.round(v + 8 * c)];
    if (s > fine) {
      fine = s;
      d = c;
    }
  }
  const bins = new Float32Array(Math.ceil(d));
  for (let m = 0; m < n; m++) bins[Math.floor(m % d)] += o[m];
  let b = 0;
  for (let i = 1; i < bins.length; i++) if (bins[i] > bins[b]) b = i;
  return { bpm: 6000 / d, firstMs: b * 10 };
}

const usable = (x: number) => Number.isFinite(x) && x > 200 && x < 1500;

export function estimateGridBpm(beatsMs: number[]): number | null {
  const intervals: number[] = [];
  for (let i = 1; i < beatsMs.length; i++) intervals.push(beatsMs[i] - beatsMs[i - 1]);
  const kept = intervals.filter(usable);
  if (!kept.length) return null;
  const M = median(kept);
  const slopes: number[] = [];
  for (let a = 0; a + 32 < beatsMs.length; a += 16) {
    let ok = true;
    for (let i = a; i < a + 32 && ok; i++) {
      const x = intervals[i];
      ok = Number.isFinite(x) && Math.abs(x / M - 1) <= 0.25;
    }
    if (!ok) continue;
    let s = 0;
    const mid = beatsMs[a + 16];
    for (let k = -16; k <= 16; k++) s += k * (beatsMs[a + 16 + k] - mid);
    const slope = s / 2992;
    if (usable(slope)) slopes.push(slope);
  }
  return 60000 / (slopes.length ? median(slopes) : M);
}

export function stepTempoRange(range: number, direction: number): number {
  if (direction > 0) return TEMPO_RANGES.find((r) => r > range) ?? range;
  return [...TEMPO_RANGES].reverse().find((r) => r < range) ?? range;
}

export function beatIndexAt(beatsMs: number[], time: number): number {
  let lo = 0;
  let hi = beatsMs.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (beatsMs[mid] <= time) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

export function nearestBeatMs(beatsMs: number[], time: number): number {
  const n = beatsMs.length;
  if (!n) return time;
  if (time <= beatsMs[0]) return beatsMs[0];
  if (time >= beatsMs[n - 1]) return beatsMs[n - 1];
  const i = beatIndexAt(beatsMs, time);
  const a = beatsMs[i];
  const b = beatsMs[i + 1];
  return time - a <= b - time ? a : b;
}

export function beatPhase(beatsMs: number[], time: number): number | null {
  const i = beatIndexAt(beatsMs, time);
  if (i < 0 || i >= beatsMs.length - 1) return null;
  return (time - beatsMs[i]) / (beatsMs[i + 1] - beatsMs[i]);
}

/** Seconds to add to the own position to meet the leading deck's beat phase. */
export function phaseCorrection(leadBeats: number[], leadMs: number, ownBeats: number[], ownMs: number): number {
  const lead = beatPhase(leadBeats, leadMs);
  const own = beatPhase(ownBeats, ownMs);
  if (lead === null || own === null) return 0;
  let e = lead - own;
  if (e > 0.5) e -= 1;
  if (e < -0.5) e += 1;
  const i = beatIndexAt(ownBeats, ownMs);
  return (e * (ownBeats[i + 1] - ownBeats[i])) / 1000;
}

export function matchRate(target: number, bpm: number): number {
  if (!(target > 0 && bpm > 0)) return 1;
  let best = target / (bpm * 0.5);
  for (const c of [target / bpm, target / (bpm * 2)]) if (Math.abs(c - 1) < Math.abs(best - 1)) best = c;
  return best;
}

export function syncRate(target: number, bpm: number): number {
  const plain = target / bpm;
  if (Math.abs(plain - 1) <= 0.25) return plain;
  const m = matchRate(target, bpm);
  return Math.abs(m - 1) < Math.abs(plain - 1) ? m : plain;
}

/** Beats from firstMs at a constant tempo below endMs; empty for an unusable tempo. */
export function constantGrid(bpm: number, firstMs: number, endMs: number): number[] {
  if (!(firstMs < endMs) || !Number.isFinite(firstMs) || !Number.isFinite(bpm) || bpm < 0 || bpm > 1000) return [];
  if (bpm === 0) return [firstMs];
  const period = 60000 / bpm;
  const beats: number[] = [];
  for (let t = firstMs; t < endMs; t += period) beats.push(t);
  return beats;
}

function everyFourth(beats: number[], from: number): number[] {
  const out: number[] = [];
  for (let i = Math.max(0, from); i < beats.length; i += 4) out.push(beats[i]);
  return out;
}

export function reconcileGrid(
  beatsMs: number[],
  downbeatsMs: number[],
  gridBpm: number | null,
  listedBpm: number | null,
): BeatGrid {
  const result: BeatGrid = { beatsMs: [...beatsMs], downbeatsMs: [...downbeatsMs], bpm: gridBpm ?? listedBpm ?? null };
  if (!gridBpm || !listedBpm || beatsMs.length < 8) return result;
  const ratio = gridBpm / listedBpm;
  const f = Math.max(0, downbeatsMs.length ? beatsMs.indexOf(downbeatsMs[0]) : 0);
  let beats: number[];
  let bpm: number;
  if (ratio > 1.8 && ratio < 2.2) {
    beats = beatsMs.filter((_, i) => (i - f) % 2 === 0);
    bpm = gridBpm / 2;
  } else if (ratio > 0.45 && ratio < 0.55) {
    beats = [];
    for (let i = 0; i < beatsMs.length; i++) {
      beats.push(beatsMs[i]);
      if (i + 1 < beatsMs.length) beats.push((beatsMs[i] + beatsMs[i + 1]) / 2);
    }
    bpm = gridBpm * 2;
  } else return result;
  const first = downbeatsMs.length ? beats.indexOf(downbeatsMs[0]) : -1;
  return { beatsMs: beats, downbeatsMs: everyFourth(beats, first < 0 ? 0 : first), bpm };
}

export function parseCamelot(key?: string | null): { n: number; letter: "A" | "B" } | null {
  const m = /^(\d{1,2})([AB])$/.exec(key ?? "");
  return m ? { n: Number(m[1]), letter: m[2] as "A" | "B" } : null;
}

export function harmony(a?: string | null, b?: string | null): Harmony {
  const x = parseCamelot(a);
  const y = parseCamelot(b);
  if (!x || !y) return "unknown";
  if (x.n === y.n && x.letter === y.letter) return "same";
  if (x.n === y.n) return "compatible";
  const distance = Math.min((x.n - y.n + 12) % 12, (y.n - x.n + 12) % 12);
  return x.letter === y.letter && distance === 1 ? "compatible" : "clash";
}

export function shiftCamelot(key: string | null | undefined, rate: number): string | null {
  const k = parseCamelot(key);
  if (!k) return null;
  const s = Math.floor(12 * Math.log2(rate) + 0.5);
  const n = ((((k.n - 1 + 7 * s) % 12) + 12) % 12) + 1;
  return n + k.letter;
}

/** What a deck derives from a song's stored analysis. */
export interface AnalysisGrid {
  bpm: number | null;
  listedBpm: number | null;
  estimated: boolean;
  beatsMs: number[];
  downbeatsMs: number[];
  vocals: VocalRegion[] | null;
  camelot: string | null;
  standardKey: string | null;
  startMs: number;
  endMs: number;
}

/** Times in a stored list, kept only when every entry is a finite number. */
function times(value: unknown): number[] {
  return Array.isArray(value) && value.every((v) => finite(v) !== null) ? (value as number[]) : [];
}

function regions(value: unknown): VocalRegion[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter(
    (r): r is VocalRegion =>
      !!r &&
      typeof r === "object" &&
      finite((r as VocalRegion).startMs) !== null &&
      finite((r as VocalRegion).endMs) !== null,
  );
}

export function assembleGrid(
  record: Record<string, unknown> | null | undefined,
  features: { bpm?: unknown; keyPitchClass?: unknown; keyMode?: unknown } | null | undefined,
  durationMs: number,
  low: ArrayLike<number> | null,
): AnalysisGrid {
  const listed = finite(features?.bpm);
  const beats = times(record?.beatsMs);
  const gridBpm = beats.length > 8 ? estimateGridBpm(beats) : null;
  const grid = reconcileGrid(beats, times(record?.downbeatsMs), gridBpm, listed);
  let estimated = false;
  let beatsMs = grid.beatsMs;
  let bpm = grid.bpm;
  if (beatsMs.length < 8 && low) {
    const estimate = estimateBeat(low);
    if (estimate) {
      bpm = grid.bpm ?? estimate.bpm;
      beatsMs = constantGrid(bpm, estimate.firstMs, durationMs);
      estimated = !listed;
    }
  }
  const key = trackKey(features);
  const end = finite(record?.audioEndMs);
  return {
    bpm,
    listedBpm: listed,
    estimated,
    beatsMs,
    downbeatsMs: grid.downbeatsMs.length ? grid.downbeatsMs : everyFourth(beatsMs, 0),
    vocals: regions(record?.vocalRegions),
    camelot: key?.label ?? null,
    standardKey: key?.standardLabel ?? null,
    startMs: finite(record?.audioStartMs) ?? 0,
    endMs: end ? end : durationMs,
  };
}
