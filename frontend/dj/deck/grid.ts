// The deck's beat grid: where its beats fall, snapping to them, and editing
// the grid by tapping, stepping the tempo or shifting it. An edited grid keeps
// the analysed one aside, so untapping brings it back; suggested hot cues are
// read from the grid too.
import { clamp, now } from "../audio";
import { suggestCues, suggestCuesByEnergy } from "../mix";
import { beatIndexAt, constantGrid, nearestBeatMs, phaseCorrection } from "../rules";
import type { DeckPort } from "./port";
import { DEFAULT_BEAT, type Grid } from "./state";

export class DeckGrid {
  private taps: number[] = [];
  private analysedGrid: Grid | null = null;

  constructor(private readonly deck: DeckPort) {}

  hasGrid(): boolean {
    return this.deck.state.beatsMs.length > 0;
  }

  beatSeconds(): number {
    const bpm = this.deck.state.bpm;
    return bpm ? 60 / bpm : DEFAULT_BEAT;
  }

  secondsToBeat(): number | null {
    const deck = this.deck;
    if (!deck.state.playing || !this.hasGrid()) return null;
    const beats = deck.state.beatsMs;
    const ms = deck.position() * 1000;
    const next = beats[beatIndexAt(beats, ms) + 1];
    return next === undefined ? null : (next - ms) / 1000 / deck.liveRate();
  }

  snap(s: number): number {
    return this.deck.state.quant && this.hasGrid() ? nearestBeatMs(this.deck.state.beatsMs, s * 1000) / 1000 : s;
  }

  /** `s` moved onto the playing peer's beat phase, or onto the nearest beat without one. */
  onBeat(s: number): number {
    const beats = this.deck.state.beatsMs;
    const peer = this.deck.peer;
    if (peer && peer.state.playing && peer.hasGrid() && this.hasGrid())
      return s + phaseCorrection(peer.state.beatsMs, peer.position() * 1000, beats, s * 1000);
    return this.hasGrid() ? nearestBeatMs(beats, s * 1000) / 1000 : s;
  }

  /** A new song: no taps, and no analysed grid kept aside. */
  reset(): void {
    this.analysedGrid = null;
    this.taps = [];
  }

  private saveGrid(): void {
    if (this.analysedGrid) return;
    const { bpm, listedBpm, beatsMs, downbeatsMs, estimated } = this.deck.state;
    this.analysedGrid = { bpm, listedBpm, beatsMs, downbeatsMs, estimated };
  }

  tap(): void {
    const deck = this.deck;
    if (!deck.ready()) return;
    const t = now() * 1000;
    const lastTap = this.taps[this.taps.length - 1];
    if (lastTap === undefined || t - lastTap > 2000) this.taps = [];
    this.taps = [...this.taps, t].slice(-8);
    if (this.taps.length < 3) return;
    const gaps = this.taps
      .slice(1)
      .map((x, i) => x - this.taps[i])
      .sort((a, b) => a - b);
    let bpm = 60000 / (gaps[gaps.length >> 1] * deck.rate());
    while (bpm > 180) bpm /= 2;
    while (bpm < 70) bpm *= 2;
    const period = 60000 / bpm;
    const phase = (deck.position() * 1000) % period;
    const beatsMs = constantGrid(bpm, phase, deck.state.duration * 1000);
    this.saveGrid();
    deck.patch({
      bpm,
      listedBpm: Math.round(bpm * 10) / 10,
      beatsMs,
      downbeatsMs: beatsMs.filter((_, i) => i % 4 === 0),
      estimated: false,
      tapped: true,
    });
  }

  untap(): void {
    this.taps = [];
    if (this.deck.state.tapped && this.analysedGrid) {
      this.deck.patch({ ...this.analysedGrid, tapped: false });
      this.analysedGrid = null;
    }
    this.deck.applyMix();
  }

  stepBpm(step: number): void {
    const deck = this.deck;
    const tempo = deck.state.listedBpm ?? deck.state.bpm;
    if (!deck.ready() || !tempo || !Number.isFinite(step)) return;
    const bpm = clamp(Math.round((tempo + step) * 10) / 10, 40, 250);
    const ms = deck.position() * 1000;
    const old = deck.state.beatsMs;
    const through = old.length ? nearestBeatMs(old, ms) : ms;
    const period = 60000 / bpm;
    const first = through - Math.floor(through / period) * period;
    const beatsMs = constantGrid(bpm, first, deck.state.duration * 1000);
    const anchor = deck.state.downbeatsMs[0];
    const from = anchor === undefined ? 0 : beatIndexAt(beatsMs, nearestBeatMs(beatsMs, anchor));
    const downbeatsMs = beatsMs.filter((_, i) => i >= 0 && (i - from) % 4 === 0);
    this.saveGrid();
    deck.patch({ bpm, listedBpm: bpm, beatsMs, downbeatsMs, estimated: false, tapped: true });
    deck.applyMix();
  }

  shiftGrid(ms: number): void {
    if (!this.hasGrid() || !Number.isFinite(ms)) return;
    const s = this.deck.state;
    this.deck.patch({
      beatsMs: s.beatsMs.map((b) => b + ms),
      downbeatsMs: s.downbeatsMs.map((b) => b + ms),
    });
  }

  autoCues(): void {
    if (!this.deck.ready()) return;
    const s = this.deck.state;
    const low = s.peaks?.low ?? null;
    const length = s.duration * 1000;
    const cues =
      s.estimated && !s.tapped ? suggestCuesByEnergy(low, length) : suggestCues(s.downbeatsMs, low, length, s.vocals);
    if (!cues.length) return;
    this.deck.patch({
      hotCues: Array.from({ length: 8 }, (_, i) => (i < cues.length ? this.snap(cues[i] / 1000) : null)),
    });
  }
}
