// What the audio worklet's global scope offers the two mix processors.
// [render] Everything here is read on the audio rendering thread.

export interface WorkletPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export interface ProcessorBase {
  readonly port: WorkletPort;
}

export interface WorkletScope {
  sampleRate: number;
  currentFrame: number;
  currentTime: number;
  AudioWorkletProcessor: new (options?: unknown) => ProcessorBase;
  registerProcessor(name: string, processor: unknown): void;
}

export const scope = globalThis as unknown as WorkletScope;

export interface ProcessorOptions<T> {
  processorOptions?: Partial<T>;
}

export const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
