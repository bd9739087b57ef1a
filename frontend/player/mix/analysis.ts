// The analysis record of one song as the web mix reads it, and the small
// measurements over it that the planner and the renderer share: singing
// share of a window, grid tempo, tempo matching, grid residual, key
// compatibility and loudness correction. Pure functions; times in
// milliseconds of the song unless a name says seconds.

export interface VocalRegion {
  startMs: number;
  endMs: number;
}

export interface AnalysisFeatures {
  bpm: number | null;
  keyPitchClass: number | null;
  keyMode: "major" | "minor" | null;
  energy: number | null;
  integratedLufs: number | null;
  truePeakDbtp: number | null;
  audioHash: string | null;
  sourceGeneration: number | string | null;
  analysisVersion: number | string | null;
}

export interface TrackAnalysis {
  trackId: string;
  durationMs: number;
  audioStartMs: number;
  audioEndMs: number;
  beatsMs: number[];
  downbeatsMs: number[];
  vocalRegions: VocalRegion[] | null;
  features: AnalysisFeatures;
}

const MIN_BEAT_MS = 200;
const MAX_BEAT_MS = 1500;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// Least-squares slope of values[i] against i.
function slope(values: number[], from: number, count: number): number {
  const mx = (count - 1) / 2;
  let my = 0;
  for (let i = 0; i < count; i++) my += values[from + i];
  my /= count;
  let num = 0;
  let den = 0;
  for (let i = 0; i < count; i++) {
    num += (i - mx) * (values[from + i] - my);
    den += (i - mx) * (i - mx);
  }
  return den > 0 ? num / den : NaN;
}

const beatLength = (ms: number) => ms > MIN_BEAT_MS && ms < MAX_BEAT_MS;

/** Last audible millisecond that a transition may use. */
export function usableEndMs(t: TrackAnalysis): number {
  return finite(t.audioEndMs) ? Math.min(t.durationMs, t.audioEndMs) : t.durationMs;
}

export function audioStartMs(t: TrackAnalysis): number {
  return finite(t.audioStartMs) ? Math.max(0, t.audioStartMs) : 0;
}

/** Share of fromMs..toMs covered by the song's singing; 1 when unknown. */
export function vocalFraction(t: TrackAnalysis, fromMs: number, toMs: number): number {
  if (!t.vocalRegions) return 1;
  const span = toMs - fromMs;
  if (!(span > 0)) return 0;
  let covered = 0;
  for (const r of t.vocalRegions) covered += Math.max(0, Math.min(toMs, r.endMs) - Math.max(fromMs, r.startMs));
  return Math.min(1, covered / span);
}

/** Seconds of the transition during which both songs sing; null when unknown. */
export function collision(
  out: TrackAnalysis,
  inc: TrackAnalysis,
  outCueMs: number,
  inCueMs: number,
  outRate: number,
  inRate: number,
  seconds: number,
): number | null {
  if (!out.vocalRegions || !inc.vocalRegions) return null;
  const clip = (v: number) => Math.min(seconds, Math.max(0, v));
  const map = (rs: VocalRegion[], cue: number, rate: number) =>
    rs.map((r) => [clip((r.startMs - cue) / rate / 1000), clip((r.endMs - cue) / rate / 1000)] as const);
  const a = map(out.vocalRegions, outCueMs, outRate);
  const b = map(inc.vocalRegions, inCueMs, inRate);
  const both: [number, number][] = [];
  for (const [s1, e1] of a)
    for (const [s2, e2] of b) {
      const s = Math.max(s1, s2);
      const e = Math.min(e1, e2);
      if (e > s) both.push([s, e]);
    }
  both.sort((x, y) => x[0] - y[0]);
  let total = 0;
  let end = -Infinity;
  for (const [s, e] of both) {
    if (e <= end) continue;
    total += e - Math.max(s, end);
    end = e;
  }
  return total;
}

/** Tempo of a beat grid from windowed least-squares fits; null without usable beats. */
export function estimateGridBpm(beatsMs: number[]): number | null {
  const intervals: number[] = [];
  for (let i = 1; i < beatsMs.length; i++) intervals.push(beatsMs[i] - beatsMs[i - 1]);
  const usable = intervals.filter(beatLength);
  if (!usable.length) return null;
  const fallback = median(usable);
  const estimates: number[] = [];
  for (let start = 0; start + 32 <= intervals.length; start += 16) {
    let ok = true;
    for (let i = start; i < start + 32 && ok; i++)
      ok = beatLength(intervals[i]) && Math.abs(intervals[i] - fallback) <= 0.25 * fallback;
    if (!ok) continue;
    const s = slope(beatsMs, start, 33);
    if (beatLength(s)) estimates.push(s);
  }
  return 60000 / (estimates.length ? median(estimates) : fallback);
}

export function nativeBpm(t: TrackAnalysis): number | null {
  const grid = estimateGridBpm(t.beatsMs);
  if (grid !== null) return grid;
  return finite(t.features.bpm) && t.features.bpm > 0 ? t.features.bpm : null;
}

/** Tempo of the beats around a transition starting at cueMs. */
export function localBpm(t: TrackAnalysis, cueMs: number, seconds: number): number | null {
  const from = cueMs - 2000;
  const to = cueMs + seconds * 1000 + 2000;
  const beats = t.beatsMs.filter((b) => b >= from && b <= to);
  if (beats.length < 6) return nativeBpm(t);
  const s = slope(beats, 0, beats.length);
  return beatLength(s) ? 60000 / s : nativeBpm(t);
}

export interface TempoMatch {
  common: number;
  ra: number;
  rb: number;
}

/** Common tempo at 1:1, 2:1 or 1:2; the ratio leaving the outgoing rate nearest 1 wins. */
export function matchTempo(outBpm: number | null, inBpm: number | null): TempoMatch | null {
  if (!finite(outBpm) || !finite(inBpm) || outBpm <= 0 || inBpm <= 0) return null;
  let best: TempoMatch | null = null;
  for (const [a, b] of [
    [1, 1],
    [2, 1],
    [1, 2],
  ]) {
    const common = Math.sqrt((outBpm / a) * (inBpm / b));
    const m = { common, ra: (common * a) / outBpm, rb: (common * b) / inBpm };
    if (!best || Math.abs(m.ra - 1) < Math.abs(best.ra - 1)) best = m;
  }
  return best;
}

/** Worst distance in ms between the two grids over the transition; Infinity with too few beats. */
export function pairResidual(
  out: TrackAnalysis,
  inc: TrackAnalysis,
  outCueMs: number,
  inCueMs: number,
  outRate: number,
  inRate: number,
  seconds: number,
): number {
  const mapped = (beats: number[], cue: number, rate: number) =>
    beats.filter((b) => b >= cue - 1 && b <= cue + seconds * 1000 * rate).map((b) => (b - cue) / rate);
  const a = mapped(out.beatsMs, outCueMs, outRate);
  const b = mapped(inc.beatsMs, inCueMs, inRate);
  if (a.length < 2 || b.length < 2) return Infinity;
  const [short, long] = a.length <= b.length ? [a, b] : [b, a];
  let worst = 0;
  let j = 0;
  for (const x of short) {
    while (j + 1 < long.length && Math.abs(long[j + 1] - x) <= Math.abs(long[j] - x)) j++;
    worst = Math.max(worst, Math.abs(long[j] - x));
  }
  return worst;
}

export function harmonicallyCompatible(out: TrackAnalysis, inc: TrackAnalysis): boolean {
  const a = out.features;
  const b = inc.features;
  const modes = ["major", "minor"];
  if (!finite(a.keyPitchClass) || !finite(b.keyPitchClass)) return false;
  if (!modes.includes(a.keyMode ?? "") || !modes.includes(b.keyMode ?? "")) return false;
  const d = (((b.keyPitchClass - a.keyPitchClass + 12) % 12) + 12) % 12;
  if (a.keyMode === b.keyMode) return d === 0 || d === 5 || d === 7;
  return a.keyMode === "major" ? d === 9 : d === 3;
}

/** Loudness correction of a song for the mix, in dB. */
export function normalizationGainDb(t: TrackAnalysis): number {
  const { integratedLufs: lufs, truePeakDbtp: peak } = t.features;
  if (!finite(lufs) || !finite(peak)) return 0;
  return Math.min(6, -18 - lufs, -3 - peak);
}

export function sourceKey(t: TrackAnalysis): string {
  const f = t.features;
  return [t.trackId, f.sourceGeneration, f.audioHash, f.analysisVersion].map((v) => String(v ?? "")).join(":");
}
