// The deck's pad tabs, apart from what the pads do (pads.ts), so that the
// controller presets can name them without the deck.
export type PadMode = "cues" | "loop" | "sample" | "fx";

/** Pad tabs in order. */
export const PAD_MODES: readonly PadMode[] = ["cues", "loop", "sample", "fx"];
