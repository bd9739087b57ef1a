// Sample pads on a deck's beat grid: a press plays at once or on the next
// grid step, and a looping pad repeats on its beat of the pattern, each hit
// sent a little ahead with a cue so the native sampler fires it exactly when
// the deck's playhead reaches that track time. Runs on the deck's 20 ms tick.
import type { DjDeck } from "../deck";
import { now } from "../audio";
import { beatIndexAt } from "../rules";

export const SAMPLE_RHYTHMS = [1, 2, 4, 8, 16, 32];
/** How far ahead grid repeats are sent, seconds. */
export const AHEAD = 0.15;

export interface Repeat {
  slot: number;
  beat: number;
  route: number | null;
  manual: boolean;
  sent: number | null;
}

interface Work {
  repeats: Repeat[];
  lastGridBeat: number;
}

const work = new WeakMap<DjDeck, Work>();
function of(deck: DjDeck): Work {
  let w = work.get(deck);
  if (!w) work.set(deck, (w = { repeats: [], lastGridBeat: 0 }));
  return w;
}

export function repeatsOf(deck: DjDeck): readonly Repeat[] {
  return of(deck).repeats;
}

export function firstBar(deck: DjDeck): number {
  const { beatsMs, downbeatsMs } = deck.state;
  if (!downbeatsMs.length) return 0;
  return Math.max(0, beatIndexAt(beatsMs, downbeatsMs[0] + 5));
}

/** Beats since the first downbeat at the playhead, or null with fewer than 4 beats. */
export function gridBeat(deck: DjDeck): number | null {
  const beats = deck.state.beatsMs;
  if (beats.length < 4) return null;
  const ms = deck.position() * 1000;
  const n = Math.min(beats.length - 1, Math.max(0, beatIndexAt(beats, ms)));
  const interval = n + 1 < beats.length ? beats[n + 1] - beats[n] : beats[n] - beats[n - 1];
  return n - firstBar(deck) + Math.min(1, Math.max(0, (ms - beats[n]) / interval));
}

/** The track time in seconds of a grid beat, or null outside the grid. */
export function gridSeconds(deck: DjDeck, b: number): number | null {
  const beats = deck.state.beatsMs;
  const x = b + firstBar(deck);
  const i = Math.floor(x);
  if (i < 0 || i >= beats.length) return null;
  const next = i + 1 < beats.length ? beats[i + 1] : beats[i];
  return (beats[i] + (next - beats[i]) * (x - i)) / 1000;
}

export function secondsToGridBeat(deck: DjDeck, b: number): number | null {
  const s = gridSeconds(deck, b);
  return s === null ? null : (s - deck.position()) / deck.liveRate();
}

export function sampleSize(deck: DjDeck): number {
  return SAMPLE_RHYTHMS.includes(deck.state.loopSize) ? deck.state.loopSize : 4;
}

export function sampleRoute(deck: DjDeck): number | null {
  return deck.state.sampleDeck ? deck.index : null;
}

/** The pattern size a slot needs; a longer sound raises the loop size (marked automatic). */
export function sampleLoopBeats(deck: DjDeck, slot: number, beatSeconds: number): number {
  const n = sampleSize(deck);
  const d = deck.samples?.duration(slot) ?? 0;
  const a = Math.min(32, Math.pow(2, Math.max(0, Math.ceil(Math.log2(d / beatSeconds - 0.02)))));
  if (deck.state.sampleBeat && !deck.state.loop && a > n) {
    deck.setLoopSize(a, true);
    return a;
  }
  return n;
}

export function playOnGridBeat(deck: DjDeck, slot: number, b: number, ahead: number, route: number | null): void {
  const seconds = gridSeconds(deck, b);
  deck.samples?.play(slot, now() + Math.max(0, ahead), route, seconds === null ? null : { deck: deck.index, seconds });
}

/** Plays a slot on the grid, once or as a repeat; false when the grid is not known. */
export function hitOnGrid(deck: DjDeck, slot: number, mode: "once" | "loop"): boolean {
  const t = gridBeat(deck);
  const bank = deck.samples;
  if (t === null || !bank) return false;
  const s = deck.state.sampleSnap;
  const c = Math.floor(t / s) * s;
  const toNext = secondsToGridBeat(deck, c + s);
  const d = deck.state.playing ? Math.max(0, (t - c) * deck.beatSeconds()) / deck.liveRate() : 0;
  const f = (toNext ?? 0) + d;
  const onThis = d <= Math.min(0.12, 0.4 * f);
  const target = onThis ? c : c + s;
  const size = sampleSize(deck);
  const m = ((target % size) + size) % size;
  const route = sampleRoute(deck);
  if (onThis) bank.play(slot, 0, route);
  else {
    const ahead = toNext ?? 0;
    playOnGridBeat(deck, slot, target, ahead, route);
    bank.arm(slot, ahead);
  }
  if (mode === "once") return true;
  bank.hold(slot, true);
  of(deck).repeats.push({ slot, beat: m, route, manual: false, sent: target });
  return true;
}

/** A press of sample pad `slot` on this deck. */
export function playSample(deck: DjDeck, slot: number): void {
  const bank = deck.samples;
  if (!bank) return;
  const w = of(deck);
  const s = deck.state;
  const repeat = w.repeats.findIndex((r) => r.slot === slot && !r.manual);
  if (repeat >= 0) {
    w.repeats.splice(repeat, 1);
    bank.hold(slot, false);
    return;
  }
  if (bank.looping(slot)) {
    bank.stop(slot);
    return;
  }
  const bpm = deck.effectiveBpm();
  if (s.sampleBeat && s.playing && bpm && bank.loaded(slot) && gridBeat(deck) !== null) {
    if (s.sampleLoop) sampleLoopBeats(deck, slot, 60 / bpm);
    if (hitOnGrid(deck, slot, s.sampleLoop ? "loop" : "once")) return;
  }
  const next = s.sampleBeat && s.playing ? deck.secondsToBeat() : null;
  const when = now() + (next ?? 0);
  const route = sampleRoute(deck);
  if (s.sampleLoop && bpm) bank.loop(slot, when, 60 / bpm, sampleLoopBeats(deck, slot, 60 / bpm), route);
  else bank.play(slot, when, route);
}

/** Sends the grid repeats due within AHEAD seconds. */
export function tickRepeats(deck: DjDeck): void {
  const w = work.get(deck);
  if (!w || !w.repeats.length || !deck.samples || !deck.state.playing || deck.state.effect === "reverse") return;
  const t = gridBeat(deck);
  if (t === null) return;
  if (t < w.lastGridBeat - 0.01) for (const r of w.repeats) r.sent = null;
  w.lastGridBeat = t;
  const size = sampleSize(deck);
  for (const r of w.repeats) {
    const base = r.beat % size;
    const a = base + Math.ceil((t - base) / size - 0.000001) * size;
    if (r.sent !== null && Math.abs(a - r.sent) < 0.001) continue;
    const ahead = secondsToGridBeat(deck, a);
    if (ahead === null || ahead > AHEAD) continue;
    r.sent = a;
    playOnGridBeat(deck, r.slot, a, ahead, r.route);
  }
}

/** Ends every repeat of the deck and releases the holds. */
export function clearRepeats(deck: DjDeck): void {
  const w = work.get(deck);
  if (!w) return;
  for (const r of w.repeats) deck.samples?.hold(r.slot, false);
  w.repeats = [];
}

/** "Beat": clears the pattern and, when switched on, sizes it from the song's rhythm. */
export function setSampleBeat(deck: DjDeck, on: boolean): void {
  if (on === deck.state.sampleBeat) return;
  clearRepeats(deck);
  deck.clearSamplePattern();
  deck.patch({ sampleBeat: on });
  deck.followSongRhythm();
}

/** The grid step "Beat" snaps to: 1, 0.5 or 0.25 beat. */
export function setSampleSnap(deck: DjDeck, snap: number): void {
  deck.patch({ sampleSnap: [1, 0.5, 0.25].includes(snap) ? snap : 1 });
}

/** "Loop": switching it on switches "Manual" off. */
export function setSampleLoop(deck: DjDeck, on: boolean): void {
  deck.patch(on ? { sampleLoop: true, sampleManual: false } : { sampleLoop: false });
}

export function setSampleDeck(deck: DjDeck, on: boolean): void {
  deck.patch({ sampleDeck: on });
}
