// Automatic mix planning for the web player: from the analyses of the
// outgoing and incoming songs, where each is cut, how long the overlap
// lasts, whether and by which rates the two are tempo-matched, and which
// repeat edit or effect shapes the transition. Pure functions, plus the
// page's small stores of prepared analyses and started mixes. [main]
import {
  audioStartMs,
  collision,
  harmonicallyCompatible,
  localBpm,
  matchTempo,
  nativeBpm,
  normalizationGainDb,
  pairResidual,
  sourceKey,
  usableEndMs,
  vocalFraction,
  type TrackAnalysis,
} from "./analysis";
import { DEFAULT_CROSSFADE_SECONDS, outgoingStartRemainingSeconds } from "./settings";

export type MixStyle =
  | "beatmatch"
  | "crossfade"
  | "vocal_crossfade"
  | "filter_fade"
  | "echo_out"
  | "riser"
  | "tremolo"
  | "drop_swap"
  | "smart_loop"
  | "beat_repeat"
  | "vocal_stutter"
  | "intro_outro_remix";

export interface RepeatEdit {
  side: "outgoing" | "incoming";
  offsetSeconds: number;
  unitSeconds: number;
  repeats: number;
}

export interface MixPlan {
  fromTrackId: string;
  toTrackId: string;
  sourceKeys: [string, string];
  outgoingCueMs: number;
  incomingCueMs: number;
  durationSeconds: number;
  outgoingRate: number;
  incomingRate: number;
  outgoingBpm: number | null;
  commonBpm: number | null;
  maxGridResidualMs: number | null;
  simultaneousVocalSeconds: number | null;
  beatmatched: boolean;
  fixedTempo?: true;
  style: MixStyle;
  repeatEdits?: RepeatEdit[];
  outgoingGainDb: number;
  incomingGainDb: number;
}

export interface PlanOptions {
  durationSeconds?: number;
  positionMs?: number;
  manual?: boolean;
  musicalLength?: boolean;
  pinDuration?: boolean;
  fixedTempo?: boolean;
  anchorOutgoing?: boolean;
  outgoingStartPercent?: number;
  incomingStartPercent?: number;
  /** Recently started plans, most recent first. */
  history?: readonly MixPlan[];
  style?: MixStyle;
}

export type GainCurve = "equal_power" | "beat_mix" | "hold_out";

const MAX_MIX_SECONDS = 12;
const MAX_PHRASE_SECONDS = 32;
const PHRASE_BARS = [16, 8, 4];
const REPEAT_STYLES: MixStyle[] = ["smart_loop", "beat_repeat", "vocal_stutter", "intro_outro_remix"];
const PLAIN_STYLES: (MixStyle | undefined)[] = ["crossfade", "vocal_crossfade", "beatmatch", undefined];

const recentStyles = (history: readonly MixPlan[]) => history.slice(0, 3).map((h) => h.style);

function pickNarrowed(t: TrackAnalysis, candidates: number[], windowMs: number, keep: number[]): number[] {
  const ranked = candidates
    .map((c) => ({ c, v: vocalFraction(t, c, c + windowMs) }))
    .sort((a, b) => a.v - b.v || a.c - b.c)
    .slice(0, 5)
    .map((x) => x.c);
  return [...new Set([...ranked, ...keep])];
}

const within = (list: number[], from: number, to: number) => list.filter((v) => v >= from && v <= to);

interface Pair {
  outCue: number;
  inCue: number;
  outRate: number;
  inRate: number;
  common: number | null;
  seconds: number;
  residual: number | null;
  matched: boolean;
  sim: number | null;
  cost: number;
}

/** A plan for mixing `out` into `inc`, or null when the songs cannot hold the transition. */
export function planLiveMix(out: TrackAnalysis, inc: TrackAnalysis, options: PlanOptions = {}): MixPlan | null {
  let D = options.durationSeconds ?? DEFAULT_CROSSFADE_SECONDS;
  if (!(D > 0)) return null;
  // a pinned length is one this planner chose before (a phrase may reach
  // 32 s); planning again must keep it, not cut it back to a set length
  D = Math.min(D, options.pinDuration ? MAX_PHRASE_SECONDS : MAX_MIX_SECONDS);
  const W = D * 1000;
  const position = options.positionMs ?? 0;
  const outEnd = usableEndMs(out);
  const inStart = audioStartMs(inc);
  const inEnd = usableEndMs(inc);
  if (out.trackId === inc.trackId || outEnd - position < W || inEnd - inStart < W) return null;
  const manual = !!options.manual;
  const pinned = !!options.pinDuration;
  const fixed = !!options.fixedTempo;
  const musical = !!options.musicalLength && !manual && !pinned && !fixed;
  const T = nativeBpm(out);

  let outCands = manual ? [position] : within(out.downbeatsMs, Math.max(position, outEnd - 60000), outEnd - W);
  let inCands = within(inc.downbeatsMs, inStart, Math.min(30000, inEnd - W));
  let earliest = inStart;
  const outPct = options.outgoingStartPercent;
  if (outPct !== undefined && !manual && !(musical && outPct === 0)) {
    const remaining = outgoingStartRemainingSeconds(out.durationMs / 1000, D, outPct) * 1000;
    const target = Math.min(outEnd - W, Math.max(position, out.durationMs - remaining));
    const near = within(outCands, target - 16000, target);
    const downbeats = within(out.downbeatsMs, target - 16000, target);
    outCands = near.length ? near : downbeats.length ? downbeats : [target];
  }
  const inPct = options.incomingStartPercent;
  if (inPct !== undefined && !(musical && inPct === 0)) {
    earliest = Math.min(inEnd - W, Math.max(inStart, (inPct / 100) * inc.durationMs));
    const after = within(inc.downbeatsMs, earliest, earliest + 16000);
    inCands = after.length ? after : [earliest];
  }
  if (!outCands.length) outCands = [Math.max(position, outEnd - W)];
  if (!inCands.length) inCands = [inStart];

  outCands = pickNarrowed(out, outCands, W, outCands.slice(-2));
  inCands = pickNarrowed(inc, inCands, W, inCands.slice(0, 1));
  if (musical && T !== null) {
    for (const bars of PHRASE_BARS) {
      const last = within(out.downbeatsMs, position, outEnd - (bars * 240000) / T).pop();
      if (last !== undefined && !outCands.includes(last)) outCands.push(last);
    }
  }

  let best: Pair | null = null;
  const consider = (p: Omit<Pair, "cost">) => {
    const cost =
      vocalFraction(out, p.outCue, p.outCue + p.seconds * p.outRate * 1000) +
      vocalFraction(inc, p.inCue, p.inCue + p.seconds * p.inRate * 1000) +
      (0.5 * (p.sim ?? 0)) / p.seconds +
      (0.08 * (p.inCue + (outEnd - p.outCue))) / 60000 +
      (p.matched ? 0 : 1) -
      0.01 * p.seconds;
    if (!best || cost < best.cost) best = { ...p, cost };
  };

  for (const oc of outCands) {
    for (const ic of inCands) {
      const match = matchTempo(localBpm(out, oc, D), localBpm(inc, ic, D));
      const anchored = !!options.anchorOutgoing && match !== null;
      let outRate = 1;
      let inRate = 1;
      let common: number | null = null;
      if (match) {
        outRate = anchored ? 1 : match.ra;
        inRate = anchored ? match.rb / match.ra : match.rb;
        common = anchored ? match.common / match.ra : match.common;
      }
      if (fixed) outRate = inRate = 1;
      const lengths: number[] = [];
      let base = D;
      if (common !== null) {
        const bar = 240 / common;
        if (!pinned) {
          const maxBars = Math.max(1, Math.floor(MAX_MIX_SECONDS / bar));
          base = Math.min(maxBars, Math.max(1, Math.round(D / bar))) * bar;
        }
        if (musical)
          for (const bars of PHRASE_BARS)
            if (bars * bar > base && bars * bar <= MAX_PHRASE_SECONDS) lengths.push(bars * bar);
      }
      lengths.push(base);
      for (const seconds of lengths) {
        const isBase = seconds === base;
        let matched = false;
        if (common !== null) {
          const bar = 240 / common;
          const od = out.downbeatsMs.find((d) => d >= oc - 1) ?? oc;
          let inCue = ic - ((od - oc) / outRate) * inRate;
          if (inCue < earliest) inCue += bar * 1000 * inRate;
          const fits =
            inCue >= earliest && oc + seconds * outRate * 1000 <= outEnd && inCue + seconds * inRate * 1000 <= inEnd;
          if (fits) {
            const residual = pairResidual(out, inc, oc, inCue, outRate, inRate, seconds);
            matched =
              Math.abs(outRate - 1) <= 0.12 && Math.abs(inRate - 1) <= (anchored ? 0.16 : 0.12) && residual <= 90;
            const sim = collision(out, inc, oc, inCue, outRate, inRate, seconds);
            if (matched && (isBase || (sim ?? 0) <= 1)) {
              consider({ outCue: oc, inCue, outRate, inRate, common, seconds, residual, matched, sim });
              continue;
            }
          }
        }
        if (!isBase) continue;
        if (oc + W > outEnd || ic + W > inEnd) continue;
        const sim = collision(out, inc, oc, ic, 1, 1, D);
        consider({
          outCue: oc,
          inCue: ic,
          outRate: 1,
          inRate: 1,
          common: null,
          seconds: D,
          residual: null,
          matched,
          sim,
        });
      }
    }
  }
  if (!best) return null;
  const b: Pair = best;

  const plan: MixPlan = {
    fromTrackId: out.trackId,
    toTrackId: inc.trackId,
    sourceKeys: [sourceKey(out), sourceKey(inc)],
    outgoingCueMs: b.outCue,
    incomingCueMs: b.inCue,
    durationSeconds: b.seconds,
    outgoingRate: b.outRate,
    incomingRate: b.inRate,
    outgoingBpm: T,
    commonBpm: b.matched ? b.common : null,
    maxGridResidualMs: b.matched ? b.residual : null,
    simultaneousVocalSeconds: b.sim,
    beatmatched: b.matched,
    style: b.matched ? "beatmatch" : (b.sim ?? 0) > 0.6 ? "vocal_crossfade" : "crossfade",
    outgoingGainDb: normalizationGainDb(out),
    incomingGainDb: normalizationGainDb(inc),
  };
  if (fixed) plan.fixedTempo = true;
  return chooseStyle(out, inc, plan, options);
}

function chooseStyle(out: TrackAnalysis, inc: TrackAnalysis, plan: MixPlan, options: PlanOptions): MixPlan {
  const history = options.history ?? [];
  const forced = options.style;
  const eOut = out.features.energy;
  const eIn = inc.features.energy;
  if (!forced && eOut != null && eIn != null && (eIn < 0.45 || Math.abs(eOut - eIn) > 0.3)) return plan;
  const repeats = selectLiveRepeats(out, inc, plan, history, forced);
  if (repeats) return { ...plan, ...repeats };
  if (forced && !REPEAT_STYLES.includes(forced)) return finishStyle(out, inc, { ...plan, style: forced }, options);

  const V = Math.min(eOut ?? 0, eIn ?? 0);
  const S = (plan.simultaneousVocalSeconds ?? 0) > 1.5;
  const tOut = nativeBpm(out);
  const tIn = nativeBpm(inc);
  const P = tOut && tIn ? Math.abs(tIn / tOut - 1) * 100 : 0;
  const H = harmonicallyCompatible(out, inc);
  let prefs: MixStyle[];
  if (plan.beatmatched) {
    if (S) prefs = V > 0.65 ? ["drop_swap", "echo_out"] : ["echo_out", "filter_fade"];
    else if (H) prefs = V > 0.65 ? ["riser", "tremolo", "filter_fade"] : ["filter_fade", "tremolo", "echo_out"];
    else prefs = ["filter_fade", "echo_out"];
  } else {
    prefs = S || P > 15 ? ["echo_out", "filter_fade"] : ["filter_fade", "echo_out"];
  }
  if (plan.beatmatched && !S && H && !PLAIN_STYLES.includes(history[0]?.style)) return plan;
  const used = recentStyles(history);
  const style = prefs.find((s) => !used.includes(s));
  return style ? finishStyle(out, inc, { ...plan, style }, options) : plan;
}

function finishStyle(out: TrackAnalysis, inc: TrackAnalysis, plan: MixPlan, options: PlanOptions): MixPlan {
  const T = plan.outgoingBpm;
  if (plan.style === "echo_out" && !plan.beatmatched && !options.manual && T !== null) {
    const nearDownbeat = out.downbeatsMs.some((d) => Math.abs(d - plan.outgoingCueMs) <= 30);
    const beat = 60 / T;
    const unit = 2 * beat;
    const repeats = Math.min(4, Math.floor((plan.durationSeconds * 0.55 - beat) / unit));
    if (nearDownbeat && repeats >= 2)
      return { ...plan, repeatEdits: [{ side: "outgoing", offsetSeconds: beat, unitSeconds: unit, repeats }] };
  }
  if (plan.style === "drop_swap" && plan.commonBpm) {
    const seconds = 480 / plan.commonBpm;
    const sim = collision(
      out,
      inc,
      plan.outgoingCueMs,
      plan.incomingCueMs,
      plan.outgoingRate,
      plan.incomingRate,
      seconds,
    );
    return { ...plan, durationSeconds: seconds, simultaneousVocalSeconds: sim };
  }
  return plan;
}

/** A repeat-edit style and its edits for a locked, compatible pair; null when none is offered. */
export function selectLiveRepeats(
  out: TrackAnalysis,
  inc: TrackAnalysis,
  plan: MixPlan,
  history: readonly MixPlan[],
  style?: MixStyle,
): { style: MixStyle; repeatEdits: RepeatEdit[] } | null {
  const common = plan.commonBpm;
  if (!plan.beatmatched || !common || !harmonicallyCompatible(out, inc) || (plan.maxGridResidualMs ?? Infinity) > 55)
    return null;
  const b = 60 / common;
  const L = plan.durationSeconds;
  const edit = (side: RepeatEdit["side"], n: number, r: number) => {
    const t = side === "outgoing" ? out : inc;
    const cue = side === "outgoing" ? plan.outgoingCueMs : plan.incomingCueMs;
    const rate = side === "outgoing" ? plan.outgoingRate : plan.incomingRate;
    const room = L - n * r * b;
    if (room < 0.04) return null;
    const grid = n >= 4 ? 4 * b : b;
    const offset = Math.max(1, Math.floor((room * 0.35) / grid)) * grid;
    if (offset > room) return null;
    const start = cue + offset * rate * 1000;
    const end = start + n * b * rate * 1000;
    if (end + 8 * rate > t.durationMs) return null;
    if (!t.beatsMs.some((x) => Math.abs(x - start) <= 55)) return null;
    if (n >= 4 && !t.downbeatsMs.some((x) => Math.abs(x - start) <= 55)) return null;
    return {
      edit: { side, offsetSeconds: offset, unitSeconds: n * b, repeats: r },
      vocals: vocalFraction(t, start, end),
    };
  };
  const E = Math.min(out.features.energy ?? 0, inc.features.energy ?? 0);
  const outWindow = vocalFraction(out, plan.outgoingCueMs, plan.outgoingCueMs + L * plan.outgoingRate * 1000);
  const inWindow = vocalFraction(inc, plan.incomingCueMs, plan.incomingCueMs + L * plan.incomingRate * 1000);
  const used = recentStyles(history);
  const offers: { style: MixStyle; score: number; edits: RepeatEdit[] }[] = [];
  const loop = edit("outgoing", 4, 2);
  if (loop && loop.vocals < 0.3 && E >= 0.35)
    offers.push({ style: "smart_loop", score: 0.7 + 0.2 * E, edits: [loop.edit] });
  const beat = edit("outgoing", 1, 4);
  if (beat && beat.vocals < 0.4 && E >= 0.4)
    offers.push({ style: "beat_repeat", score: 0.65 + 0.2 * E, edits: [beat.edit] });
  const stutter = edit("outgoing", 0.5, 4);
  if (stutter && stutter.vocals > 0.8 && inWindow < 0.1 && E >= 0.55)
    offers.push({ style: "vocal_stutter", score: 0.8, edits: [stutter.edit] });
  const inLoop = edit("incoming", 4, 2);
  if (loop && inLoop && loop.vocals < 0.08 && inLoop.vocals < 0.08 && outWindow < 0.15 && inWindow < 0.15)
    offers.push({ style: "intro_outro_remix", score: 0.85, edits: [loop.edit, inLoop.edit] });
  const open = offers.filter((o) => !used.includes(o.style));
  const chosen = style ? open.find((o) => o.style === style) : open.sort((x, y) => y.score - x.score)[0];
  return chosen ? { style: chosen.style, repeatEdits: chosen.edits } : null;
}

/** The gain curve that renders a plan. */
export function mixGainCurve(plan: MixPlan | null | undefined): GainCurve {
  if (!plan) return "equal_power";
  if (plan.style === "echo_out" || plan.repeatEdits?.some((e) => e.side === "outgoing")) return "hold_out";
  return plan.beatmatched ? "beat_mix" : "equal_power";
}

export interface MixSettingsContext {
  crossfadeDuration: number;
  crossfadeOutgoingStartPercent: number;
  crossfadeIncomingStartPercent: number;
}

/** Planner options from the player's settings and its effective crossfade length. */
export function playbackMixOptions(context: MixSettingsContext, effectiveSeconds: number): PlanOptions {
  return {
    durationSeconds: effectiveSeconds,
    outgoingStartPercent: context.crossfadeOutgoingStartPercent,
    incomingStartPercent: context.crossfadeIncomingStartPercent,
    musicalLength: context.crossfadeDuration === DEFAULT_CROSSFADE_SECONDS,
    anchorOutgoing: true,
  };
}

const KEEP = 12;
const prepared = new Map<string, TrackAnalysis>();
let started: MixPlan[] = [];

/** Keeps the analyses of the songs about to play; the 12 most recent ids stay. */
export function rememberPreparedAnalysis(records: ReadonlyMap<string, TrackAnalysis | null>): void {
  for (const [id, record] of records) {
    if (!record) continue;
    prepared.delete(id);
    prepared.set(id, record);
  }
  while (prepared.size > KEEP) prepared.delete(prepared.keys().next().value as string);
}

export function preparedTrackAnalysis(id: string): TrackAnalysis | null {
  return prepared.get(id) ?? null;
}

export function clearPreparedAnalysis(): void {
  prepared.clear();
}

export function rememberStartedMix(plan: MixPlan): void {
  started = [plan, ...started].slice(0, KEEP);
}

/** Started plans, most recent first. */
export function recentMixHistory(): readonly MixPlan[] {
  return started;
}
