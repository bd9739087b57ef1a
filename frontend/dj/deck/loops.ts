// The deck's cue point, hot cues, beat jumps and loops. Loops are counted in
// beats of the deck's grid and snapped to it when quantise is on; with slip on,
// a loop that ends returns the deck to where the song would have been.
import { clamp, now } from "../audio";
import type { DeckPort } from "./port";
import type { DeckLoop, DeckState } from "./state";

export class DeckLoops {
  private lastCuePress = -Infinity;
  private slipLoop: { position: number; at: number } | null = null;

  constructor(private readonly deck: DeckPort) {}

  /**
   * Called by the deck's patch before `partial` is written: tells the native side of a loop change and
   * keeps the slip position. Returns where a slip loop that ends returns the deck, or null.
   */
  beforePatch(partial: Partial<DeckState>): number | null {
    if (!("loop" in partial)) return null;
    const deck = this.deck;
    const loop = partial.loop ?? null;
    deck.send({ type: "loop", start: loop?.start ?? null, end: loop?.end ?? null, beats: loop?.beats ?? null });
    const was = deck.state.loop;
    if (!was && loop && deck.state.slip && deck.state.playing && !deck.rolling())
      this.slipLoop = { position: deck.position(), at: now() };
    if (was && !loop && this.slipLoop) {
      const back = this.slipLoop.position + (now() - this.slipLoop.at) * deck.rate();
      this.slipLoop = null;
      return back;
    }
    return null;
  }

  /** Slip off: a loop that ends stays where it is. */
  dropSlip(): void {
    this.slipLoop = null;
  }

  // ---- cues ------------------------------------------------------------------------

  cuePress(): void {
    const deck = this.deck;
    if (!deck.ready()) return;
    const t = now() * 1000;
    const double = t - this.lastCuePress < 400;
    this.lastCuePress = double ? -Infinity : t;
    if (double) {
      if (deck.state.playing) deck.pause();
      deck.seek(0);
      deck.patch({ cue: 0 });
      return;
    }
    const cue = deck.state.cue;
    if (deck.state.playing) {
      deck.pause();
      deck.seek(cue);
    } else if (Math.abs(deck.position() - cue) <= 0.01) {
      deck.seek(cue);
    } else {
      const p = deck.position();
      const first = deck.state.beatsMs[0];
      const point = !deck.hasGrid() || p * 1000 < first - 20 ? p : deck.snap(p);
      deck.seek(point);
      deck.patch({ cue: point });
    }
  }

  cueBlinks(): boolean {
    const deck = this.deck;
    return deck.ready() && !deck.state.playing && Math.abs(deck.position() - deck.state.cue) > 0.02;
  }

  hotCue(slot: number): void {
    const deck = this.deck;
    if (!deck.ready() || slot < 0 || slot > 7) return;
    const at = deck.state.hotCues[slot];
    if (at == null) {
      const hotCues = [...deck.state.hotCues];
      hotCues[slot] = deck.snap(deck.position());
      deck.patch({ hotCues });
      return;
    }
    deck.seek(at);
    if (!deck.state.playing) deck.play();
  }

  clearHotCue(slot: number): void {
    if (slot < 0 || slot > 7) return;
    const hotCues = [...this.deck.state.hotCues];
    hotCues[slot] = null;
    this.deck.patch({ hotCues });
  }

  jump(beats: number): void {
    this.deck.seek(this.deck.position() + beats * this.deck.beatSeconds());
  }

  // ---- loops -----------------------------------------------------------------------

  private loopFrom(start: number, beats: number): DeckLoop {
    return { start, end: start + beats * this.deck.beatSeconds(), beats };
  }

  toggleLoop(): void {
    const deck = this.deck;
    if (!deck.ready()) return;
    if (deck.state.loop) this.exitLoop();
    else deck.patch({ loop: this.loopFrom(deck.snap(deck.position()), deck.state.loopSize) });
  }

  autoLoop(beats: number): void {
    const deck = this.deck;
    if (!deck.ready()) return;
    const loop = deck.state.loop;
    if (loop && loop.beats === beats) this.exitLoop();
    else deck.patch({ loop: this.loopFrom(loop ? loop.start : deck.snap(deck.position()), beats) });
  }

  exitLoop(): void {
    const s = this.deck.state;
    if (s.loop || s.loopIn !== null) this.deck.patch({ loop: null, loopIn: null });
  }

  setLoopIn(): void {
    const deck = this.deck;
    if (!deck.ready()) return;
    deck.patch({ loopIn: deck.snap(deck.position()), loop: null });
  }

  setLoopOut(): void {
    const deck = this.deck;
    const start = deck.state.loopIn ?? deck.state.loop?.start;
    if (start == null) return;
    const end = deck.snap(deck.position());
    if (end - start < 0.02) return;
    deck.patch({ loop: { start, end, beats: null }, loopIn: null });
  }

  scaleLoop(factor: number): void {
    const loop = this.deck.state.loop;
    if (!loop) return;
    const length = clamp((loop.end - loop.start) * factor, 0.02, 120);
    this.deck.patch({
      loop: { start: loop.start, end: loop.start + length, beats: loop.beats === null ? null : loop.beats * factor },
    });
  }

  setLoopSize(beats: number, automatic = false): void {
    const deck = this.deck;
    if (beats === deck.state.loopSize) {
      if (automatic !== deck.state.loopSizeAuto) deck.patch({ loopSizeAuto: automatic });
      return;
    }
    deck.clearSamplePattern();
    const loop = deck.state.loop;
    deck.patch({
      loopSize: beats,
      loopSizeAuto: automatic,
      ...(loop ? { loop: this.loopFrom(loop.start, beats) } : {}),
    });
  }

  resizeLoop(factor: number): void {
    const size = clamp(this.deck.state.loopSize * factor, 0.0625, 64);
    if (size !== this.deck.state.loopSize) this.setLoopSize(size, false);
  }
}
