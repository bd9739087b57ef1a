// The pad model: eight pads per deck, acting by the deck's pad tab (hot cues,
// loops, sampler, effects), shared by the screen, the keyboard and MIDI
// controllers, and the lamp colour a pad controller shows for a colour. Runs
// on the page's event loop.
import type { DjDeck } from "./deck";
import { FX_NAMES } from "./panels/fx";

export { FX_NAMES };

export { PAD_MODES, type PadMode } from "./padModes";
/** Beats of loop pads 1..6. */
export const LOOP_SIZES = [1, 2, 4, 8, 16, 32];
export const HOT_CUE_COLORS = ["#ff4d5e", "#ffb020", "#f5e642", "#d1fe17", "#2fd6c8", "#4fa8ff", "#b36bff", "#ff6bd0"];
export const SAMPLE_COLORS = ["#ffa6ae", "#ffd38a", "#fff59a", "#98efb5", "#93ebe3", "#a6d3ff", "#d9b5ff", "#ffb5e8"];

export function pressPad(deck: DjDeck, i: number): void {
  switch (deck.state.padMode) {
    case "cues":
      return deck.hotCue(i);
    case "sample":
      return deck.playSample(i);
    case "loop":
      if (i < LOOP_SIZES.length) return deck.autoLoop(LOOP_SIZES[i]);
      return deck.scaleLoop(i === 6 ? 0.5 : 2);
    case "fx": {
      const name = FX_NAMES[i];
      return deck.setEffectOnBeat(deck.state.effect === name ? null : name);
    }
  }
}

export function clearPad(deck: DjDeck, i: number): void {
  switch (deck.state.padMode) {
    case "cues":
      return deck.clearHotCue(i);
    case "sample":
      return deck.samples?.stop(i);
    case "loop":
      return deck.exitLoop();
    case "fx":
      if (deck.state.effect === FX_NAMES[i]) deck.setEffect(null);
  }
}

/** Ends what a whole pad tab started. */
export function clearMode(deck: DjDeck, mode: string): void {
  if (mode === "sample") deck.samples?.stop();
  else if (mode === "loop") deck.exitLoop();
  else if (mode === "fx") deck.setEffect(null);
}

export function padLit(deck: DjDeck, i: number): boolean {
  const s = deck.state;
  switch (s.padMode) {
    case "cues":
      return s.hotCues[i] != null;
    case "loop":
      return i < LOOP_SIZES.length && s.loop?.beats === LOOP_SIZES[i];
    case "fx":
      return s.effect === FX_NAMES[i];
    case "sample":
      return deck.samples?.loaded(i) ?? false;
  }
  return false;
}

/** A 7-bit lamp colour: red 0..3, green 0..7, blue 0..3, at least 1. */
export function padVelocity(colour: string, dim = false): number {
  const n = parseInt(colour.slice(1, 7), 16);
  const f = dim ? 0.45 : 1;
  const ch = (shift: number, steps: number) => Math.round(((((n >> shift) & 255) * f) / 255) * steps);
  return Math.max(1, ch(16, 3) * 32 + ch(8, 7) * 4 + ch(0, 3));
}
