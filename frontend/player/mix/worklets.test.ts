// @vitest-environment node
// Both mix processors in Node: the worklet scope's globals are stubbed and
// process() is called block by block on Float32Arrays.
import { beforeAll, describe, expect, it } from "vitest";
import { LiveRepeatKernel } from "./worklets/repeatKernel";
import { deckSecondsForGlide } from "./timing";

const RATE = 48000;
const BLOCK = 128;
const registry = new Map<string, new (o?: unknown) => Processor>();
interface Processor {
  port: Port;
  position?: number;
  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean;
}
class Port {
  sent: unknown[] = [];
  onmessage: ((e: { data: unknown }) => void) | null = null;
  postMessage(m: unknown) {
    this.sent.push(m);
  }
  deliver(data: unknown) {
    this.onmessage?.({ data });
  }
}
const g = globalThis as Record<string, unknown>;

function stubWorkletScope(): void {
  g.sampleRate = RATE;
  g.currentFrame = 0;
  g.currentTime = 0;
  g.AudioWorkletProcessor = class {
    port = new Port();
  };
  g.registerProcessor = (name: string, cls: new () => Processor) => registry.set(name, cls);
}

const at = (frame: number) => {
  g.currentFrame = frame;
  g.currentTime = frame / RATE;
};
const block = () => [new Float32Array(BLOCK), new Float32Array(BLOCK)];
const rms = (a: Float32Array) => Math.sqrt(a.reduce((s, x) => s + x * x, 0) / a.length);

beforeAll(async () => {
  stubWorkletScope();
  await import("./worklets/mix-stretch-worklet");
  await import("./worklets/automix-loop-worklet");
});

// 20 s of a 440-Hz tone at half level as 16-bit samples
function tone(seconds = 20): Int16Array {
  const out = new Int16Array(seconds * RATE);
  for (let i = 0; i < out.length; i++) out[i] = Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * 440 * i) / RATE));
  return out;
}

describe("mix-stretch processor", () => {
  it("is silent before its start frame and then plays the window", () => {
    const left = tone(4);
    const Stretch = registry.get("mix-stretch")!;
    const p = new Stretch({
      processorOptions: {
        left,
        right: left,
        startSeconds: 0,
        rate: 1.05,
        startFrame: 10 * BLOCK + 64,
        mixFrames: RATE,
        glideFrames: RATE,
      },
    });
    let before = 0;
    for (let b = 0; b < 10; b++) {
      at(b * BLOCK);
      const out = block();
      expect(p.process([], [out])).toBe(true);
      before += rms(out[0]) + rms(out[1]);
    }
    expect(before).toBe(0);
    at(10 * BLOCK);
    const first = block();
    p.process([], [first]);
    expect(rms(first[0].subarray(0, 64))).toBe(0);
    let level = 0;
    for (let b = 11; b < 60; b++) {
      at(b * BLOCK);
      const out = block();
      p.process([], [out]);
      level = Math.max(level, rms(out[0]));
    }
    // a 0.5 tone has an RMS of 0.354
    expect(level).toBeGreaterThan(0.3);
    expect(level).toBeLessThan(0.4);
  });

  it('glides onto the element and says "aligned" once within 12 ms', () => {
    const left = tone(20);
    const r = 1.04;
    const B = 1;
    const D = 2;
    const G = 2;
    const Stretch = registry.get("mix-stretch")!;
    const p = new Stretch({
      processorOptions: {
        left,
        right: left,
        startSeconds: B,
        rate: r,
        startFrame: 0,
        mixFrames: D * RATE,
        glideFrames: G * RATE,
      },
    });
    // the element plays at rate 1 from where the copy will meet it, 30 ms off
    const deck0 = deckSecondsForGlide(r, B, D, G) + 0.03;
    const gaps: number[] = [];
    let running = true;
    for (let b = 0; running && b * BLOCK < 12 * RATE; b++) {
      at(b * BLOCK);
      if (b % 75 === 0) p.port.deliver({ deckSeconds: deck0 + (b * BLOCK) / RATE });
      running = p.process([], [block()]);
      if ((b * BLOCK) / RATE > D + G) gaps.push(deck0 + (b * BLOCK) / RATE - (p.position! + 0.025));
    }
    expect(p.port.sent).toEqual([{ type: "aligned" }]);
    expect(Math.abs(gaps[0])).toBeLessThanOrEqual(0.012);
    // it stops 4.5 s after the glide
    expect(running).toBe(false);
  });

  // a click every 0.5 s of the window; onsets (s) of the copy's output from frame 0
  // (`noise`: the level of a quiet hiss under them, as a decoded song has)
  const clicks = (seconds: number, noise = 0) => {
    const out = new Int16Array(seconds * RATE);
    let seed = 1;
    for (let i = 0; noise && i < out.length; i++)
      out[i] = Math.round((((seed = (seed * 48271) % 2147483647) / 2147483647) * 2 - 1) * noise);
    for (let at = 0; at < out.length; at += RATE / 2)
      for (let i = 0; i < 0.012 * RATE; i++)
        out[at + i] = Math.round(16000 * Math.sin((2 * Math.PI * 2500 * i) / RATE));
    return out;
  };
  // each click of the copy's output from frame 0: its onset (s) and its energy over the next 14 ms
  const heard = (p: Processor, seconds: number, firstBlock = 0, each?: (b: number) => void) => {
    const found: { at: number; energy: number }[] = [];
    let quiet = Infinity;
    for (let b = firstBlock; b * BLOCK < seconds * RATE; b++) {
      at(b * BLOCK);
      each?.(b);
      const out = block();
      p.process([], [out]);
      for (let i = 0; i < BLOCK; i++) {
        const x = Math.abs(out[0][i]);
        const t = (b * BLOCK + i) / RATE;
        if (x > 0.1) {
          if (quiet > 0.1 * RATE) found.push({ at: t, energy: 0 });
          quiet = 0;
        } else quiet++;
        const last = found[found.length - 1];
        if (last && t - last.at < 0.014) last.energy += x * x;
      }
    }
    return found;
  };
  const onsets = (p: Processor, seconds: number, firstBlock = 0, each?: (b: number) => void) =>
    heard(p, seconds, firstBlock, each).map((c) => c.at);
  const copy = (left: Int16Array, startSeconds: number, rate: number, startFrame: number) =>
    new (registry.get("mix-stretch")!)({
      processorOptions: { left, right: left, startSeconds, rate, startFrame, mixFrames: 20 * RATE, glideFrames: RATE },
    });

  // (the stretcher's segments move single clicks by up to about 10 ms)
  // where click k of the window sounds in a copy from `startSeconds` at `rate` started at frame 0
  const ideal = (t: number, startSeconds: number, rate: number) => {
    const k = Math.round((startSeconds + t * rate) / 0.5);
    return (k * 0.5 - startSeconds) / rate;
  };

  // A click that falls on a join between the stretcher's segments must come
  // out whole and in its place. Joined where the hiss between clicks
  // happened to match best, or a few samples off the best match, clicks
  // lost up to two thirds of their energy and moved by up to 8 ms, and a
  // beat's hit under a fading mix dropped out of hearing.
  it.each([
    [0.2, 120 / 124],
    [1.37, 120 / 124],
    [0.9, 1.04],
    [2.05, 0.95],
  ])("keeps each click whole and its beat steady (from %s s at rate %s)", (startSeconds, rate) => {
    const got = heard(copy(clicks(20, 30), startSeconds, rate, 0), 10);
    expect(got.length).toBeGreaterThan(15);
    // a click of the window: 12 ms of a sine at 16000 / 32768
    const whole = (16000 / 32768) ** 2 * 0.5 * 0.012 * RATE;
    for (const c of got) expect(c.energy).toBeGreaterThan(0.8 * whole);
    // off their places by a steady lead of a few ms, and by at most 4.5 ms more or less
    const off = got.map((c) => c.at - ideal(c.at, startSeconds, rate));
    expect(Math.max(...off.map(Math.abs))).toBeLessThan(0.006);
    expect(Math.max(...off) - Math.min(...off)).toBeLessThan(0.0045);
  });

  it("first run after its start frame, it joins its timeline instead of starting late", () => {
    const left = clicks(20);
    // constructed late: its first block comes 0.3 s after the start frame
    const late = onsets(copy(left, 1.1, 0.96, RATE), 6, Math.round((1.3 * RATE) / BLOCK));
    expect(late.length).toBeGreaterThan(8);
    for (const t of late) expect(Math.abs(t - 1 - ideal(t - 1, 1.1, 0.96))).toBeLessThan(0.012);
  });

  it("the tap posts its recording once, with the frame it began at, and records nothing after", () => {
    const Tap = registry.get("mix-stretch-tap")!;
    const p = new Tap({ processorOptions: { frames: 2 * BLOCK } });
    const input = () => [
      [Float32Array.from({ length: BLOCK }, () => 0.5), Float32Array.from({ length: BLOCK }, () => 0.25)],
    ];
    const results = [3, 4, 5].map((b) => (at(b * BLOCK), p.process(input(), [block()])));
    expect(results).toEqual([true, false, false]);
    expect(p.port.sent).toHaveLength(1);
    const sent = p.port.sent[0] as { frame: number; samples: Float32Array };
    expect(sent.frame).toBe(3 * BLOCK);
    expect(Array.from(new Set(sent.samples))).toEqual([0.375]);
  });

  it('stops for good on "stop"', () => {
    const left = tone(1);
    const p = new (registry.get("mix-stretch")!)({
      processorOptions: {
        left,
        right: left,
        startSeconds: 0,
        rate: 1,
        startFrame: 0,
        mixFrames: RATE,
        glideFrames: RATE,
      },
    });
    p.port.deliver("stop");
    expect(p.process([], [block()])).toBe(false);
  });
});

describe("repeat kernel", () => {
  it.each([
    [100, 384, 25],
    [100, 10, 10],
    [2, 384, 1],
    [3_000_000, 384, 384],
  ])("unit %i with seam %i keeps a seam of %i", (unitFrames, seamFrames, seam) => {
    const k = new LiveRepeatKernel({ startFrame: 0, unitFrames, repeats: 2, seamFrames, channels: 1 });
    expect(k.seam).toBe(seam);
  });

  it.each([
    [{ startFrame: -5, unitFrames: 0, repeats: 0 }, 0, 1, 1],
    [{ startFrame: 10, unitFrames: 50, repeats: 20 }, 10, 50, 8],
  ])("clamps %j", (s, start, unit, repeats) => {
    const k = new LiveRepeatKernel(s);
    expect([k.start, k.unit, k.repeats]).toEqual([start, unit, repeats]);
  });

  it("plays the recorded unit with its seam fades, and the input outside the edit", () => {
    const start = 300;
    const unit = 100;
    const k = new LiveRepeatKernel({ startFrame: start, unitFrames: unit, repeats: 3, seamFrames: 384, channels: 2 });
    const input = (f: number, c: number) => (c + 1) * (1 + f);
    const got: number[][] = [[], []];
    for (let frame = 0; frame < 1024; frame += BLOCK) {
      const inp = [0, 1].map((c) => Float32Array.from({ length: BLOCK }, (_v, i) => input(frame + i, c)));
      const out = block();
      k.process(inp, out, frame);
      out.forEach((o, c) => got[c].push(...o));
    }
    for (let c = 0; c < 2; c++)
      for (let f = 0; f < 1024; f++) {
        const inside = f >= start && f < start + 3 * unit;
        const idx = (f - start) % unit;
        const fade = Math.min(1, idx / 25, (unit - 1 - idx) / 25);
        expect(got[c][f]).toBeCloseTo(inside ? input(start + idx, c) * fade : input(f, c), 3);
      }
  });
});

describe("morvink-live-repeat processor", () => {
  it("reads the frame from the scope and ends on dispose", () => {
    const P = registry.get("morvink-live-repeat")!;
    const p = new P({
      processorOptions: { startFrame: BLOCK, unitFrames: 64, repeats: 2, seamFrames: 8, channels: 2 },
    });
    at(0);
    const inp = [new Float32Array(BLOCK).fill(0.5), new Float32Array(BLOCK).fill(0.5)];
    const out = block();
    expect(p.process([inp], [out])).toBe(true);
    expect(out[1][BLOCK - 1]).toBe(0.5);
    at(BLOCK);
    p.process([inp], [out]);
    expect(out[0][0]).toBe(0);
    expect(out[0][32]).toBe(0.5);
    p.port.deliver({ type: "dispose" });
    expect(p.process([inp], [out])).toBe(false);
  });
});

describe("bundled worklet files", () => {
  it.each([
    ["mix-stretch-worklet.js", ["mix-stretch", "mix-stretch-tap"]],
    ["automix-loop-worklet.js", ["morvink-live-repeat"]],
  ])(
    "%s is one script that registers %j",
    async (file, expected) => {
      const { bundleWorklet } = await import("./workletBuild.mjs");
      const { runInNewContext } = await import("node:vm");
      const code = await bundleWorklet(process.cwd(), file);
      expect(code).not.toMatch(/\bimport\s*[{(*"']/);
      const names: string[] = [];
      const processors: (new (o?: unknown) => Processor)[] = [];
      runInNewContext(code, {
        sampleRate: RATE,
        currentFrame: 0,
        currentTime: 0,
        AudioWorkletProcessor: class {
          port = new Port();
        },
        registerProcessor: (n: string, cls: new () => Processor) => {
          names.push(n);
          processors.push(cls);
        },
        Float32Array,
        Int16Array,
        Math,
      });
      expect(names).toEqual(expected);
      const left = tone(1);
      const p = new processors[0]({
        processorOptions: {
          left,
          right: left,
          startSeconds: 0,
          rate: 1.02,
          startFrame: 0,
          mixFrames: RATE,
          glideFrames: RATE,
          unitFrames: 64,
          repeats: 2,
        },
      });
      expect(p.process([block()], [block()])).toBe(true);
    },
    60000,
  );
});
