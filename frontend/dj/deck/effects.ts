// The deck's effect: the native effects it names to the engine, the beat hits
// of the kick and clap, and the deck effects played by moving the deck itself
// (roll, looper, masher, reverse, brake, pitcher, speed). A roll, masher or
// reverse slips: when it ends the deck goes on where the song would have been.
import { clamp, now } from "../audio";
import type { DeckPort } from "./port";
import { DECK_FX, DEFAULT_BEAT } from "./state";
import type { DeckTempo } from "./tempo";

const ROLL_BEATS = [1, 0.5, 0.25, 0.125];

export class DeckEffects {
  private roll: { position: number; at: number; slip: boolean; loop: boolean } | null = null;
  private lastMash = 0;
  private hitTimer: ReturnType<typeof setInterval> | null = null;
  private fxBeatTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly deck: DeckPort,
    private readonly tempo: DeckTempo,
  ) {}

  /** Whether a roll, looper, masher or reverse holds the deck. */
  rolling(): boolean {
    return this.roll !== null;
  }

  private rollBeats(): number {
    return ROLL_BEATS[Math.min(3, Math.floor(this.deck.state.effectX * 4))];
  }

  private stopHits(): void {
    if (this.hitTimer) clearInterval(this.hitTimer);
    this.hitTimer = null;
  }

  setEffect(name: string | null): void {
    const deck = this.deck;
    this.stopHits();
    this.endDeckEffect();
    deck.send({ type: "setFx", name });
    if (name === "kick" || name === "clap") this.startHits();
    deck.patch({ effect: name });
    if (name && DECK_FX.includes(name) && deck.ready()) this.startDeckEffect(name);
    deck.applyMix();
  }

  private startHits(): void {
    let last = 0;
    this.hitTimer = setInterval(() => {
      const s = this.deck.secondsToBeat();
      if (s === null || s > 0.08) return;
      const bpm = this.deck.effectiveBpm();
      const beat = bpm ? 60 / bpm : DEFAULT_BEAT;
      const at = now() + s;
      if (at - last < 0.6 * beat) return;
      last = at;
      this.deck.send({ type: "fxHit", seconds: s });
    }, 25);
  }

  setEffectOnBeat(name: string | null): void {
    this.cancelOnBeat();
    const s = this.deck.state.fxBeat && this.deck.state.playing ? this.deck.secondsToBeat() : null;
    if (s !== null && s >= 0.01) {
      this.fxBeatTimer = setTimeout(() => {
        this.fxBeatTimer = null;
        this.setEffect(name);
      }, s * 1000);
    } else this.setEffect(name);
  }

  private cancelOnBeat(): void {
    if (this.fxBeatTimer) clearTimeout(this.fxBeatTimer);
    this.fxBeatTimer = null;
  }

  setEffectPad(x: number, amount: number): void {
    if (!Number.isFinite(x) || !Number.isFinite(amount)) return;
    const deck = this.deck;
    deck.patch({ effectX: clamp(x, 0, 1), effectAmount: clamp(amount, 0, 1) });
    const effect = deck.state.effect;
    if (effect === "pitcher" || effect === "speed") this.startDeckEffect(effect);
    const loop = deck.state.loop;
    if (this.roll?.loop && loop)
      deck.patch({ loop: { start: loop.start, end: loop.start + this.rollBeats() * deck.beatSeconds(), beats: null } });
    deck.applyMix();
  }

  setFxBeat(on: boolean): void {
    this.deck.patch({ fxBeat: on });
    this.deck.applyMix();
  }

  private startDeckEffect(name: string): void {
    const deck = this.deck;
    const slip = name === "roll" || name === "masher" || name === "reverse";
    const loop = name === "roll" || name === "looper";
    if (["roll", "looper", "masher", "reverse"].includes(name))
      this.roll = { position: deck.position(), at: now(), slip, loop };
    if (loop) {
      const start = deck.snap(deck.position());
      deck.patch({ loop: { start, end: start + this.rollBeats() * deck.beatSeconds(), beats: null } });
    } else if (name === "masher") {
      this.lastMash = now() * 1000;
    } else if (name === "reverse") {
      deck.anchor();
      deck.send({ type: "reverse", on: true });
    } else if (name === "pitcher") {
      deck.send({ type: "pitch", semitones: Math.round((deck.state.effectX - 0.5) * 24) });
    } else if (name === "speed") {
      this.tempo.setSpeed(0.5 * Math.pow(4, deck.state.effectX));
    }
  }

  private endDeckEffect(): void {
    const deck = this.deck;
    const roll = this.roll;
    if (roll) {
      this.roll = null;
      if (roll.loop) deck.patch({ loop: null });
      deck.send({ type: "reverse", on: false });
      if (roll.slip && deck.state.playing) deck.seek(roll.position + (now() - roll.at) * deck.rate());
    }
    deck.send({ type: "pitch", semitones: 0 });
    this.tempo.unscale();
  }

  /** The effect's step on the control tick, `elapsed` ms after the last. */
  step(elapsed: number): void {
    const deck = this.deck;
    const s = deck.state;
    if (!s.playing) return;
    if (s.effect === "masher") {
      const f = deck.beatSeconds() * this.rollBeats();
      const t = now() * 1000;
      if (t - this.lastMash >= (f / deck.rate()) * 1000) {
        deck.seek(deck.position() - f);
        this.lastMash = t;
      }
    } else if (s.effect === "brake") {
      this.tempo.brakeBy(elapsed / (500 + s.effectX * 2500), 0.08);
    }
  }

  /** A new song: a deck effect ends with the old one. */
  endForLoad(): void {
    if (this.deck.state.effect && DECK_FX.includes(this.deck.state.effect)) this.setEffect(null);
  }

  dispose(): void {
    this.stopHits();
    this.cancelOnBeat();
  }
}
