// The pad model: eight pads per pad tab for the screen, the keyboard and
// controllers, and the lamp colour a pad controller shows for a colour.
import type { DjDeck } from "../deck";
import { FX_NAMES } from "../panels/fx";

export { PAD_MODES } from "../controller/surface";
export const LOOP_SIZES = [1, 2, 4, 8, 16, 32];
export const HOT_CUE_COLORS = ["#ff4d5e", "#ffb020", "#f5e642", "#d1fe17", "#2fd6c8", "#4fa8ff", "#b36bff", "#ff6bd0"];
export const SAMPLE_COLORS = ["#ffa6ae", "#ffd38a", "#fff59a", "#98efb5", "#93ebe3", "#a6d3ff", "#d9b5ff", "#ffb5e8"];

export function pressPad(deck: DjDeck, i: number): void {
  const mode = deck.state.padMode;
  if (mode === "cues") deck.hotCue(i);
  else if (mode === "sample") deck.playSample(i);
  else if (mode === "loop") {
    if (i < 6) deck.autoLoop(LOOP_SIZES[i]);
    else deck.scaleLoop(i === 6 ? 0.5 : 2);
  } else if (mode === "fx") deck.setEffectOnBeat(deck.state.effect === FX_NAMES[i] ? null : FX_NAMES[i]);
}

export function clearPad(deck: DjDeck, i: number): void {
  const mode = deck.state.padMode;
  if (mode === "cues") deck.clearHotCue(i);
  else if (mode === "sample") deck.samples?.stop(i);
  else if (mode === "loop") deck.exitLoop();
  else if (mode === "fx" && deck.state.effect === FX_NAMES[i]) deck.setEffect(null);
}

export function clearMode(deck: DjDeck, mode: string): void {
  if (mode === "sample") deck.samples?.stop();
  else if (mode === "loop") deck.exitLoop();
  else if (mode === "fx") deck.setEffect(null);
}

export function padLit(deck: DjDeck, i: number): boolean {
  const s = deck.state;
  if (s.padMode === "cues") return s.hotCues[i] !== null && s.hotCues[i] !== undefined;
  if (s.padMode === "loop") return i < 6 && !!s.loop && loopBeatsOf(deck) === LOOP_SIZES[i];
  if (s.padMode === "fx") return s.effect === FX_NAMES[i];
  if (s.padMode === "sample") return !!deck.samples?.loaded(i);
  return false;
}

function loopBeatsOf(deck: DjDeck): number | null {
  const loop = deck.state.loop;
  if (!loop) return null;
  return Math.round(((loop.end - loop.start) / deck.beatSeconds()) * 1000) / 1000;
}

/** A 7-bit lamp colour: red 0..3, green 0..7, blue 0..3, at least 1. */
export function padVelocity(colour: string, dim = false): number {
  const n = parseInt(colour.slice(1, 7), 16);
  const f = dim ? 0.45 : 1;
  const ch = (shift: number, steps: number) => Math.round(((((n >> shift) & 255) * f) / 255) * steps);
  return Math.max(1, ch(16, 3) * 32 + ch(8, 7) * 4 + ch(0, 3));
}
