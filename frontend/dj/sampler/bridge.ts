// The sample bank's audio context on the desktop: every sound goes to the
// native sampler once (`sampler_load`, built there on a worker), and plays,
// stops and levels send only ids and numbers. Main thread only.
//
// Native calls are not awaited and their failures are not shown. An id's
// plays, gains and stops are sent only once its load has settled, so a first
// press is never handled natively before the sound exists. Ids are never
// reused within a page load; the native side keeps 64 at most and leaves
// further new sounds silent.
import { invoke as bridgeInvoke } from "../../core/bridge";
import { now } from "../audio";
import type { SampleDestination } from "../samples";
import type {
  SampleBuffer,
  SampleGain,
  SampleGainParam,
  SampleSource,
  SamplerContextLike,
  WebSampleBank,
} from "./bank";

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface SampleCue {
  deck: number;
  seconds: number;
}

export const NATIVE_RATE = 44100;

/** Decoding and buffer making, by default an offline audio context of 2 channels, 1 frame. */
export interface Decoder {
  createBuffer(channels: number, length: number, rate: number): SampleBuffer;
  decodeAudioData(data: ArrayBuffer): Promise<SampleBuffer>;
}

/** Plain frames, where the page has no Web Audio: buffers can be made, nothing decodes. */
class PlainBuffer implements SampleBuffer {
  private readonly data: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.data = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  get duration(): number {
    return this.length / this.sampleRate;
  }
  getChannelData(channel: number): Float32Array {
    return this.data[channel];
  }
}

const plainDecoder: Decoder = {
  createBuffer: (channels, length, rate) => new PlainBuffer(channels, length, rate),
  decodeAudioData: () => Promise.reject(new Error("no audio decoder in this page")),
};

let shared: Decoder | null = null;
function offlineDecoder(): Decoder {
  shared ??=
    typeof OfflineAudioContext === "undefined"
      ? plainDecoder
      : (new OfflineAudioContext(2, 1, NATIVE_RATE) as unknown as Decoder);
  return shared;
}

export class NativeSampler {
  private readonly ids = new WeakMap<SampleBuffer, number>();
  private nextId = 1;
  private readonly loads = new Map<number, Promise<void>>();

  constructor(
    private readonly call: Invoke = bridgeInvoke,
    readonly decoder: () => Decoder = offlineDecoder,
  ) {}

  /** The id of a buffer; the first use sends its frames, left and right interleaved. */
  idOf(buffer: SampleBuffer): number {
    const known = this.ids.get(buffer);
    if (known !== undefined) return known;
    const id = this.nextId++;
    this.ids.set(buffer, id);
    const left = buffer.getChannelData(0);
    const right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1) : left;
    const samples = new Array<number>(buffer.length * 2);
    for (let i = 0; i < buffer.length; i++) {
      samples[2 * i] = left[i];
      samples[2 * i + 1] = right[i];
    }
    const settled = this.call("sampler_load", { id, rate: buffer.sampleRate, samples }).then(
      () => {},
      () => {},
    );
    this.loads.set(id, settled);
    void settled.then(() => {
      if (this.loads.get(id) === settled) this.loads.delete(id);
    });
    return id;
  }

  /** Sends a command about one id, after that id's load has settled. */
  send(id: number, cmd: string, args: Record<string, unknown>): void {
    const run = () => void this.call(cmd, args).catch(() => {});
    const pending = this.loads.get(id);
    if (pending) void pending.then(run);
    else run();
  }

  volume(value: number): void {
    void this.call("sampler_volume", { value }).catch(() => {});
  }
}

function deckOf(destination: SampleDestination | SampleGain): number | null {
  return (destination as { deck?: number | null }).deck ?? null;
}

export class NativeGain implements SampleGain {
  deck: number | null = null;
  own = false;
  private current = 1;
  private readonly carried = new Set<number>();
  readonly gain: SampleGainParam;

  constructor(private readonly sampler: NativeSampler) {
    const set = (v: number) => this.set(v);
    const self = this;
    this.gain = {
      get value() {
        return self.current;
      },
      set value(v: number) {
        set(v);
      },
      setTargetAtTime(v: number) {
        set(v);
      },
    };
  }

  private set(value: number): void {
    this.current = value;
    if (!this.own) this.sampler.volume(value);
    else for (const id of this.carried) this.sampler.send(id, "sampler_gain", { id, value });
  }

  connect(destination: SampleDestination | SampleGain): void {
    this.deck = deckOf(destination);
    this.own = destination instanceof NativeGain;
  }

  carry(id: number): void {
    if (!this.own) return;
    this.carried.add(id);
    this.sampler.send(id, "sampler_gain", { id, value: this.current });
  }
}

export class NativeSource implements SampleSource {
  buffer: SampleBuffer | null = null;
  loop = false;
  onended: (() => void) | null = null;
  private deck: number | null = null;
  private level: NativeGain | null = null;
  private id = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly sampler: NativeSampler,
    private readonly clock: () => number,
  ) {}

  connect(destination: SampleGain): void {
    this.deck = deckOf(destination);
    this.level = destination instanceof NativeGain ? destination : null;
  }

  start(when = 0): void {
    if (!this.buffer) return;
    const id = (this.id = this.sampler.idOf(this.buffer));
    this.level?.carry(id);
    const delay = Math.max(0, when - this.clock());
    this.sampler.send(id, "sampler_play", { id, delay, deck: this.deck });
    this.timer = setTimeout(
      () => {
        this.timer = null;
        this.onended?.();
      },
      (delay + this.buffer.duration) * 1000,
    );
  }

  stop(): void {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
    this.sampler.send(this.id, "sampler_stop", { id: this.id });
    this.onended?.();
  }
}

export interface NativeContext extends SamplerContextLike {
  readonly sampler: NativeSampler;
}

/** The audio context of the sample bank in the desktop application. */
export function samplerContext(sampler = new NativeSampler(), clock: () => number = now): NativeContext {
  return {
    sampler,
    sampleRate: NATIVE_RATE,
    get currentTime() {
      return clock();
    },
    resume() {},
    createGain: () => new NativeGain(sampler),
    createBufferSource: () => new NativeSource(sampler, clock),
    createBuffer: (channels, length, rate) => sampler.decoder().createBuffer(channels, length, rate),
    decodeAudioData: (data) => sampler.decoder().decodeAudioData(data),
  };
}

/** A destination standing for the master (null) or one deck's channel. */
export function samplerOutput(deck: number | null = null): SampleDestination {
  return { deck };
}

const WRAPPED = Symbol("native sample pads");

/**
 * Replaces the bank's loop, cue play and stop with native ones: a loop is one
 * play with a period, a cue play fires at a deck position on the native side.
 */
export function wrapSamplePads(bank: WebSampleBank & { [WRAPPED]?: true }, context: NativeContext): void {
  if (bank[WRAPPED]) return;
  bank[WRAPPED] = true;
  const sampler = context.sampler;
  const loops = new Map<number, number[]>();
  const ownPlay = bank.play.bind(bank);
  const ownStop = bank.stop.bind(bank);
  const level = (slot: number, deck: number | null) => bank.levelNode(slot, deck) as NativeGain;
  const show = (slot: number, on: boolean) => {
    if (bank.slots[slot].playing !== on) bank.change(slot, { playing: on });
  };

  bank.loop = (slot, when, beatSeconds, beats, deck = null) => {
    const buffer = bank.buffers[slot];
    if (!buffer) return;
    const length = bank.loopBeats(slot, beatSeconds, beats);
    const id = sampler.idOf(buffer);
    loops.set(slot, [...(loops.get(slot) ?? []), id]);
    level(slot, deck).carry(id);
    sampler.send(id, "sampler_play", {
      id,
      delay: Math.max(0, when - context.currentTime),
      period: length * beatSeconds,
      deck,
    });
    show(slot, true);
  };
  bank.looping = (slot) => (loops.get(slot)?.length ?? 0) > 0;

  bank.play = (slot, when = 0, deck = null, cue = null) => {
    const buffer = bank.buffers[slot];
    if (!cue || !buffer) return ownPlay(slot, when, deck);
    const id = sampler.idOf(buffer);
    level(slot, deck).carry(id);
    sampler.send(id, "sampler_play", { id, delay: 0, deck, cue });
    show(slot, true);
    setTimeout(
      () => {
        if (!bank.heldOrRunning(slot) && !bank.looping(slot)) show(slot, false);
      },
      (Math.max(0, when - context.currentTime) + buffer.duration) * 1000,
    );
  };

  bank.stop = (slot = null) => {
    const slots = slot === null || slot === undefined ? [...loops.keys()] : [slot];
    for (const s of slots) {
      for (const id of loops.get(s) ?? []) sampler.send(id, "sampler_stop", { id });
      if (loops.delete(s)) show(s, false);
    }
    ownStop(slot);
  };
}
