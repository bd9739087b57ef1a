// The "mix-stretch" processor: plays the incoming song's stretch window
// from `startSeconds` at the plan's rate for `mixFrames`, then glides to
// rate 1 over `glideFrames` while closing the gap to the real element's
// position (posted as {deckSeconds}), and posts "aligned" once the two meet
// within 12 ms. Silent before `startFrame`; stops 4.5 s after the glide or
// on "stop". The tempo changer is a sample FIFO feeding a rate transposer
// and an overlap-add stretcher, given a new tempo every block.
// [render] `process` and the port handler; the stretcher's buffers reach
// their size in the first blocks and are reused afterwards (the library
// still makes a few array views per processing step).
import { SoundTouch } from "soundtouchjs";
import { num, scope, type ProcessorOptions } from "./scope";

export interface StretchOptions {
  left: Int16Array;
  right: Int16Array;
  startSeconds: number;
  rate: number;
  startFrame: number;
  mixFrames: number;
  glideFrames: number;
}

const FEED_FRAMES = 1024;
const ALIGNED_SECONDS = 0.012;
const TAIL_SECONDS = 4.5;
const DECK_FRESH_SECONDS = 1;
const DECK_LEAD_SECONDS = 0.025;
const MAX_CORRECTION = 0.05;
// The stretcher's segments: 40-ms sequences joined over 8 ms where they
// match best, searched at every offset of a window that spans how far one
// sequence drifts at the mix's rate, and 2 ms more (3 to 8 ms). A hit
// lands off its place by up to the window: in the quiet between hits of a
// decoded song the match is noise, so with the former fixed 8 ms, beats
// came up to 8 ms off and a hit joined to a copy of itself a few
// milliseconds away lost up to half its level (a fading hit then dropped
// out of hearing). The library's automatic choice, about 110 and 23 ms at
// these rates, moves single beats by up to 13 ms; its quick search lands
// a few samples off the best match, which costs a hit on a join more of
// its level. The full search costs a few per cent of one processor while
// a mix plays.
const SEQUENCE_MS = 40;
const OVERLAP_MS = 8;
const MIN_SEEK_WINDOW_MS = 3;
const MAX_SEEK_WINDOW_MS = 8;
const SEEK_SLACK_MS = 2;

/** The join search's window (ms) for a tempo ratio. */
function seekWindowMs(rate: number): number {
  const drift = (SEQUENCE_MS - OVERLAP_MS) * Math.abs(1 - rate) + SEEK_SLACK_MS;
  return Math.min(MAX_SEEK_WINDOW_MS, Math.max(MIN_SEEK_WINDOW_MS, drift));
}

export class MixStretchProcessor extends scope.AudioWorkletProcessor {
  private readonly left: Int16Array;
  private readonly right: Int16Array;
  private readonly rate: number;
  private readonly startFrame: number;
  private readonly mixFrames: number;
  private readonly glideFrames: number;
  private readonly stretcher = new SoundTouch();
  private sourceFrame: number;
  private produced = 0;
  /** Source seconds consumed. */
  position: number;
  private deckSeconds = NaN;
  private deckAt = -Infinity;
  private aligned = false;
  private stopped = false;

  constructor(options?: ProcessorOptions<StretchOptions>) {
    super(options);
    const o = options?.processorOptions ?? {};
    this.left = o.left ?? new Int16Array(0);
    this.right = o.right ?? this.left;
    this.rate = num(o.rate, 1) > 0 ? num(o.rate, 1) : 1;
    this.startFrame = Math.max(0, Math.round(num(o.startFrame, 0)));
    this.mixFrames = Math.max(0, Math.round(num(o.mixFrames, 0)));
    this.glideFrames = Math.max(0, Math.round(num(o.glideFrames, 0)));
    this.position = Math.max(0, num(o.startSeconds, 0));
    this.sourceFrame = Math.round(this.position * scope.sampleRate);
    this.stretcher.stretch.setParameters(scope.sampleRate, SEQUENCE_MS, seekWindowMs(this.rate), OVERLAP_MS);
    this.stretcher.stretch.quickSeek = false;
    this.stretcher.tempo = this.rate;
    this.port.onmessage = (e) => {
      const d = e.data as { type?: string; deckSeconds?: number } | string | null;
      if (d === "stop" || (typeof d === "object" && d?.type === "stop")) this.stopped = true;
      else if (typeof d === "object" && d && typeof d.deckSeconds === "number" && Number.isFinite(d.deckSeconds)) {
        this.deckSeconds = d.deckSeconds;
        this.deckAt = scope.currentTime;
      }
    };
  }

  // Gap between the element and this copy, when a fresh element position is known.
  private gap(): number | null {
    const age = scope.currentTime - this.deckAt;
    if (!(age < DECK_FRESH_SECONDS) || Number.isNaN(this.deckSeconds)) return null;
    return this.deckSeconds + age - (this.position + DECK_LEAD_SECONDS);
  }

  private rateNow(gap: number | null): number {
    if (this.produced < this.mixFrames) return this.rate;
    const sr = scope.sampleRate;
    const glide = this.glideFrames / sr;
    const t = Math.max(0, (this.glideFrames - (this.produced - this.mixFrames)) / sr);
    const e = glide > 0 ? 1 - t / glide : 1;
    const s = this.rate + (1 - this.rate) * e;
    if (gap === null) return s;
    const correction = (gap - ((s - 1) * t) / 2) / Math.max(t, 1);
    return s + Math.min(MAX_CORRECTION, Math.max(-MAX_CORRECTION, correction));
  }

  // Feeds the stretcher until it holds `frames` output frames (or the window
  // ends) and copies them out; works on the FIFOs' own storage so that no
  // views are made per block.
  private pull(L: Float32Array, R: Float32Array, offset: number, frames: number): number {
    const input = this.stretcher.inputBuffer;
    const output = this.stretcher.outputBuffer;
    const scale = 1 / 32768;
    while (output.frameCount < frames && this.sourceFrame < this.left.length) {
      const n = Math.min(FEED_FRAMES, this.left.length - this.sourceFrame);
      input.ensureAdditionalCapacity(n);
      const v = input.vector;
      const at = input.endIndex;
      for (let i = 0; i < n; i++) {
        v[at + 2 * i] = this.left[this.sourceFrame + i] * scale;
        v[at + 2 * i + 1] = this.right[this.sourceFrame + i] * scale;
      }
      input.put(n);
      this.sourceFrame += n;
      this.stretcher.process();
    }
    const got = Math.min(frames, output.frameCount);
    const v = output.vector;
    const from = output.startIndex;
    for (let i = 0; i < got; i++) {
      L[offset + i] = v[from + 2 * i];
      R[offset + i] = v[from + 2 * i + 1];
    }
    output.receive(got);
    return got;
  }

  // A block that holds a sample that is not a finite number goes out
  // silent and the stretcher starts again from the current position: one
  // such sample would turn every later output of the graph's compressor
  // into noise. (It has been seen in the web view, rarely, with input that
  // the same code turns into finite output elsewhere.)
  private keepFinite(L: Float32Array, R: Float32Array, n: number): void {
    let finite = true;
    for (let i = 0; i < n && finite; i++) finite = Number.isFinite(L[i]) && Number.isFinite(R[i]);
    if (finite) return;
    L.fill(0);
    R.fill(0);
    this.stretcher.clear();
    this.sourceFrame = Math.round(this.position * scope.sampleRate);
    this.port.postMessage({ type: "reset" });
  }

  // A processor first run after its start frame (its construction took
  // that long) joins its timeline where it would be by now instead of
  // starting late from `startSeconds`.
  private skipTo(frame: number): void {
    const missed = frame - this.startFrame;
    const atRate = Math.min(missed, this.mixFrames);
    this.position += (this.rate * atRate + (missed - atRate)) / scope.sampleRate;
    this.sourceFrame = Math.round(this.position * scope.sampleRate);
    this.produced = missed;
  }

  process(_inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    if (this.stopped) return false;
    const out = outputs[0];
    if (!out?.length) return true;
    const L = out[0];
    const R = out[1] ?? out[0];
    const n = L.length;
    const frame = scope.currentFrame;
    L.fill(0);
    if (R !== L) R.fill(0);
    if (frame + n <= this.startFrame) return true;
    const offset = Math.max(0, this.startFrame - frame);
    if (this.produced === 0 && frame > this.startFrame) this.skipTo(frame);
    const frames = n - offset;
    const gap = this.gap();
    const rate = this.rateNow(gap);
    this.stretcher.tempo = rate;
    this.pull(L, R, offset, frames);
    this.position += (rate * frames) / scope.sampleRate;
    this.produced += frames;
    this.keepFinite(L, R, n);
    const after = this.produced - this.mixFrames - this.glideFrames;
    if (after >= 0 && !this.aligned && gap !== null && Math.abs(gap) <= ALIGNED_SECONDS) {
      this.aligned = true;
      this.port.postMessage({ type: "aligned" });
    }
    return after < TAIL_SECONDS * scope.sampleRate;
  }
}

scope.registerProcessor("mix-stretch", MixStretchProcessor);

export interface TapOptions {
  frames: number;
}

/**
 * The "mix-stretch-tap" processor: records the first `frames` frames of its
 * input (mono) into a buffer made when it is constructed, posts them once
 * with the context frame of the first one and ends. [render]
 */
export class MixTapProcessor extends scope.AudioWorkletProcessor {
  private readonly samples: Float32Array;
  private filled = 0;
  private firstFrame = -1;
  private posted = false;

  constructor(options?: ProcessorOptions<TapOptions>) {
    super(options);
    this.samples = new Float32Array(Math.max(1, Math.round(num(options?.processorOptions?.frames, 1))));
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    // silent: its output only keeps it pulled by the graph
    for (const channel of outputs[0] ?? []) channel.fill(0);
    // its buffer went with the message: a call after it records nothing more
    if (this.posted) return false;
    const input = inputs[0];
    if (!input?.length) return true;
    if (this.firstFrame < 0) this.firstFrame = scope.currentFrame;
    const L = input[0];
    const R = input[1] ?? L;
    const n = Math.min(L.length, this.samples.length - this.filled);
    for (let i = 0; i < n; i++) this.samples[this.filled + i] = (L[i] + R[i]) / 2;
    this.filled += n;
    if (this.filled < this.samples.length) return true;
    this.posted = true;
    this.port.postMessage({ frame: this.firstFrame, samples: this.samples }, [this.samples.buffer]);
    return false;
  }
}

scope.registerProcessor("mix-stretch-tap", MixTapProcessor);
