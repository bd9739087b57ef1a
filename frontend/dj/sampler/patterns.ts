// Sample pads on a deck's beat grid: a press plays at once or on the next
// grid step, and a looping pad repeats on its beat of the pattern, each hit
// sent a little ahead with a cue so the native sampler fires it exactly when
// the deck's playhead reaches that track time. Runs on the deck's 20 ms tick.
// "Manual" records the pressed hits into a pattern: on the deck's grid while
// it plays, else on a pattern timed by the page clock whose hits the bank
// loops with the pattern's length.
import type { DjDeck, SampleHit } from "../deck";
import { now } from "../audio";
import { beatIndexAt } from "../rules";
import { renderLead } from "./latency";

export const SAMPLE_RHYTHMS = [1, 2, 4, 8, 16, 32];
/**
 * How far ahead grid repeats are sent, seconds. The deck's position is the
 * sound leaving the speakers, while the native sampler compares a cue with
 * the position it renders, which runs ahead by the output latency (about
 * 0.2 s through a sound server); a cue that arrives after its beat was
 * rendered is played late or dropped, so the lead covers that latency too.
 */
export const AHEAD = 0.5;

/** How far ahead grid repeats are sent: AHEAD, or more behind a renderer that runs further ahead. */
function sendAhead(): number {
  return Math.max(AHEAD, renderLead() + 0.1);
}

export interface Repeat {
  slot: number;
  beat: number;
  route: number | null;
  manual: boolean;
  sent: number | null;
}

/** A pattern timed by the page clock: its start (seconds), beat length (seconds) and size (beats). */
export interface ClockPattern {
  start: number;
  beat: number;
  size: number;
}

/** Hits a pattern holds at most: on the page clock, and on the deck's grid. */
export const CLOCK_HITS = 12;
export const GRID_HITS = 48;

interface Work {
  repeats: Repeat[];
  lastGridBeat: number;
  pattern: ClockPattern | null;
}

const work = new WeakMap<DjDeck, Work>();
function of(deck: DjDeck): Work {
  let w = work.get(deck);
  if (!w) work.set(deck, (w = { repeats: [], lastGridBeat: 0, pattern: null }));
  return w;
}

export function repeatsOf(deck: DjDeck): readonly Repeat[] {
  return of(deck).repeats;
}

export function patternOf(deck: DjDeck): ClockPattern | null {
  return work.get(deck)?.pattern ?? null;
}

/** Whether the deck has a page-clock pattern or grid repeats. */
export function hasSamplePattern(deck: DjDeck): boolean {
  const w = work.get(deck);
  return !!w && (w.pattern !== null || w.repeats.length > 0);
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

/** Where the page-clock pattern is now, in beats (0 <= beat < size), or null without one. */
export function samplePatternBeat(deck: DjDeck): number | null {
  const p = patternOf(deck);
  if (!p) return null;
  const b = ((((now() - p.start) / p.beat) % p.size) + p.size) % p.size;
  return b < p.size ? b : 0;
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
export function hitOnGrid(deck: DjDeck, slot: number, mode: "once" | "loop" | "manual"): boolean {
  const t = gridBeat(deck);
  const bank = deck.samples;
  if (t === null || !bank) return false;
  const s = deck.state.sampleSnap;
  const c = Math.floor(t / s) * s;
  const toNext = secondsToGridBeat(deck, c + s);
  const d = deck.state.playing ? Math.max(0, (t - c) * deck.beatSeconds()) / deck.liveRate() : 0;
  const f = (toNext ?? 0) + d;
  // Recording keeps a press just after a step on that step. Otherwise the hit
  // goes to the first step after the press that the renderer has not reached
  // yet: one the press is too late for would be dropped there, or sound late.
  const onThis = mode === "manual" && d <= Math.min(0.12, 0.4 * f);
  let target = onThis ? c : c + s;
  let ahead = toNext ?? 0;
  if (mode !== "manual" && deck.state.playing && toNext !== null) {
    const lead = renderLead();
    while (ahead <= lead) {
      const later = secondsToGridBeat(deck, target + s);
      if (later === null) break;
      target += s;
      ahead = later;
    }
  }
  const size = sampleSize(deck);
  const m = ((target % size) + size) % size;
  const route = sampleRoute(deck);
  if (onThis) bank.play(slot, 0, route);
  else {
    playOnGridBeat(deck, slot, target, ahead, route);
    bank.arm(slot, ahead);
  }
  if (mode === "once") return true;
  if (mode === "manual") {
    // a hit that is not recorded gets no repeat either, so a slot never sounds twice on one beat
    const hits = deck.state.sampleHits;
    if (hits.length >= GRID_HITS || hits.some((h) => h.slot === slot && Math.abs(h.beat - m) < 0.001)) return true;
    deck.patch({ sampleHits: [...hits, { slot, beat: m }] });
  } else bank.hold(slot, true);
  // from here the tick compares with this press, not with where the deck was when repeats last ran
  const w = of(deck);
  w.lastGridBeat = t;
  w.repeats.push({ slot, beat: m, route, manual: mode === "manual", sent: target });
  return true;
}

/** Whether "Manual" hits go on the deck's grid rather than on a page-clock pattern. */
function onGrid(deck: DjDeck): boolean {
  const w = of(deck);
  const s = deck.state;
  return !w.pattern && s.sampleBeat && (s.playing || w.repeats.some((r) => r.manual)) && gridBeat(deck) !== null;
}

/** The page-clock pattern, made with beat 0 on the song's bar while the deck plays on a grid. */
function clockPattern(deck: DjDeck, beat: number, size: number): ClockPattern {
  const w = of(deck);
  if (w.pattern) return w.pattern;
  const t = deck.state.playing ? gridBeat(deck) : null;
  const phase = t === null ? 0 : ((t % size) + size) % size;
  return (w.pattern = { start: now() - phase * beat, beat, size });
}

/** Seconds from now to the next occurrence of beat `b` of the page-clock pattern, a full cycle ahead when it is about now. */
function toPatternBeat(p: ClockPattern, b: number): number {
  const c = ((now() - p.start) / p.beat) % p.size;
  let ahead = (((b - c) % p.size) + p.size) % p.size;
  if (ahead < 0.02) ahead += p.size;
  return ahead * p.beat;
}

const hasHitNear = (deck: DjDeck, slot: number, beat: number) =>
  deck.state.sampleHits.some((h) => h.slot === slot && Math.abs(h.beat - beat) < 0.05);

/** A press in "Manual": the hit goes into the pattern where it was played (or on the armed beat). */
export function recordSample(deck: DjDeck, slot: number, bpm: number): void {
  const bank = deck.samples;
  if (!bank || !bank.loaded(slot)) return;
  const s = deck.state;
  if (s.sampleArmBeat !== null && placeArmedHit(deck, slot, bpm)) return;
  const w = of(deck);
  if (onGrid(deck)) {
    if (!w.repeats.some((r) => r.manual)) sampleLoopBeats(deck, slot, 60 / bpm);
    hitOnGrid(deck, slot, "manual");
    return;
  }
  const beat = 60 / bpm;
  const p = w.pattern ?? clockPattern(deck, beat, sampleLoopBeats(deck, slot, beat));
  const route = sampleRoute(deck);
  const c = samplePatternBeat(deck) ?? 0;
  let d = c;
  let f = now();
  let played = false;
  if (s.sampleBeat) {
    const m = Math.round(c / s.sampleSnap) * s.sampleSnap;
    d = m % p.size;
    const at = now() + (m - c) * p.beat;
    if (at - now() > 0.03) f = at;
    else {
      bank.play(slot, 0, route);
      played = true;
      f = at + p.size * p.beat;
    }
  }
  const hits = deck.state.sampleHits;
  if (hits.length >= CLOCK_HITS || hasHitNear(deck, slot, d)) {
    if (!played) bank.play(slot, f, route);
    return;
  }
  bank.loop(slot, f, p.beat, p.size, route);
  deck.patch({ sampleHits: [...hits, { slot, beat: d }] });
}

/** A press while a beat is armed: a preview now, and the hit on the armed beat. */
export function placeArmedHit(deck: DjDeck, slot: number, bpm: number): boolean {
  const bank = deck.samples;
  const b = deck.state.sampleArmBeat;
  if (!bank || b === null || !bank.loaded(slot)) return false;
  const route = sampleRoute(deck);
  bank.play(slot, 0, route);
  const hits = deck.state.sampleHits;
  if (hits.length >= GRID_HITS || hasHitNear(deck, slot, b)) return true;
  if (onGrid(deck)) of(deck).repeats.push({ slot, beat: b, route, manual: true, sent: null });
  else {
    const p = clockPattern(deck, 60 / bpm, sampleSize(deck));
    bank.loop(slot, now() + toPatternBeat(p, b), p.beat, p.size, route);
  }
  deck.patch({ sampleHits: [...hits, { slot, beat: b }] });
  return true;
}

/** Arms beat `b` for the next pressed pads, or lets go (none, or the armed beat again). */
export function armSampleBeat(deck: DjDeck, b: number | null): void {
  deck.patch({ sampleArmBeat: b === null || b === deck.state.sampleArmBeat ? null : b });
}

/** Removes the hits that match; the page-clock loops of the affected slots restart with the hits that stay. */
export function dropSampleHits(deck: DjDeck, drop: (hit: SampleHit) => boolean): void {
  const hits = deck.state.sampleHits;
  const gone = hits.filter(drop);
  if (!gone.length) return;
  const kept = hits.filter((h) => !drop(h));
  if (!kept.length) {
    clearSamplePattern(deck);
    return;
  }
  const w = of(deck);
  w.repeats = w.repeats.filter((r) => !(r.manual && gone.some((h) => h.slot === r.slot && h.beat === r.beat)));
  const bank = deck.samples;
  if (w.pattern && bank) {
    const p = w.pattern;
    for (const slot of new Set(gone.map((h) => h.slot))) {
      bank.stop(slot);
      for (const h of kept)
        if (h.slot === slot) bank.loop(slot, now() + toPatternBeat(p, h.beat), p.beat, p.size, sampleRoute(deck));
    }
  }
  deck.patch({ sampleHits: kept });
}

export function removeSampleHits(deck: DjDeck, from: number, to: number): void {
  dropSampleHits(deck, (h) => h.beat >= from && h.beat < to);
}

export function undoSampleHit(deck: DjDeck): void {
  const last = deck.state.sampleHits.at(-1);
  if (last) dropSampleHits(deck, (h) => h === last);
}

/** Ends the recorded pattern: its loops stop, the manual repeats go and the hits and armed beat are cleared. */
export function clearSamplePattern(deck: DjDeck): void {
  const w = work.get(deck);
  if (w?.pattern) for (const slot of new Set(deck.state.sampleHits.map((h) => h.slot))) deck.samples?.stop(slot);
  if (w) {
    w.pattern = null;
    w.repeats = w.repeats.filter((r) => !r.manual);
  }
  if (deck.state.sampleHits.length || deck.state.sampleArmBeat !== null)
    deck.patch({ sampleHits: [], sampleArmBeat: null });
}

/** A press of sample pad `slot` on this deck. */
export function playSample(deck: DjDeck, slot: number): void {
  const bank = deck.samples;
  if (!bank) return;
  const w = of(deck);
  const s = deck.state;
  const bpm = deck.effectiveBpm();
  if (s.sampleManual && bpm) {
    recordSample(deck, slot, bpm);
    return;
  }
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

/** Sends the grid repeats due within `sendAhead`() seconds. */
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
    if (ahead === null || ahead > sendAhead()) continue;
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

/** "Manual": a change clears the pattern and every repeat; switching it on switches "Loop" off. */
export function setSampleManual(deck: DjDeck, on: boolean): void {
  if (on === deck.state.sampleManual) return;
  deck.clearSamplePattern();
  clearRepeats(deck);
  deck.patch(
    on ? { sampleManual: true, sampleLoop: false, sampleArmBeat: null } : { sampleManual: false, sampleArmBeat: null },
  );
}

/** "Loop": switching it on switches "Manual" off. */
export function setSampleLoop(deck: DjDeck, on: boolean): void {
  if (on) setSampleManual(deck, false);
  deck.patch({ sampleLoop: on });
}

export function setSampleDeck(deck: DjDeck, on: boolean): void {
  deck.patch({ sampleDeck: on });
}
