// Pure planning of a transition between two decks, the crossfader gain law,
// hot cue suggestions and the bar-pattern length of a song.
import { matchRate, type VocalRegion } from "./rules";

export interface MixSide {
  beatsMs: number[];
  downbeatsMs: number[];
  vocals: VocalRegion[] | null;
  bpm: number;
  rate: number;
  positionMs: number;
  startMs: number;
  endMs: number;
}

export interface PlanOptions {
  bars: number;
  avoidVocals?: boolean;
  earliest?: boolean;
  maxTempoChange?: number;
}

export interface MixPlan {
  outStartMs: number;
  inCueMs: number;
  outSpanMs: number;
  inSpanMs: number;
  seconds: number;
  inRate: number;
  beatmatch: boolean;
  clashSeconds: number;
}

export function overlapMs(regions: VocalRegion[] | null, from: number, to: number): number {
  let total = 0;
  if (regions) for (const r of regions) total += Math.max(0, Math.min(r.endMs, to) - Math.max(r.startMs, from));
  return total;
}

export function barStarts(side: MixSide): number[] {
  if (side.downbeatsMs.length > 1) return side.downbeatsMs;
  const bars: number[] = [];
  for (let i = 0; i < side.beatsMs.length; i += 4) bars.push(side.beatsMs[i]);
  return bars;
}

export function clash(
  out: MixSide,
  inc: MixSide,
  outStart: number,
  outSpan: number,
  inCue: number,
  inSpan: number,
): number {
  if (!inc.vocals) return 0;
  const k = outSpan / inSpan;
  let total = 0;
  for (const r of inc.vocals) {
    const a = Math.max(r.startMs, inCue);
    const b = Math.min(r.endMs, inCue + inSpan);
    if (b > a) total += overlapMs(out.vocals, outStart + (a - inCue) * k, outStart + (b - inCue) * k);
  }
  return total;
}

export function planMix(out: MixSide, inc: MixSide, options: PlanOptions): MixPlan | null {
  if (!(out.bpm > 0 && out.rate > 0 && out.endMs > out.positionMs)) return null;
  const heard = out.bpm * out.rate;
  const r = inc.bpm > 0 ? matchRate(heard, inc.bpm) : 1;
  const beatmatch =
    inc.bpm > 0 &&
    out.beatsMs.length > 1 &&
    inc.beatsMs.length > 1 &&
    Math.abs(r - 1) <= (options.maxTempoChange ?? 0.12);
  const inRate = beatmatch ? r : 1;
  const mixMs = (options.bars * 4 * 60000) / heard;
  const outSpanMs = mixMs * out.rate;
  const inSpanMs = mixMs * inRate;
  const avoid = options.avoidVocals !== false;

  const fitting = barStarts(inc).filter((b) => b >= inc.startMs && b + inSpanMs <= inc.endMs);
  const cues = fitting.length ? fitting.filter((_, i) => i % 8 === 0 && i <= 32) : [inc.startMs];
  let inCueMs = cues[0];
  if (avoid) {
    let least = overlapMs(inc.vocals, inCueMs, inCueMs + inSpanMs);
    for (const c of cues.slice(1)) {
      const o = overlapMs(inc.vocals, c, c + inSpanMs);
      if (o < least - 1) {
        least = o;
        inCueMs = c;
      }
    }
  }

  const starts = barStarts(out).filter((b) => b >= out.positionMs + 500 && b + outSpanMs <= out.endMs);
  const cost = (b: number) =>
    clash(out, inc, b, outSpanMs, inCueMs, inSpanMs) + 0.2 * overlapMs(out.vocals, b, b + outSpanMs);
  let outStartMs: number;
  if (starts.length && options.earliest) {
    const first = starts.slice(0, 4);
    outStartMs = avoid ? (first.find((b) => cost(b) < 500) ?? first[0]) : first[0];
  } else if (starts.length) {
    const tail = out.endMs - Math.max(60000, 0.25 * (out.endMs - out.startMs));
    const late = starts.filter((b) => b >= tail);
    const set = late.length ? late : [starts[starts.length - 1]];
    outStartMs = set[set.length - 1];
    if (avoid) {
      let current = cost(outStartMs);
      for (let i = set.length - 2; i >= 0; i--) {
        const c = cost(set[i]);
        if (c < current - 200) {
          current = c;
          outStartMs = set[i];
        }
      }
    }
  } else {
    outStartMs = Math.max(out.positionMs + 500, out.endMs - outSpanMs);
    if (!(outStartMs < out.endMs)) return null;
  }
  return {
    outStartMs,
    inCueMs,
    outSpanMs,
    inSpanMs,
    seconds: mixMs / 1000,
    inRate,
    beatmatch,
    clashSeconds: clash(out, inc, outStartMs, outSpanMs, inCueMs, inSpanMs) / 1000,
  };
}

export function crossfaderGains(position: number, curve: string): [number, number] {
  const s = (Math.min(1, Math.max(-1, position)) + 1) / 2;
  if (curve === "linear") return [1 - s, s];
  if (curve === "cut") return [Math.min(1, 12 * (1 - s)), Math.min(1, 12 * s)];
  return [Math.cos((s * Math.PI) / 2), Math.sin((s * Math.PI) / 2)];
}

function take(
  candidates: { at: number; score: number }[],
  count: number,
  accept: (at: number, chosen: number[]) => boolean,
  chosen: number[],
) {
  const order = candidates.map((c, i) => ({ ...c, i })).sort((a, b) => b.score - a.score || a.i - b.i);
  for (const c of order) {
    if (chosen.length >= count) break;
    if (accept(c.at, chosen)) chosen.push(c.at);
  }
  return chosen.sort((a, b) => a - b);
}

export function suggestCues(
  downbeatsMs: number[],
  low: ArrayLike<number> | null,
  lengthMs: number,
  vocals: VocalRegion[] | null,
  count = 8,
): number[] {
  if (!downbeatsMs.length) return [];
  const bar = downbeatsMs.length > 1 ? downbeatsMs[1] - downbeatsMs[0] : 2000;
  const level = (a: number, b: number) => {
    if (!low) return 0;
    const from = Math.max(0, Math.floor(a / 10));
    const to = Math.min(low.length, Math.floor(b / 10));
    if (to <= from) return 0;
    let s = 0;
    for (let i = from; i < to; i++) s += low[i];
    return s / (to - from) / 255;
  };
  const candidates: { at: number; score: number }[] = [];
  for (let i = 0; i < downbeatsMs.length; i += 8) {
    const m = downbeatsMs[i];
    if (!(m < lengthMs - 4 * bar)) continue;
    const before = level(m - 4 * bar, m);
    const after = level(m, m + 4 * bar);
    const voice = vocals?.some((r) => Math.abs(r.startMs - m) < 2 * bar) ? 0.4 : 0;
    candidates.push({
      at: m,
      score: (candidates.length === 0 ? 10 : 0) + 2 * Math.abs(after - before) + Math.max(0, after - before) + voice,
    });
  }
  return take(candidates, count, (at, chosen) => chosen.every((c) => Math.abs(c - at) >= 8 * bar - 1), []);
}

export function suggestCuesByEnergy(low: ArrayLike<number> | null, lengthMs: number, count = 8): number[] {
  if (!low || low.length < 400) return [0];
  const prefix = new Float64Array(low.length + 1);
  for (let i = 0; i < low.length; i++) prefix[i + 1] = prefix[i] + low[i];
  const mean = (a: number, b: number) => (prefix[b] - prefix[a]) / Math.max(1, b - a);
  const candidates: { at: number; score: number }[] = [];
  for (let d = 400; d < low.length - 400; d += 50)
    candidates.push({ at: d * 10, score: Math.abs(mean(d, d + 400) - mean(d - 400, d)) });
  return take(
    candidates,
    count,
    (at, chosen) => at < lengthMs - 4000 && chosen.every((c) => Math.abs(c - at) >= 15000),
    [0],
  );
}

function correlation(x: Float64Array, lag: number): number {
  const len = x.length - lag;
  if (len <= 0) return 0;
  let ma = 0;
  let mb = 0;
  for (let i = 0; i < len; i++) {
    ma += x[i];
    mb += x[i + lag];
  }
  ma /= len;
  mb /= len;
  let sab = 0;
  let saa = 0;
  let sbb = 0;
  for (let i = 0; i < len; i++) {
    const a = x[i] - ma;
    const b = x[i + lag] - mb;
    sab += a * b;
    saa += a * a;
    sbb += b * b;
  }
  return saa > 0 && sbb > 0 ? sab / Math.sqrt(saa * sbb) : 0;
}

export function rhythmBeats(
  beatsMs: number[],
  low: ArrayLike<number> | null,
  high: ArrayLike<number> | null,
  perSecond: number,
): 4 | 8 | 16 {
  if (!low || !high || beatsMs.length < 64) return 4;
  const first = Math.floor(0.25 * beatsMs.length);
  const n = Math.min(192, Math.floor(0.5 * beatsMs.length));
  if (n < 48) return 4;
  const sequence = (band: ArrayLike<number>) => {
    const x = new Float64Array(4 * n);
    for (let j = 0; j < n; j++) {
      const S = beatsMs[first + j];
      const next = beatsMs[first + j + 1];
      const L = next === undefined ? 0 : next - S;
      for (let q = 0; q < 4; q++) {
        const from = Math.floor(((S + (L * q) / 4) / 1000) * perSecond);
        const to = Math.max(from + 1, Math.floor(((S + (L * (q + 1)) / 4) / 1000) * perSecond));
        let top = 0;
        for (let i = Math.max(0, from); i < to && i < band.length; i++) top = Math.max(top, band[i]);
        x[4 * j + q] = top;
      }
    }
    return x;
  };
  const bands = [sequence(low), sequence(high)];
  const lengths = [4, 8, 16] as const;
  const scores = lengths.map((c) => (correlation(bands[0], 4 * c) + correlation(bands[1], 4 * c)) / 2);
  const best = Math.max(...scores);
  if (best < 0.2) return 4;
  return lengths[scores.findIndex((s) => s >= best - 0.04)];
}
