// Where an element's sound really is: what the graph receives from a media
// element runs ahead of or behind the element's reported position by an
// amount that differs per element and per run, so a mix that must meet the
// element's beat locates a short recording of the element's graph signal
// in the decoded sound of the same song. Pure functions. [main]

const DECIMATE = 8;
const REFINE_FRAMES = 8 * DECIMATE;
/** Normalized correlation below this is no match. */
export const MIN_MATCH = 0.6;

export interface CaptureMatch {
  /** Frame of the song's samples where the capture starts. */
  frame: number;
  /** Normalized correlation, 0..1. */
  score: number;
}

function decimated(read: (i: number) => number, from: number, count: number): Float32Array {
  const out = new Float32Array(count);
  for (let j = 0; j < count; j++) {
    let sum = 0;
    for (let k = 0; k < DECIMATE; k++) sum += read(from + j * DECIMATE + k);
    out[j] = sum / DECIMATE;
  }
  return out;
}

// normalized correlation of a against b from `at`
function match(a: Float32Array, b: (i: number) => number, at: number, aEnergy: number): number {
  let dot = 0;
  let bEnergy = 0;
  for (let i = 0; i < a.length; i++) {
    const y = b(at + i);
    dot += a[i] * y;
    bEnergy += y * y;
  }
  return bEnergy > 0 ? dot / Math.sqrt(aEnergy * bEnergy) : 0;
}

/**
 * The frame of a song's 16-bit samples (`left` and `right`, mixed to mono)
 * where `capture` (mono, at the samples' rate) starts, searched within
 * `search` frames either side of `guess`: a coarse pass on signals averaged
 * over 8 frames, then frame by frame around its best lag. Null for a silent
 * capture or when nothing in the range matches.
 */
export function locateCapture(
  capture: Float32Array,
  left: Int16Array,
  right: Int16Array,
  guess: number,
  search: number,
): CaptureMatch | null {
  const n = capture.length;
  const length = left.length;
  const from = Math.max(0, Math.round(guess - search));
  const to = Math.min(length - n, Math.round(guess + search));
  if (n < 4 * DECIMATE || to < from) return null;
  const w = (i: number) => (left[i] + right[i]) / 65536;
  const c = capture;
  const cd = decimated((i) => c[i], 0, Math.floor(n / DECIMATE));
  let cdEnergy = 0;
  for (const x of cd) cdEnergy += x * x;
  if (!(cdEnergy > 1e-9)) return null;

  const lags = Math.floor((to - from) / DECIMATE);
  const wd = decimated((i) => (i < length ? w(i) : 0), from, lags + cd.length);
  // sliding energy of the window's decimated stretch under the capture
  let energy = 0;
  for (let j = 0; j < cd.length; j++) energy += wd[j] * wd[j];
  let best = -Infinity;
  let bestLag = 0;
  for (let lag = 0; lag <= lags; lag++) {
    if (lag > 0) {
      const out = wd[lag - 1];
      const inn = wd[lag + cd.length - 1];
      energy += inn * inn - out * out;
    }
    if (!(energy > 1e-12)) continue;
    let dot = 0;
    for (let j = 0; j < cd.length; j++) dot += cd[j] * wd[lag + j];
    const score = dot / Math.sqrt(cdEnergy * energy);
    if (score > best) {
      best = score;
      bestLag = lag;
    }
  }
  if (!(best > 0)) return null;

  let cEnergy = 0;
  for (const x of c) cEnergy += x * x;
  const centre = from + bestLag * DECIMATE;
  let found: CaptureMatch | null = null;
  for (let f = Math.max(0, centre - REFINE_FRAMES); f <= Math.min(length - n, centre + REFINE_FRAMES); f++) {
    const score = match(c, w, f, cEnergy);
    if (!found || score > found.score) found = { frame: f, score };
  }
  return found && found.score >= MIN_MATCH ? found : null;
}
