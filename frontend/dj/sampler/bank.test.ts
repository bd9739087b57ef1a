import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openDB } from "idb";
import { DB, LEVELS, STORE, WebSampleBank, readLevels, type SampleBuffer } from "./bank";
import { NativeSampler, samplerContext, samplerOutput, wrapSamplePads, type Decoder } from "./bridge";
import { padVelocity } from "../pads";

// Sounds in tests are text: "SND <seconds> <channels>"; anything else does not decode.
class FakeBuffer implements SampleBuffer {
  readonly data: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.data = Array.from({ length: numberOfChannels }, (_, c) =>
      Float32Array.from({ length }, (_, i) => (c + 1) * 0.1 + i * 0.001),
    );
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData(c: number) {
    return this.data[c];
  }
}

const RATE = 100;
const decoder: Decoder = {
  createBuffer: (ch, n, rate) => new FakeBuffer(ch, n, rate),
  decodeAudioData: async (data) => {
    const m = /^SND ([\d.]+) (\d)$/.exec(new TextDecoder().decode(data));
    if (!m) throw new Error("undecodable");
    return new FakeBuffer(Number(m[2]), Math.round(Number(m[1]) * RATE), RATE);
  },
};
const sound = (seconds: number, channels = 1) =>
  new TextEncoder().encode(`SND ${seconds} ${channels}`).buffer as ArrayBuffer;
// The test DOM's File has no arrayBuffer(); the web view's has.
const file = (name: string, body: ArrayBuffer | string, size?: number) => {
  const bytes = typeof body === "string" ? (new TextEncoder().encode(body).buffer as ArrayBuffer) : body;
  const f = new File([bytes], name);
  Object.defineProperty(f, "arrayBuffer", { value: async () => bytes.slice(0) });
  if (size !== undefined) Object.defineProperty(f, "size", { value: size });
  return f;
};

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let loads: { resolve: () => void; reject: (e: Error) => void }[];
let clock: number;

function desk() {
  const invoke = (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    if (cmd === "sampler_load")
      return new Promise<unknown>((resolve, reject) => loads.push({ resolve: () => resolve(null), reject }));
    return Promise.resolve(null);
  };
  const sampler = new NativeSampler(invoke, () => decoder);
  const context = samplerContext(sampler, () => clock);
  const bank = new WebSampleBank(context, samplerOutput(null), {
    fetchFile: null,
    openStore: null,
    storage: localStorage,
  });
  bank.send(0, samplerOutput(0));
  bank.send(1, samplerOutput(1));
  wrapSamplePads(bank, context);
  return { bank, sampler, context };
}
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  calls = [];
  loads = [];
  clock = 10;
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("native sampler bridge", () => {
  it("loads each buffer once under its own id, interleaved, and holds plays until the load settles", async () => {
    const { bank } = desk();
    bank.play(0);
    bank.play(0);
    bank.play(1, 0, 1);
    expect(sent("sampler_load").map((a) => a.id)).toEqual([1, 2]);
    const kick = bank.buffers[0]!;
    const load = sent("sampler_load")[0];
    expect(load.rate).toBe(kick.sampleRate);
    const samples = load.samples as number[];
    expect(samples.length).toBe(kick.length * 2);
    expect([samples[2], samples[3]]).toEqual([kick.getChannelData(0)[1], kick.getChannelData(0)[1]]);
    expect(sent("sampler_play")).toEqual([]);
    loads[0].resolve();
    await flush();
    expect(sent("sampler_play")).toEqual([
      { id: 1, delay: 0, deck: null },
      { id: 1, delay: 0, deck: null },
    ]);
    loads[1].reject(new Error("full"));
    await flush();
    expect(sent("sampler_play").at(-1)).toEqual({ id: 2, delay: 0, deck: 1 });
    bank.play(0);
    expect(sent("sampler_play").length).toBe(4);
  });

  it("sends stereo sounds left and right interleaved", async () => {
    const { bank } = desk();
    expect(await bank.upload(4, file("two.wav", sound(0.05, 2)))).toBe(true);
    bank.play(4);
    const samples = sent("sampler_load")[0].samples as number[];
    const b = bank.buffers[4]!;
    expect([samples[0], samples[1]]).toEqual([b.getChannelData(0)[0], b.getChannelData(1)[0]]);
  });

  it("sends the overall volume and each slot's gain for the ids it carries", async () => {
    const { bank } = desk();
    expect(sent("sampler_volume").at(-1)).toEqual({ value: expect.closeTo(0.64, 9) });
    bank.setVolume(0.5);
    expect(sent("sampler_volume").at(-1)).toEqual({ value: 0.25 });
    bank.play(2);
    loads[0].resolve();
    await flush();
    expect(sent("sampler_gain")).toEqual([{ id: 1, value: 1 }]);
    bank.setSlotVolume(2, 0.5);
    await flush();
    expect(sent("sampler_gain").at(-1)).toEqual({ id: 1, value: 0.25 });
    expect(JSON.parse(localStorage.getItem(LEVELS)!)[2]).toBe(0.5);
  });

  it("plays a loop as one play with a period and stops it by id", async () => {
    const { bank } = desk();
    clock = 10;
    bank.loop(0, 10.25, 0.5, 0);
    bank.loop(1, 0, 0.5, 4, 0);
    loads.forEach((l) => l.resolve());
    await flush();
    // the kick (0.45 s) fits one beat; an explicit 4 beats give 2 s
    expect(sent("sampler_play")).toEqual([
      { id: 1, delay: 0.25, period: 0.5, deck: null },
      { id: 2, delay: 0, period: 2, deck: 0 },
    ]);
    expect([bank.looping(0), bank.slots[0].playing]).toEqual([true, true]);
    bank.stop(0);
    await flush();
    expect(sent("sampler_stop")).toEqual([{ id: 1 }]);
    expect([bank.looping(0), bank.slots[0].playing, bank.looping(1)]).toEqual([false, false, true]);
  });

  it("sends a cue play for the native side to fire at a deck position", async () => {
    vi.useFakeTimers();
    const { bank } = desk();
    bank.play(3, 10, 1, { deck: 1, seconds: 42.5 });
    loads[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("sampler_play")).toEqual([{ id: 1, delay: 0, deck: 1, cue: { deck: 1, seconds: 42.5 } }]);
    expect(bank.slots[3].playing).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(bank.slots[3].playing).toBe(false);
  });

  it("never reuses an id, also for a sound that replaces another", async () => {
    const { bank } = desk();
    await bank.upload(4, file("a.wav", sound(0.1)));
    bank.play(4);
    await bank.upload(4, file("b.wav", sound(0.1)));
    bank.play(4);
    expect(sent("sampler_load").map((a) => a.id)).toEqual([1, 2]);
  });
});

describe("sample bank", () => {
  it.each([
    ["a 9 MiB file", 4, file("big.wav", sound(1), 9 * 1024 * 1024)],
    ["a built-in slot", 2, file("clap.wav", sound(1))],
    ["an undecodable file", 5, file("notes.txt", "hello")],
    ["a sound longer than 60 s", 6, file("long.wav", sound(60.5))],
  ])("refuses %s", async (_, slot, f) => {
    const { bank } = desk();
    const before = bank.slots[slot];
    expect(await bank.upload(slot, f)).toBe(false);
    expect(bank.slots[slot]).toBe(before);
  });

  it("keeps an upload in IndexedDB and restores it; entries with a bad name or data leave the slot as it was", async () => {
    const db = await openDB(DB, 1, { upgrade: (d) => void d.createObjectStore(STORE) });
    await db.clear(STORE);
    const make = () =>
      new WebSampleBank(
        samplerContext(
          new NativeSampler(
            async () => null,
            () => decoder,
          ),
        ),
        samplerOutput(null),
        {
          fetchFile: null,
          storage: localStorage,
        },
      );
    const first = make();
    await first.ready;
    expect(await first.upload(4, file("my long drum loop name is here.wav", sound(0.2)))).toBe(true);
    expect(first.slots[4].name).toBe("my long drum loop name i");
    await db.put(STORE, { name: 7, data: sound(0.2) }, 5);
    await db.put(STORE, { name: "bad", data: new TextEncoder().encode("junk").buffer }, 6);
    await db.put(STORE, { name: "text" }, 7);
    const second = make();
    await second.ready;
    expect(second.slots.map((s) => s.name)).toEqual([
      "Kick",
      "Snare",
      "Clap",
      "Hi-hat",
      "my long drum loop name i",
      null,
      null,
      null,
    ]);
    expect(second.duration(4)).toBeCloseTo(0.2, 9);
    second.remove(4);
    await flush();
    expect(await db.get(STORE, 4)).toBeUndefined();
    db.close();
  });

  it.each([
    ['[0.5, 2, "x", null, 0]', [0.5, 1, 1, 1, 0, 1, 1, 1]],
    ["not json", [1, 1, 1, 1, 1, 1, 1, 1]],
    ['{"a": 1}', [1, 1, 1, 1, 1, 1, 1, 1]],
  ])("reads stored levels %s entry by entry", (raw, want) => {
    localStorage.setItem(LEVELS, raw);
    expect(readLevels(localStorage)).toEqual(want);
  });

  it("makes the four built-in sounds at their lengths", () => {
    const { bank } = desk();
    expect([0, 1, 2, 3].map((i) => Math.round(bank.duration(i) * 100) / 100)).toEqual([0.45, 0.25, 0.25, 0.09]);
  });
});

describe("padVelocity", () => {
  it.each([
    ["#ff4d5e", false, 105],
    ["#ff4d5e", true, 36],
    ["#000000", false, 1],
    ["#ffffff", false, 127],
  ])("%s (dim %s) is %s", (colour, dim, want) => expect(padVelocity(colour, dim)).toBe(want));
});
