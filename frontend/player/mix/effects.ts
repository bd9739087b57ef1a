// Live effects of an automatic mix in the Web Audio graph, inserted between
// a song's loudness gain and its fade gain for the transition: bass and mid
// swaps, filter fade, riser, tremolo, echo out and repeat edits; and the
// output bus (a limiter while automatic mix is on). Any failure while
// building removes what was built and leaves the song unprocessed. [main]
import type { MixPlan } from "./planner";
import { bassSwapSeconds } from "./timing";
import { REPEAT_PROCESSOR } from "./worklets";

export type MixSide = "outgoing" | "incoming";

export interface EffectPath {
  /** The song's loudness gain, normally connected straight to `output`. */
  input: AudioNode;
  /** The song's fade gain. */
  output: AudioNode;
}

const SWAP_CUT_DB = -24;
const MID_CUT_DB = -9;
const ECHO_GAINS = [0.6, 0.42, 0.28, 0.18];
const MAX_ECHO_SECONDS = 4;
const REPEAT_SEAM_SECONDS = 0.008;

/** Effects for one side of a plan from now; the returned function removes them and reconnects the path. */
export function connectLiveMixEffects(
  ctx: BaseAudioContext,
  side: MixSide,
  plan: MixPlan,
  path: EffectPath,
  repeatReady: boolean,
): () => void {
  const built: AudioNode[] = [];
  const oscillators: OscillatorNode[] = [];
  const repeats: AudioWorkletNode[] = [];
  const t0 = ctx.currentTime;
  const D = plan.durationSeconds;
  const t1 = t0 + D;
  const bpm = plan.commonBpm;
  const outgoing = side === "outgoing";
  const own = <T extends AudioNode>(n: T) => (built.push(n), n);
  let entry: AudioNode | null = null;

  const stop = () => {
    for (const o of oscillators)
      try {
        o.stop();
      } catch {
        // never started
      }
    for (const r of repeats) r.port.postMessage({ type: "dispose" });
    for (const n of built) n.disconnect();
    try {
      path.input.disconnect(entry ?? path.output);
    } catch {
      // not connected
    }
    entry = null;
    path.input.connect(path.output);
  };

  try {
    const chain: [AudioNode, AudioNode][] = [];
    const add = (n: AudioNode, tail: AudioNode = n) => chain.push([n, tail]);

    if (repeatReady)
      for (const e of plan.repeatEdits ?? []) {
        if (e.side !== side) continue;
        const sr = ctx.sampleRate;
        const node = own(
          new AudioWorkletNode(ctx, REPEAT_PROCESSOR, {
            numberOfInputs: 1,
            numberOfOutputs: 1,
            outputChannelCount: [2],
            processorOptions: {
              startFrame: Math.round((t0 + e.offsetSeconds) * sr),
              unitFrames: Math.round(e.unitSeconds * sr),
              repeats: e.repeats,
              seamFrames: Math.round(REPEAT_SEAM_SECONDS * sr),
              channels: 2,
            },
          }),
        );
        repeats.push(node);
        add(node);
      }

    if (plan.beatmatched) {
      const beat = bpm ? 60 / bpm : D / 8;
      const swap = bassSwapSeconds(t0, D, bpm);
      const bass = own(ctx.createBiquadFilter());
      bass.type = "lowshelf";
      bass.frequency.value = 200;
      const [from, to] = outgoing ? [0, SWAP_CUT_DB] : [SWAP_CUT_DB, 0];
      bass.gain.setValueAtTime(from, t0);
      bass.gain.setValueAtTime(from, Math.max(t0, swap - beat / 2));
      bass.gain.linearRampToValueAtTime(to, swap + beat / 2);
      add(bass);
      if (bpm && D >= 480 / bpm) {
        const mid = own(ctx.createBiquadFilter());
        mid.type = "peaking";
        mid.frequency.value = 1000;
        mid.Q.value = 0.7;
        if (outgoing) {
          mid.gain.setValueAtTime(0, t0);
          mid.gain.setValueAtTime(0, t0 + D / 2);
          mid.gain.linearRampToValueAtTime(MID_CUT_DB, t1);
        } else {
          mid.gain.setValueAtTime(MID_CUT_DB, t0);
          mid.gain.linearRampToValueAtTime(0, t0 + D / 2);
        }
        add(mid);
      }
    }

    const top = Math.min(19000, 0.45 * ctx.sampleRate);
    if (plan.style === "filter_fade" || (plan.style === "riser" && outgoing)) {
      const f = own(ctx.createBiquadFilter());
      const riser = plan.style === "riser";
      f.type = riser ? "highpass" : "lowpass";
      f.Q.value = riser ? 3 : 1.2;
      const [from, to] = riser ? [30, 4000] : outgoing ? [top, 300] : [400, top];
      f.frequency.setValueAtTime(from, t0);
      f.frequency.exponentialRampToValueAtTime(to, t1);
      add(f);
    }

    if (plan.style === "tremolo" && outgoing && bpm) {
      const trem = own(ctx.createGain());
      trem.gain.value = 0.5;
      const depth = own(ctx.createGain());
      depth.gain.value = 0.5;
      const lfo = own(ctx.createOscillator());
      lfo.frequency.value = (bpm / 60) * 2;
      lfo.connect(depth).connect(trem.gain);
      lfo.start(t0);
      oscillators.push(lfo);
      add(trem);
    }

    if (plan.style === "echo_out" && outgoing) {
      const beat = Math.min(MAX_ECHO_SECONDS, 60 / (bpm ?? plan.outgoingBpm ?? 120));
      const head = own(ctx.createGain());
      const dry = own(ctx.createGain());
      const send = own(ctx.createGain());
      const sum = own(ctx.createGain());
      for (const g of [dry.gain, send.gain]) {
        g.setValueAtTime(1, t0);
        g.setValueAtTime(1, t0 + 0.4 * D);
        g.linearRampToValueAtTime(0, t0 + 0.6 * D);
      }
      head.connect(dry).connect(sum);
      head.connect(send);
      ECHO_GAINS.forEach((gain, i) => {
        const delay = own(ctx.createDelay(MAX_ECHO_SECONDS));
        delay.delayTime.value = Math.min(MAX_ECHO_SECONDS, beat * (i + 1));
        const g = own(ctx.createGain());
        g.gain.value = gain;
        send.connect(delay).connect(g).connect(sum);
      });
      add(head, sum);
    }

    if (!chain.length) return () => {};
    path.input.disconnect(path.output);
    entry = chain[0][0];
    let last = path.input;
    for (const [head, tail] of chain) {
      last.connect(head);
      last = tail;
    }
    last.connect(path.output);
    return stop;
  } catch {
    stop();
    return () => {};
  }
}

export interface AutoMixOutputBus {
  input: AudioNode;
  setEnabled(on: boolean): void;
  dispose(): void;
}

/** A compressor and a gain before the destination: transparent when off, a limiter when on. */
export function createAutoMixOutputBus(ctx: BaseAudioContext): AutoMixOutputBus {
  const comp = ctx.createDynamicsCompressor();
  const gain = ctx.createGain();
  comp.knee.value = 0;
  comp.attack.value = 0.002;
  comp.release.value = 0.08;
  comp.threshold.value = 0;
  comp.ratio.value = 1;
  comp.connect(gain).connect(ctx.destination);
  return {
    input: comp,
    setEnabled(on) {
      const t = ctx.currentTime;
      gain.gain.setTargetAtTime(on ? 0.8 : 1, t, 0.02);
      comp.threshold.setTargetAtTime(on ? -3 : 0, t, 0.02);
      comp.ratio.setTargetAtTime(on ? 20 : 1, t, 0.02);
    },
    dispose() {
      comp.disconnect();
      gain.disconnect();
    },
  };
}
