// Costs of the DJ model's hot paths in Node, without a page: one 20 ms engine
// tick with both decks playing, synced and phase-locked; a mix plan between
// two 8-minute songs with 40 vocal regions each; and the load-time grid rules
// for a 10-minute song. The bridge is read only when called, so the stand-in
// shell below is in place before the engine's first call.
import { DjEngine } from "../../frontend/dj/engine";
import { planMix, rhythmBeats } from "../../frontend/dj/mix";
import { estimateBeat, estimateGridBpm } from "../../frontend/dj/rules";
import { DEFAULT_DJ_SETTINGS } from "../../frontend/dj/settings";

(globalThis as Record<string, unknown>).window = {
  __MORVINK_IPC__: {
    invoke: async () => null,
    Channel: class {
      id = 1;
      onmessage = () => {};
      close() {}
      toJSON() {
        return "__CHANNEL__:1";
      }
    },
  },
};
(globalThis as Record<string, unknown>).location = { href: "http://localhost/" };


function time(label: string, runs: number, body: () => void, goalMs: number): void {
  for (let i = 0; i < Math.min(50, runs); i++) body();
  const start = performance.now();
  for (let i = 0; i < runs; i++) body();
  const each = (performance.now() - start) / runs;
  console.log(`${label}: ${each.toFixed(4)} ms per run (goal ${goalMs} ms) ${each <= goalMs ? "ok" : "OVER"}`);
}

const grid = (bpm: number, seconds: number) => {
  const beats: number[] = [];
  for (let t = 0; t < seconds * 1000; t += 60000 / bpm) beats.push(t);
  return beats;
};
const vocals = (seconds: number) =>
  Array.from({ length: 40 }, (_, i) => ({ startMs: (i * seconds * 1000) / 40, endMs: (i * seconds * 1000) / 40 + 5000 }));

// One engine tick, both decks playing and synced.
const engine = new DjEngine(DEFAULT_DJ_SETTINGS);
for (const [i, deck] of engine.decks.entries()) {
  const beatsMs = grid(i ? 124 : 126, 480);
  deck.state = {
    ...deck.state,
    status: "ready",
    duration: 480,
    bpm: i ? 124 : 126,
    listedBpm: i ? 124 : 126,
    beatsMs,
    downbeatsMs: beatsMs.filter((_, k) => k % 4 === 0),
    endMs: 480000,
    playing: true,
  };
}
engine.decks[1].setSynced(true);
time("engine tick (2 decks, synced, phase lock)", 20000, () => engine.tick(), 0.2);
engine.dispose();

const side = (bpm: number) => {
  const beatsMs = grid(bpm, 480);
  return {
    beatsMs,
    downbeatsMs: beatsMs.filter((_, k) => k % 4 === 0),
    vocals: vocals(480),
    bpm,
    rate: 1,
    positionMs: 30000,
    startMs: 0,
    endMs: 480000,
  };
};
const out = side(126);
const inc = side(124);
time("planMix (8-minute songs, 40 vocal regions)", 2000, () => void planMix(out, inc, { bars: 16 }), 2);
time("planMix, Mix now", 2000, () => void planMix(out, inc, { bars: 16, earliest: true }), 2);

const seconds = 600;
const low = new Uint8Array(seconds * 100);
const high = new Uint8Array(seconds * 100);
for (let t = 0.1; t < seconds; t += 60 / 124) {
  low[Math.round(t * 100)] = 240;
  high[Math.round(t * 100) + 20] = 160;
}
const beats = grid(124, seconds);
time(
  "load-time rules (estimateBeat + estimateGridBpm + rhythmBeats, 10 minutes)",
  20,
  () => {
    estimateBeat(low);
    estimateGridBpm(beats);
    rhythmBeats(beats, low, high, 100);
  },
  50,
);
process.exit(0);
