// The deck's position clock and transport: play, pause, seek and scratching.
// Every move takes a new `seq`, and a report counts only when it carries the
// latest one, so a moved deck never shows its old position; between reports
// the position runs on from the last one at the deck's live rate.
import { clamp, finite, now } from "../audio";
import type { DeckPort } from "./port";
import type { DeckReport } from "./state";

export class DeckTransport {
  private clock = { position: 0, time: 0, seq: 0 };
  private seq = 0;
  private scrub: { seconds: number; resume: boolean } | null = null;
  private slipScratch: { position: number; at: number } | null = null;

  constructor(private readonly deck: DeckPort) {}

  /** The latest seq: a report that carries another describes an older place. */
  get latestSeq(): number {
    return this.seq;
  }

  /** Whether a scratch holds the deck (its position is the hand's, and reports wait). */
  scrubbing(): boolean {
    return this.scrub !== null;
  }

  place(position: number): number {
    this.seq += 1;
    this.clock = { position, time: now(), seq: this.seq };
    return this.seq;
  }

  position(): number {
    if (this.scrub) return this.scrub.seconds;
    const s = this.deck.state;
    if (!s.playing) return this.clock.position;
    const run = Math.max(0, now() - this.clock.time) * this.deck.liveRate();
    const p = this.clock.position + (s.effect === "reverse" ? -run : run);
    return Math.max(0, s.duration > 0 ? Math.min(p, s.duration) : p);
  }

  /** Restarts the clock from where the deck is now, before its rate or direction changes. */
  anchor(): void {
    this.clock = { position: this.position(), time: now(), seq: this.clock.seq };
  }

  report(r: DeckReport): void {
    if (r.seq !== this.seq || this.scrub) return;
    if (r.ended_seq === this.seq && this.deck.state.playing) {
      this.clock = { position: this.deck.state.duration, time: now(), seq: r.seq };
      this.deck.patch({ playing: false });
    } else if (finite(r.position) !== null) {
      this.clock = { position: r.position, time: now(), seq: r.seq };
    }
  }

  /** A new song: the clock at its start, no scratch held. */
  reset(): void {
    this.place(0);
    this.scrub = null;
  }

  play(): void {
    if (!this.deck.ready()) return;
    this.deck.writeRate();
    this.deck.send({ type: "play", seq: this.place(this.position()) });
    this.deck.patch({ playing: true });
  }

  /**
   * Starts the deck on the frame at which `cue` reaches `seconds` of its song (a mix's bar): the renderer
   * holds the start until then, however early the message arrives. Until the start is heard the deck's
   * clock holds still; the engine's reports carry the new seq only once it has started.
   */
  playOnCue(cue: DeckPort, seconds: number): void {
    if (!this.deck.ready()) return;
    this.deck.writeRate();
    const wait = Math.max(0, (seconds - cue.position()) / Math.max(cue.liveRate(), 1e-3));
    const seq = this.place(this.position());
    this.clock.time = now() + wait;
    this.deck.send({ type: "play", seq, cueDeck: cue.index, cueSeconds: seconds });
    this.deck.patch({ playing: true });
  }

  /** A cued start not yet heard (playOnCue). */
  waiting(): boolean {
    return this.deck.state.playing && now() < this.clock.time;
  }

  pause(): void {
    this.deck.send({ type: "pause", seq: this.place(this.position()) });
    this.deck.dropCorrection();
    this.deck.patch({ playing: false });
  }

  toggle(): void {
    if (this.deck.state.playing) this.pause();
    else this.play();
  }

  private bound(s: number): number {
    return clamp(s, 0, Math.max(0, this.deck.state.duration - 0.05));
  }

  seek(s: number): void {
    const state = this.deck.state;
    if (!Number.isFinite(s) || (state.status !== "ready" && state.duration === 0)) return;
    const target = this.bound(s);
    this.deck.send({ type: "seek", seconds: target, seq: this.place(target) });
  }

  // ---- scratching ------------------------------------------------------------------

  scrubStart(s: number): void {
    if (!this.deck.ready() || !Number.isFinite(s)) return;
    const target = this.bound(s);
    const state = this.deck.state;
    this.slipScratch = state.slip && state.playing ? { position: this.position(), at: now() } : null;
    this.scrub = { seconds: target, resume: state.playing };
    this.deck.send({ type: "scrubStart", seconds: target });
  }

  scrubMove(s: number): void {
    if (!this.scrub || !Number.isFinite(s)) return;
    this.scrub.seconds = this.bound(s);
    this.deck.send({ type: "scrubMove", seconds: this.scrub.seconds });
  }

  scrubEnd(): void {
    const scrub = this.scrub;
    if (!scrub) return;
    this.scrub = null;
    this.deck.send({ type: "scrubEnd", seq: this.place(scrub.seconds) });
    if (scrub.resume) {
      if (this.slipScratch) this.seek(this.slipScratch.position + (now() - this.slipScratch.at) * this.deck.rate());
      else if (this.deck.state.quant) this.seek(this.deck.onBeat(scrub.seconds));
    }
    this.slipScratch = null;
  }
}
