// The pad model: eight pads per deck, acting by the deck's pad tab (hot cues,
// loops, sampler, effects), shared by the screen, the keyboard and MIDI
// controllers. Runs on the page's event loop.
import type { DjDeck } from "./deck";

export type PadMode = "cues" | "loop" | "sample" | "fx";

/** Pad tabs in order. */
export const PAD_MODES: readonly PadMode[] = ["cues", "loop", "sample", "fx"];
/** Beats of loop pads 1..6. */
export const LOOP_SIZES = [1, 2, 4, 8, 16, 32];
export const HOT_CUE_COLORS = ["#ff4d5e", "#ffb020", "#f5e642", "#d1fe17", "#2fd6c8", "#4fa8ff", "#b36bff", "#ff6bd0"];
export const SAMPLE_COLORS = ["#ffa6ae", "#ffd38a", "#fff59a", "#98efb5", "#93ebe3", "#a6d3ff", "#d9b5ff", "#ffb5e8"];
/** The effects in display order; effect pads 1..8 take the first eight. */
export const FX_NAMES = [
  "slicer", "reverse", "masher", "pingpong", "looper", "echo", "pitcher", "speed", "brake", "reverb", "crush",
  "flanger", "vibrato", "blast", "phaser", "blower", "roll", "sweep",
];

export function pressPad(deck: DjDeck, i: number): void {
  switch (deck.state.padMode) {
    case "cues":
      return deck.hotCue(i);
    case "sample":
      return deck.samples?.play(i);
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
