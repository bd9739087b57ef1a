// The deck's channel strip: trim, three-band EQ, the filter, the channel
// fader and the headphone cue send, sent as one "mix" message with the effect's
// parameters beside it.
import { clamp, db } from "../audio";
import type { DeckPort } from "./port";
import { DEFAULT_BEAT, type DeckState, type EqBand } from "./state";

/** EQ knob (-1..1) to decibels: a kill at -1, 26 dB of cut below 0, 6 dB of boost above. */
export function eqDb(v: number): number {
  if (v <= -1) return -40;
  return v < 0 ? 26 * v : 6 * v;
}

/** Filter knob to the two corner frequencies, with a dead zone of ±0.02. */
export function filterCorners(f: number): { lowpass: number; highpass: number } {
  const v = Math.abs(f) < 0.02 ? 0 : f;
  return {
    lowpass: v < 0 ? 20000 * Math.pow(200 / 20000, -v) : 20000,
    highpass: v > 0 ? 10 * Math.pow(8000 / 10, v) : 10,
  };
}

export class DeckMixer {
  constructor(private readonly deck: DeckPort) {}

  applyMix(): void {
    const s = this.deck.state;
    const { lowpass, highpass } = filterCorners(s.filter);
    this.deck.send({
      type: "mix",
      trim: db(s.gain),
      highDb: eqDb(s.eq.high),
      midDb: eqDb(s.eq.mid),
      lowDb: eqDb(s.autoEq ?? s.eq.low),
      lowpass,
      highpass,
      channel: s.volume * s.volume,
      bassHeld: s.autoEq !== null,
    });
    const bpm = this.deck.effectiveBpm();
    this.deck.send({ type: "fxParams", power: s.effectAmount, x: s.effectX, beat: bpm ? 60 / bpm : DEFAULT_BEAT });
  }

  private set(partial: Partial<DeckState>): void {
    this.deck.patch(partial);
    this.applyMix();
  }

  setGain(dB: number): void {
    if (Number.isFinite(dB)) this.set({ gain: clamp(dB, -12, 12) });
  }

  setEq(band: EqBand, value: number): void {
    if (Number.isFinite(value)) this.set({ eq: { ...this.deck.state.eq, [band]: clamp(value, -1, 1) } });
  }

  setFilter(value: number): void {
    if (Number.isFinite(value)) this.set({ filter: clamp(value, -1, 1) });
  }

  setVolume(value: number): void {
    if (Number.isFinite(value)) this.set({ volume: clamp(value, 0, 1) });
  }

  setAutoEq(value: number | null): void {
    if (value !== this.deck.state.autoEq) this.set({ autoEq: value });
  }

  setPfl(on: boolean): void {
    this.deck.patch({ pfl: on });
    this.deck.send({ type: "cueSend", gain: on ? 1 : 0 });
  }
}
