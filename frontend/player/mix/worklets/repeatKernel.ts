// The repeat edit's kernel: from its start frame it records one unit of
// the input and plays it back `repeats` times, each pass faded in and out
// over the seam; outside start..end the input passes unchanged. Buffers are
// allocated once in the constructor. [render] for `process`.

export const MAX_UNIT_FRAMES = 1_536_000;
export const MAX_REPEATS = 8;
const DEFAULT_SEAM_FRAMES = 384;

export interface RepeatSettings {
  startFrame: number;
  unitFrames: number;
  repeats: number;
  seamFrames?: number;
  channels?: number;
}

const clampInt = (v: number, lo: number, hi: number) =>
  Math.min(hi, Math.max(lo, Math.round(Number.isFinite(v) ? v : lo)));

export class LiveRepeatKernel {
  readonly start: number;
  readonly unit: number;
  readonly repeats: number;
  readonly seam: number;
  readonly end: number;
  private readonly recorded: Float32Array[];

  constructor(s: RepeatSettings) {
    this.start = Math.max(0, Math.round(Number.isFinite(s.startFrame) ? s.startFrame : 0));
    this.unit = clampInt(s.unitFrames, 1, MAX_UNIT_FRAMES);
    this.repeats = clampInt(s.repeats, 1, MAX_REPEATS);
    this.seam = clampInt(s.seamFrames ?? DEFAULT_SEAM_FRAMES, 1, Math.max(1, Math.floor(this.unit / 4)));
    this.end = this.start + this.unit * this.repeats;
    const channels = clampInt(s.channels ?? 2, 1, 8);
    this.recorded = Array.from({ length: channels }, () => new Float32Array(this.unit));
  }

  /** Fills `output` for the block whose first frame is `frame`; a missing input channel counts as silence. */
  process(input: readonly Float32Array[], output: Float32Array[], frame: number): void {
    for (let c = 0; c < output.length; c++) {
      const out = output[c];
      const inp = input[c] ?? input[0];
      const rec = this.recorded[Math.min(c, this.recorded.length - 1)];
      for (let i = 0; i < out.length; i++) {
        const x = inp ? inp[i] : 0;
        const f = frame + i;
        if (f < this.start || f >= this.end) {
          out[i] = x;
          continue;
        }
        const pos = f - this.start;
        const idx = pos % this.unit;
        if (pos < this.unit && c < this.recorded.length) rec[idx] = x;
        out[i] = rec[idx] * Math.min(1, idx / this.seam, (this.unit - 1 - idx) / this.seam);
      }
    }
  }
}
