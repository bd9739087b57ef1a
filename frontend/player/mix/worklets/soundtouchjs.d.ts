// The part of the time-stretch library that the stretch processor uses.
declare module "soundtouchjs" {
  export class FifoSampleBuffer {
    readonly frameCount: number;
    readonly vector: Float32Array;
    readonly startIndex: number;
    readonly endIndex: number;
    ensureAdditionalCapacity(numFrames: number): void;
    put(numFrames: number): void;
    receive(numFrames: number): void;
    putSamples(samples: Float32Array, position?: number, numFrames?: number): void;
    receiveSamples(output: Float32Array, numFrames?: number): void;
  }
  export class Stretch {
    setParameters(sampleRate: number, sequenceMs: number, seekWindowMs: number, overlapMs: number): void;
    /** Whether the best join is searched coarse to fine (true, the default) or at every offset. */
    quickSeek: boolean;
  }
  export class SoundTouch {
    tempo: number;
    rate: number;
    readonly stretch: Stretch;
    readonly inputBuffer: FifoSampleBuffer;
    readonly outputBuffer: FifoSampleBuffer;
    process(): void;
    clear(): void;
  }
}
