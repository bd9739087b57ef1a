// Text rules of the deck panel and the mixer: loudness readout, the mix
// countdown and the tempo range steps.
import { stepTempoRange } from "../rules";
import { panelMessages } from "./messages";

type LoudnessWords = (typeof panelMessages)["en"]["loudness"];

const signed = (v: number) => (v >= 0 ? "+" : "") + v.toFixed(1);

/** The loudness readout's text and title. */
export function loudnessText(
  lufs: number | null,
  autoGainOn: boolean,
  autoGainDb: number,
  words: LoudnessWords = panelMessages.en.loudness,
): { text: string; auto: string | null; title: string } {
  if (lufs === null || !Number.isFinite(lufs)) return { text: "— LUFS", auto: null, title: words.none };
  const l = lufs.toFixed(1) + " LUFS";
  const g = autoGainOn ? autoGainDb : 0;
  return {
    text: l,
    auto: autoGainOn ? words.auto + " " + signed(g) + " dB" : null,
    title: l + (autoGainOn ? words.autoGain(signed(g)) : words.off),
  };
}

/** Whole seconds until the outgoing deck reaches the mix point, at least 0. */
export function mixCountdown(outStartMs: number, position: number, rate: number): number {
  return Math.max(0, Math.ceil((outStartMs / 1000 - position) / Math.max(0.01, rate)));
}

/** Whether the tempo range buttons can still step down and up. */
export function tempoRangeSteps(range: number): { down: boolean; up: boolean } {
  return { down: stepTempoRange(range, -1) !== range, up: stepTempoRange(range, 1) !== range };
}

/** The tempo as shown under the fader. */
export function tempoText(tempo: number): string {
  return signed(tempo) + "%";
}
