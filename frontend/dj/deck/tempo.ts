// The deck's rate: the tempo fader, a jog's bend, sync's phase correction and
// the scale the brake and speed effects lay over them, sent to the native side
// as one "rate" message; and the tempos and key the page shows at that rate.
import { clamp } from "../audio";
import { phaseCorrection, shiftCamelot, syncRate } from "../rules";
import type { DeckPort } from "./port";

export class DeckTempo {
  private nudge = 0;
  private correction = 0;
  private brake = 1;
  private speed = 1;

  constructor(private readonly deck: DeckPort) {}

  rate(): number {
    return 1 + this.deck.state.tempo / 100;
  }

  liveRate(): number {
    return clamp((this.rate() + this.nudge + this.correction) * this.brake * this.speed, 0.07, 4);
  }

  effectiveBpm(): number | null {
    const bpm = this.deck.state.bpm;
    return bpm ? bpm * this.rate() : null;
  }

  baseBpm(): number | null {
    return this.deck.state.listedBpm || this.deck.state.bpm || null;
  }

  syncBpm(): number | null {
    const b = this.baseBpm();
    return b ? b * this.rate() : null;
  }

  displayBpm(): number | null {
    const b = (this.deck.state.listedBpm || this.deck.state.bpm || 0) * this.rate();
    return b || null;
  }

  displayKey(): string | null {
    const s = this.deck.state;
    return s.keyLock ? s.camelot : shiftCamelot(s.camelot, this.rate());
  }

  writeRate(): void {
    this.deck.anchor();
    const s = this.deck.state;
    this.deck.send({
      type: "rate",
      rate: this.liveRate(),
      keyLock: s.keyLock && this.brake === 1 && this.speed === 1,
      tempoRange: s.tempoRange,
      base: this.rate(),
      nudge: this.nudge,
      correction: this.correction,
      scale: this.brake * this.speed,
      lock: s.keyLock,
    });
  }

  /** A new song starts at its own tempo, with no bend or correction left over. */
  reset(): void {
    this.correction = 0;
    this.nudge = 0;
  }

  /** Drops sync's phase correction (a pause, sync off). */
  dropCorrection(): void {
    this.correction = 0;
    this.writeRate();
  }

  setTempo(percent: number): void {
    if (!Number.isFinite(percent)) return;
    const range = this.deck.state.tempoRange;
    this.deck.patch({ tempo: clamp(percent, -range, range), synced: false });
    this.writeRate();
    this.deck.applyMix();
  }

  setRateExact(rate: number): void {
    if (!Number.isFinite(rate)) return;
    this.deck.patch({ tempo: (rate - 1) * 100 });
    this.writeRate();
    this.deck.applyMix();
  }

  setTempoRange(range: number): void {
    this.deck.patch({ tempoRange: range });
    if (Math.abs(this.deck.state.tempo) > range) this.setTempo(this.deck.state.tempo);
  }

  setKeyLock(on: boolean): void {
    this.deck.patch({ keyLock: on });
    this.writeRate();
  }

  bend(offset: number): void {
    if (!Number.isFinite(offset)) return;
    this.nudge = offset;
    this.writeRate();
  }

  setSynced(on: boolean): void {
    if (!on) this.dropCorrection();
    this.deck.patch({ synced: on });
  }

  // ---- the brake and speed effects' scale ------------------------------------------

  /** Whether the brake or speed effect scales the rate (key lock is off while one does). */
  scaled(): boolean {
    return this.brake !== 1 || this.speed !== 1;
  }

  /** Slows the brake's share of the rate by `step`, down to `floor`. */
  brakeBy(step: number, floor: number): void {
    if (this.brake <= floor) return;
    this.brake = Math.max(floor, this.brake - step);
    this.writeRate();
  }

  setSpeed(speed: number): void {
    this.speed = speed;
    this.writeRate();
  }

  /** Back to the fader's rate when an effect ends. */
  unscale(): void {
    if (!this.scaled()) return;
    this.brake = 1;
    this.speed = 1;
    this.writeRate();
  }

  // ---- sync -----------------------------------------------------------------------

  /** Sync's step on the control tick: follow the peer's tempo, then pull the phase onto its beats. */
  follow(peer: DeckPort | null): void {
    const s = this.deck.state;
    const own = this.baseBpm();
    if (s.synced && peer && peer.ready()) {
      const lead = peer.syncBpm();
      if (lead && own) {
        const wanted = syncRate(lead, own);
        if (Math.abs(wanted - this.rate()) > 0.0005) this.setRateExact(wanted);
      }
    }
    const state = this.deck.state;
    if (!(state.synced && peer && state.playing && peer.state.playing) || this.deck.waiting()) {
      if (this.correction !== 0) {
        this.correction = 0;
        this.writeRate();
      }
      return;
    }
    const c = phaseCorrection(peer.state.beatsMs, peer.position() * 1000, state.beatsMs, this.deck.position() * 1000);
    const d = Math.abs(c) < 0.012 ? 0 : clamp(c * 0.5, -0.012, 0.012);
    if (Math.abs(d - this.correction) >= 0.002) {
      this.correction = d;
      this.writeRate();
    }
  }
}
