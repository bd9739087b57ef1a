// The "morvink-live-repeat" processor: a repeat edit on one song's path
// (one input, one output); outside the edit the input passes unchanged. It
// ends on the message {type: "dispose"}. [render]
import { LiveRepeatKernel, type RepeatSettings } from "./repeatKernel";
import { num, scope, type ProcessorOptions } from "./scope";

export class MorvinkLiveRepeat extends scope.AudioWorkletProcessor {
  private readonly kernel: LiveRepeatKernel;
  private disposed = false;

  constructor(options?: ProcessorOptions<RepeatSettings>) {
    super(options);
    const o = options?.processorOptions ?? {};
    this.kernel = new LiveRepeatKernel({
      startFrame: num(o.startFrame, 0),
      unitFrames: num(o.unitFrames, 1),
      repeats: num(o.repeats, 1),
      seamFrames: o.seamFrames,
      channels: num(o.channels, 2),
    });
    this.port.onmessage = (e) => {
      if ((e.data as { type?: string } | null)?.type === "dispose") this.disposed = true;
    };
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    if (this.disposed) return false;
    const output = outputs[0];
    if (output?.length) this.kernel.process(inputs[0] ?? [], output, scope.currentFrame);
    return true;
  }
}

scope.registerProcessor("morvink-live-repeat", MorvinkLiveRepeat);
