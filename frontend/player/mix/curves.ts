// Gain curves of a crossfade: the two fade gains at a progress 0..1 for a
// user volume, and their sampling into arrays for scheduled ramps. Pure
// functions. [any]
import type { GainCurve } from "./planner";

export const DEFAULT_CURVE_STEPS = 64;
export const MIX_MAX_POWER = 1.12;

export interface MixGains {
  outgoing: number;
  incoming: number;
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);
const HALF_PI = Math.PI / 2;

export function computeCrossfadeGains(volume: number, progress: number): MixGains {
  const v = clamp01(volume);
  const p = clamp01(progress);
  return { outgoing: v * Math.cos(p * HALF_PI), incoming: v * Math.sin(p * HALF_PI) };
}

// Scales both gains so that their summed power stays under the ceiling.
function limitPower(outgoing: number, incoming: number, v: number): MixGains {
  const power = outgoing * outgoing + incoming * incoming;
  const k = (power > 0 ? Math.min(1, Math.sqrt(MIX_MAX_POWER / power)) : 1) * v;
  return { outgoing: outgoing * k, incoming: incoming * k };
}

export function computeBeatMixGains(volume: number, progress: number): MixGains {
  const p = clamp01(progress);
  const outgoing = p < 0.4 ? 1 - (0.16 * p) / 0.4 : p <= 0.6 ? 0.84 : 0.84 * Math.cos(((p - 0.6) / 0.4) * HALF_PI);
  const incoming = p < 0.4 ? 0.84 * Math.sin((p / 0.4) * HALF_PI) : 0.84 + (0.16 * (p - 0.4)) / 0.6;
  return limitPower(outgoing, incoming, clamp01(volume));
}

function computeHoldOutGains(volume: number, progress: number): MixGains {
  const p = clamp01(progress);
  const outgoing = p <= 0.7 ? 1 : Math.cos(((p - 0.7) / 0.3) * HALF_PI);
  const incoming = 0.9 * Math.sin(p * HALF_PI) + 0.1 * p;
  return limitPower(outgoing, incoming, clamp01(volume));
}

export function computeMixGains(volume: number, progress: number, curve: GainCurve = "equal_power"): MixGains {
  if (curve === "beat_mix") return computeBeatMixGains(volume, progress);
  if (curve === "hold_out") return computeHoldOutGains(volume, progress);
  return computeCrossfadeGains(volume, progress);
}

/** The curve sampled at `steps` points (at least 2) from progress 0 to 1. */
export function buildEqualPowerGainCurves(
  volume: number,
  steps: number = DEFAULT_CURVE_STEPS,
  curve: GainCurve = "equal_power",
): { outgoing: Float32Array; incoming: Float32Array } {
  const n = Math.max(2, Math.floor(Number.isFinite(steps) ? steps : DEFAULT_CURVE_STEPS));
  const outgoing = new Float32Array(n);
  const incoming = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const g = computeMixGains(volume, i / (n - 1), curve);
    outgoing[i] = g.outgoing;
    incoming[i] = g.incoming;
  }
  return { outgoing, incoming };
}
