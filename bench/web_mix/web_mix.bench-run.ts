// Web mix benchmark: planning a mix of two 5-minute analyses with dense
// grids and singing (median of 100 runs) beside the grid tempo estimate
// alone, and the stretch processor's time per 128-frame quantum beside the
// quantum's real-time length at 48 kHz. Prints its measurements.
import { availableParallelism } from "node:os";
import { it } from "vitest";
import { estimateGridBpm, type TrackAnalysis } from "../../frontend/player/mix/analysis";
import { planLiveMix } from "../../frontend/player/mix/planner";

const RATE = 48000;
const QUANTUM = 128;

function analysis(id: string, bpm: number): TrackAnalysis {
  const beat = 60000 / bpm;
  const beatsMs: number[] = [];
  for (let t = 120; t < 300000; t += beat) beatsMs.push(t + Math.sin(t) * 3);
  const vocalRegions = [];
  for (let t = 15000; t < 290000; t += 24000) vocalRegions.push({ startMs: t, endMs: t + 14000 });
  return {
    trackId: id,
    durationMs: 300000,
    audioStartMs: 120,
    audioEndMs: 299500,
    beatsMs,
    downbeatsMs: beatsMs.filter((_b, i) => i % 4 === 0),
    vocalRegions,
    features: { bpm, keyPitchClass: 5, keyMode: "minor", energy: 0.7, integratedLufs: -9, truePeakDbtp: -0.5, audioHash: id, sourceGeneration: 1, analysisVersion: 3 },
  };
}

function medianMs(runs: number, f: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    f();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[runs >> 1];
}

it("web mix", async () => {
  const out = analysis("a", 126);
  const inc = analysis("b", 128);
  const options = { durationSeconds: 10, musicalLength: true, anchorOutgoing: true };
  planLiveMix(out, inc, options);
  const plan = medianMs(100, () => planLiveMix(out, inc, options));
  const grid = medianMs(100, () => estimateGridBpm(out.beatsMs));

  const g = globalThis as Record<string, unknown>;
  const registry = new Map<string, new (o: unknown) => { process(i: unknown[], o: Float32Array[][]): boolean }>();
  Object.assign(g, {
    sampleRate: RATE,
    currentFrame: 0,
    currentTime: 0,
    AudioWorkletProcessor: class {
      port = { postMessage() {}, onmessage: null };
    },
    registerProcessor: (n: string, c: never) => registry.set(n, c),
  });
  await import("../../frontend/player/mix/worklets/mix-stretch-worklet");
  const left = new Int16Array(140 * RATE);
  for (let i = 0; i < left.length; i++) left[i] = Math.round(12000 * Math.sin(i * 0.0575) + 4000 * Math.sin(i * 0.31));
  const p = new (registry.get("mix-stretch")!)({
    processorOptions: { left, right: left, startSeconds: 0, rate: 1.04, startFrame: 0, mixFrames: 10 * RATE, glideFrames: 8 * RATE },
  });
  const outputs = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
  const quanta = Math.floor((20 * RATE) / QUANTUM);
  const t = performance.now();
  for (let q = 0; q < quanta; q++) {
    g.currentFrame = q * QUANTUM;
    g.currentTime = (q * QUANTUM) / RATE;
    p.process([], outputs);
  }
  const perQuantum = (performance.now() - t) / quanta;

  console.log(`cores: ${availableParallelism()}`);
  console.log(`planLiveMix, two 5-min analyses (${out.beatsMs.length} and ${inc.beatsMs.length} beats), median of 100: ${plan.toFixed(3)} ms`);
  console.log(`estimateGridBpm alone, median of 100: ${grid.toFixed(3)} ms`);
  console.log(`stretch processor per ${QUANTUM}-frame quantum over 20 s: ${(perQuantum * 1000).toFixed(1)} us (real time ${((QUANTUM / RATE) * 1e6).toFixed(1)} us at 48 kHz)`);
});
