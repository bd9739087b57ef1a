// Synthetic analyses for the mix tests: a steady or jittered beat grid from
// the first audible millisecond, downbeats every fourth beat, optional
// singing, key, energy and loudness.
import type { TrackAnalysis, VocalRegion } from "../analysis";

export interface TrackSpec {
  id: string;
  bpm: number;
  seconds?: number;
  startMs?: number;
  jitterMs?: number;
  vocals?: VocalRegion[] | null;
  key?: [number, "major" | "minor"] | null;
  energy?: number | null;
  lufs?: number | null;
  peak?: number | null;
}

export function track(spec: TrackSpec): TrackAnalysis {
  const durationMs = (spec.seconds ?? 300) * 1000;
  const start = spec.startMs ?? 0;
  const beat = 60000 / spec.bpm;
  const beatsMs: number[] = [];
  // a fixed pseudo-random sequence keeps jittered grids reproducible
  let seed = 7;
  const noise = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 2 - 1;
  for (let t = start, i = 0; t < durationMs - 200; t = start + ++i * beat)
    beatsMs.push(Math.round((t + (spec.jitterMs ?? 0) * noise()) * 10) / 10);
  return {
    trackId: spec.id,
    durationMs,
    audioStartMs: start,
    audioEndMs: durationMs,
    beatsMs,
    downbeatsMs: beatsMs.filter((_b, i) => i % 4 === 0),
    vocalRegions: spec.vocals === undefined ? null : spec.vocals,
    features: {
      bpm: spec.bpm,
      keyPitchClass: spec.key?.[0] ?? null,
      keyMode: spec.key?.[1] ?? null,
      energy: spec.energy ?? null,
      integratedLufs: spec.lufs ?? null,
      truePeakDbtp: spec.peak ?? null,
      audioHash: `h-${spec.id}`,
      sourceGeneration: 1,
      analysisVersion: 3,
    },
  };
}
