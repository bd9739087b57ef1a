// The console's sample bank: eight slots shared by both decks, four built-in
// drum sounds and four of the user's own kept in IndexedDB, with per-slot and
// overall levels. It is written against the small audio-context interface
// below; the desktop hands that interface to the native sampler (bridge.ts).
// Everything runs on the page's main thread. Failing storage, fetches or
// decodes leave a slot as it was; a refused upload answers false.
import { openDB, type IDBPDatabase } from "idb";
import { Changes } from "../../core/store";
import { SAMPLE_SLOTS, type SampleBank, type SampleDestination, type SampleSlot } from "../samples";

export const BUILT_IN = ["Kick", "Snare", "Clap", "Hi-hat"];
export const BUILT_IN_FILES = ["kick", "snare", "clap", "hihat"];
export const DB = "morvink-dj";
export const STORE = "samples";
export const LEVELS = "morvink-dj-sample-levels";
export const MAX_UPLOAD = 8 * 1024 * 1024;
/** Longest decoded sound the bank keeps: beyond any pattern it plays (32 beats at 40 BPM). */
export const MAX_SECONDS = 60;

export interface SampleBuffer {
  readonly sampleRate: number;
  readonly length: number;
  readonly duration: number;
  readonly numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

export interface SampleGainParam {
  value: number;
  setTargetAtTime(value: number, start: number, constant: number): void;
}

export interface SampleGain {
  readonly gain: SampleGainParam;
  connect(destination: SampleDestination | SampleGain): void;
}

export interface SampleSource {
  buffer: SampleBuffer | null;
  loop?: boolean;
  onended: (() => void) | null;
  connect(destination: SampleGain): void;
  start(when?: number): void;
  stop(): void;
}

export interface SamplerContextLike {
  readonly sampleRate: number;
  readonly currentTime: number;
  resume(): Promise<void> | void;
  createGain(): SampleGain;
  createBufferSource(): SampleSource;
  createBuffer(channels: number, length: number, rate: number): SampleBuffer;
  decodeAudioData(data: ArrayBuffer): Promise<SampleBuffer>;
}

interface Stored {
  name: unknown;
  data: unknown;
}

export interface BankOptions {
  /** Fetches a built-in file; null skips the built-in files. */
  fetchFile?: ((path: string) => Promise<ArrayBuffer>) | null;
  /** Opens the samples database; null runs without storage. */
  openStore?: (() => Promise<IDBPDatabase>) | null;
  storage?: Storage | null;
}

export function openSampleStore(): Promise<IDBPDatabase> {
  return openDB(DB, 1, {
    upgrade(db) {
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    },
  });
}

const fetchFile = async (path: string) => {
  const r = await fetch(path);
  if (!r.ok) throw new Error(path + ": " + r.status);
  return r.arrayBuffer();
};

/** The stored slot volumes, entry by entry: anything but a number in 0..1 counts as 1. */
export function readLevels(storage: Storage | null): number[] {
  let raw: unknown = null;
  try {
    raw = JSON.parse(storage?.getItem(LEVELS) ?? "null");
  } catch {
    raw = null;
  }
  const list = Array.isArray(raw) ? raw : [];
  return Array.from({ length: SAMPLE_SLOTS }, (_, i) => {
    const v = list[i];
    return typeof v === "number" && v >= 0 && v <= 1 ? v : 1;
  });
}

/** A built-in sound made from formulas: mono at the context's rate. */
export function synthesize(context: SamplerContextLike, name: string): SampleBuffer {
  const rate = context.sampleRate;
  const seconds = name === "Kick" ? 0.45 : name === "Hi-hat" ? 0.09 : 0.25;
  const n = Math.round(seconds * rate);
  const buffer = context.createBuffer(1, n, rate);
  const out = buffer.getChannelData(0);
  const g = () => Math.random() * 2 - 1;
  let c = 0;
  let d = 0;
  let o = 0;
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    if (name === "Kick") {
      out[i] =
        Math.sin(2 * Math.PI * (45 * t + (110 * (1 - Math.exp(-28 * t))) / 28)) * Math.exp(-7 * t) * 0.95 +
        (t < 0.004 ? g() * 0.3 : 0);
    } else if (name === "Snare" || name === "Hi-hat") {
      const r = g();
      c = r - d + (name === "Snare" ? 0.9 : 0.6) * c;
      d = r;
      out[i] =
        name === "Snare"
          ? (c * 0.55 * Math.exp(-16 * t) + Math.sin(2 * Math.PI * 185 * t) * 0.5 * Math.exp(-30 * t)) * 0.9
          : c * 0.5 * Math.exp(-55 * t);
    } else {
      const r = g();
      o += (r - o) * 0.35;
      let m = 0;
      for (const [v, k] of [
        [0, 120],
        [0.011, 120],
        [0.022, 18],
      ])
        if (t >= v) m += Math.exp(-(t - v) * k);
      out[i] = (r - o) * m * 0.55;
    }
  }
  return buffer;
}

/** The file name without its extension, at most 24 characters. */
export function sampleName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return (dot > 0 ? fileName.slice(0, dot) : fileName).slice(0, 24);
}

export class WebSampleBank extends Changes implements SampleBank {
  readonly buffers: (SampleBuffer | null)[] = Array(SAMPLE_SLOTS).fill(null);
  slots: SampleSlot[];
  volume = 0.8;
  readonly output: SampleGain;
  readonly sends = new Map<number, SampleGain>();
  protected readonly playing = Array.from({ length: SAMPLE_SLOTS }, () => new Set<SampleSource>());
  protected readonly held = new Set<number>();
  private readonly arming = new Map<number, ReturnType<typeof setTimeout>>();
  private readonly levels = Array.from(
    { length: SAMPLE_SLOTS },
    () => new Map<SampleDestination | SampleGain, SampleGain>(),
  );
  private readonly storage: Storage | null;
  private readonly store: Promise<IDBPDatabase | null>;
  /** Bumped by every upload or removal of a slot, so a late stored read does not overwrite it. */
  private readonly generation = Array(SAMPLE_SLOTS).fill(0);

  constructor(
    readonly context: SamplerContextLike,
    destination: SampleDestination,
    options: BankOptions = {},
  ) {
    super();
    this.storage =
      options.storage === undefined ? (typeof localStorage === "undefined" ? null : localStorage) : options.storage;
    this.output = context.createGain();
    this.output.connect(destination);
    this.output.gain.value = this.volume * this.volume;
    const levels = readLevels(this.storage);
    this.slots = Array.from({ length: SAMPLE_SLOTS }, (_, i) => ({
      name: i < 4 ? BUILT_IN[i] : null,
      builtIn: i < 4,
      playing: false,
      volume: levels[i],
      armed: false,
    }));
    for (let i = 0; i < 4; i++) this.buffers[i] = synthesize(context, BUILT_IN[i]);
    const get = options.fetchFile === undefined ? fetchFile : options.fetchFile;
    if (get)
      BUILT_IN_FILES.forEach((file, i) => {
        void get("/audio/samples/" + file + ".wav")
          .then((data) => this.decode(data))
          .then((buffer) => {
            if (buffer) this.buffers[i] = buffer;
          })
          .catch(() => {});
      });
    const open =
      options.openStore === undefined ? (typeof indexedDB === "undefined" ? null : openSampleStore) : options.openStore;
    this.store = open ? open().catch(() => null) : Promise.resolve(null);
    void this.restore();
  }

  /** Resolves when the stored samples have been read (for tests and start-up). */
  ready: Promise<void> = Promise.resolve();

  private async restore(): Promise<void> {
    const run = (async () => {
      const db = await this.store;
      if (!db) return;
      for (let slot = 4; slot < SAMPLE_SLOTS; slot++) {
        const generation = this.generation[slot];
        let entry: Stored | undefined;
        try {
          entry = (await db.get(STORE, slot)) as Stored | undefined;
        } catch {
          continue;
        }
        if (
          !entry ||
          typeof entry !== "object" ||
          typeof entry.name !== "string" ||
          Object.prototype.toString.call(entry.data) !== "[object ArrayBuffer]"
        )
          continue;
        const buffer = await this.decode(entry.data as ArrayBuffer);
        if (!buffer || generation !== this.generation[slot]) continue;
        this.buffers[slot] = buffer;
        this.change(slot, { name: entry.name.slice(0, 24) });
      }
    })();
    this.ready = run;
    return run;
  }

  /** A decoded sound, or null when it does not decode or runs longer than MAX_SECONDS. */
  protected async decode(data: ArrayBuffer): Promise<SampleBuffer | null> {
    try {
      const buffer = await this.context.decodeAudioData(data.slice(0));
      return buffer.duration > MAX_SECONDS ? null : buffer;
    } catch {
      return null;
    }
  }

  change(slot: number, patch: Partial<SampleSlot>): void {
    if (!this.slots[slot]) return;
    this.slots = this.slots.map((s, i) => (i === slot ? { ...s, ...patch } : s));
    this.emit();
  }

  loaded(slot: number): boolean {
    return !!this.buffers[slot];
  }

  duration(slot: number): number {
    return this.buffers[slot]?.duration ?? 0;
  }

  /** The gain of a slot towards one destination, made on first use. */
  levelNode(slot: number, deck: number | null): SampleGain {
    const into = deck === null ? this.output : (this.sends.get(deck) ?? this.output);
    let node = this.levels[slot].get(into);
    if (!node) {
      node = this.context.createGain();
      const v = this.slots[slot].volume;
      node.connect(into);
      node.gain.value = v * v;
      this.levels[slot].set(into, node);
    }
    return node;
  }

  level(slot: number, deck: number | null): number {
    return this.levelNode(slot, deck).gain.value;
  }

  /** Whether a slot is held or has running sources. */
  heldOrRunning(slot: number): boolean {
    return this.held.has(slot) || this.playing[slot].size > 0;
  }

  protected settle(slot: number): void {
    if (!this.playing[slot].size && !this.held.has(slot) && this.slots[slot].playing)
      this.change(slot, { playing: false });
  }

  protected startSource(slot: number, source: SampleSource, when: number, deck: number | null): void {
    source.connect(this.levelNode(slot, deck));
    source.onended = () => {
      this.playing[slot].delete(source);
      this.settle(slot);
    };
    this.playing[slot].add(source);
    source.start(Math.max(this.context.currentTime, when));
    if (!this.slots[slot].playing) this.change(slot, { playing: true });
  }

  play(slot: number, when = 0, deck: number | null = null, _cue?: { deck: number; seconds: number } | null): void {
    const buffer = this.buffers[slot];
    if (!buffer) return;
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    this.startSource(slot, source, when, deck);
  }

  /** Beats of one loop of a slot: `beats` when positive, else the sound's length rounded up to a power of two, at most 16. */
  loopBeats(slot: number, beatSeconds: number, beats: number): number {
    if (beats > 0) return beats;
    const d = this.duration(slot);
    return Math.min(16, Math.pow(2, Math.max(0, Math.ceil(Math.log2(d / beatSeconds - 0.02)))));
  }

  loop(slot: number, when: number, beatSeconds: number, beats: number, deck: number | null = null): void {
    const buffer = this.buffers[slot];
    if (!buffer) return;
    const frames = Math.round(this.loopBeats(slot, beatSeconds, beats) * beatSeconds * buffer.sampleRate);
    const looped = this.context.createBuffer(buffer.numberOfChannels, frames, buffer.sampleRate);
    for (let c = 0; c < buffer.numberOfChannels; c++)
      looped.getChannelData(c).set(buffer.getChannelData(c).subarray(0, frames));
    const source = this.context.createBufferSource();
    source.buffer = looped;
    source.loop = true;
    this.startSource(slot, source, when, deck);
  }

  looping(slot: number): boolean {
    for (const s of this.playing[slot]) if (s.loop) return true;
    return false;
  }

  stop(slot: number | null = null): void {
    const slots = slot === null || slot === undefined ? [...Array(SAMPLE_SLOTS).keys()] : [slot];
    for (const i of slots) for (const s of [...this.playing[i]]) s.stop();
  }

  hold(slot: number, on: boolean): void {
    if (on) {
      this.held.add(slot);
      if (!this.slots[slot].playing) this.change(slot, { playing: true });
    } else {
      this.held.delete(slot);
      this.settle(slot);
    }
  }

  arm(slot: number, seconds: number): void {
    clearTimeout(this.arming.get(slot));
    if (!this.slots[slot].armed) this.change(slot, { armed: true });
    this.arming.set(
      slot,
      setTimeout(() => {
        this.arming.delete(slot);
        this.change(slot, { armed: false });
      }, seconds * 1000),
    );
  }

  setVolume(value: number): void {
    this.volume = value;
    for (const g of [this.output, ...this.sends.values()])
      g.gain.setTargetAtTime(value * value, this.context.currentTime, 0.01);
    this.emit();
  }

  setSlotVolume(slot: number, value: number): void {
    if (!this.slots[slot]) return;
    for (const g of this.levels[slot].values()) g.gain.setTargetAtTime(value * value, this.context.currentTime, 0.01);
    this.change(slot, { volume: value });
    try {
      this.storage?.setItem(LEVELS, JSON.stringify(this.slots.map((s) => s.volume)));
    } catch {
      // a full or closed storage keeps the levels for this page only
    }
  }

  async upload(slot: number, file: File): Promise<boolean> {
    if (slot < 4 || slot >= SAMPLE_SLOTS || file.size > MAX_UPLOAD) return false;
    const generation = ++this.generation[slot];
    let data: ArrayBuffer;
    try {
      data = await file.arrayBuffer();
    } catch {
      return false;
    }
    const buffer = await this.decode(data);
    if (!buffer || generation !== this.generation[slot]) return false;
    this.stop(slot);
    this.buffers[slot] = buffer;
    const name = sampleName(file.name);
    this.change(slot, { name });
    try {
      await (await this.store)?.put(STORE, { name, data }, slot);
    } catch {
      // the sound stays for this page
    }
    return true;
  }

  remove(slot: number): void {
    if (slot < 4 || slot >= SAMPLE_SLOTS) return;
    this.generation[slot]++;
    this.stop(slot);
    this.buffers[slot] = null;
    this.change(slot, { name: null });
    void this.store.then((db) => db?.delete(STORE, slot)).catch(() => {});
  }

  send(deck: number, destination: SampleDestination): void {
    const g = this.context.createGain();
    g.connect(destination);
    g.gain.value = this.output.gain.value;
    this.sends.set(deck, g);
  }
}
