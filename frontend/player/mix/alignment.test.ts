import { describe, expect, it } from "vitest";
import { locateCapture } from "./alignment";

const RATE = 44100;

// a click of 2.5 kHz every 0.5 s over a little noise, as 16-bit samples
function song(seconds: number): Int16Array {
  const out = new Int16Array(seconds * RATE);
  let seed = 11;
  for (let i = 0; i < out.length; i++) {
    seed = (seed * 16807) % 2147483647;
    const inClick = i % (RATE / 2) < 0.012 * RATE;
    const click = inClick ? 0.5 * Math.sin((2 * Math.PI * 2500 * i) / RATE) : 0;
    out[i] = Math.round((click + 0.01 * (seed / 2147483647 - 0.5)) * 32767);
  }
  return out;
}

const capture = (window: Int16Array, from: number, frames: number, gain = 1) =>
  Float32Array.from(window.subarray(from, from + frames), (x) => (gain * x) / 32768);

describe("locating an element's sound in its song's window", () => {
  const window = song(10);
  it.each([
    ["ahead of the guess", 3 * RATE + 7000, 3 * RATE],
    ["behind the guess", 3 * RATE - 5001, 3 * RATE],
    ["at a lower level", 6 * RATE + 123, 6 * RATE + 4000],
  ])("finds the frame exactly when the sound is %s", (_name, at, guess) => {
    const c = capture(window, at, RATE / 2, _name === "at a lower level" ? 0.3 : 1);
    const found = locateCapture(c, window, window, guess, 0.3 * RATE);
    expect(found?.frame).toBe(at);
    expect(found!.score).toBeGreaterThan(0.99);
  });

  it("finds nothing in silence, or where the window holds other sound", () => {
    expect(locateCapture(new Float32Array(RATE / 2), window, window, 3 * RATE, 0.3 * RATE)).toBeNull();
    const other = Float32Array.from({ length: RATE / 2 }, (_x, i) => 0.4 * Math.sin((2 * Math.PI * 440 * i) / RATE));
    expect(locateCapture(other, window, window, 3 * RATE, 0.3 * RATE)).toBeNull();
  });
});
