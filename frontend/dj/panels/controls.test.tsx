import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../../core/i18n";
import { PeakMeter } from "../audio";
import { DjDeck } from "../deck";
import { Knob, FxPad, MeterReader, dragValue, keyValue, loopLabel, resetActive, sizeBeats } from "./controls";
import { loudnessText, mixCountdown, tempoRangeSteps, tempoText } from "./texts";

afterEach(cleanup);

describe("knob", () => {
  it.each([
    // start, start y, y, min, max, expected
    [-1, 300, 60, -1, 1, 1],
    [-1, 300, 0, -1, 1, 1],
    [0, 300, 180, 0, 1, 0.5],
    [-12, 300, 60, -12, 12, 12],
    [0.5, 100, 400, 0, 1, 0],
  ])("drag from %s (y %s → %s) in %s..%s gives %s", (start, y0, y, min, max, want) => {
    expect(dragValue(start, y0, y, min, max)).toBeCloseTo(want, 9);
  });

  it.each([
    ["ArrowUp", 0, 0.05],
    ["ArrowRight", 0, 0.05],
    ["ArrowDown", 0, -0.05],
    ["ArrowLeft", -1, -1],
    ["Enter", 0, null],
  ])("key %s from %s gives %s", (key, from, want) => {
    const v = keyValue(key, from, -1, 1);
    if (want === null) expect(v).toBeNull();
    else expect(v).toBeCloseTo(want, 9);
  });

  it.each([
    [0.9, false],
    [0.9035, false],
    [0.91, true],
  ])("Master reset dot at %s is active: %s", (value, active) => {
    expect(resetActive(value, 0.9, 0, 1)).toBe(active);
    render(
      <LocaleProvider locale="en">
        <Knob label="Master" value={value} min={0} max={1} center={0.9} onChange={() => {}} />
      </LocaleProvider>,
    );
    expect((screen.getByLabelText("Reset Master") as HTMLButtonElement).disabled).toBe(!active);
    cleanup();
  });

  it("reaches its maximum after a 240 px upward drag from the minimum and stays there", () => {
    const seen: number[] = [];
    render(<Knob label="Filter" value={-1} onChange={(v) => seen.push(v)} />);
    const dial = screen.getByRole("slider", { name: "Filter" });
    fireEvent.pointerDown(dial, { clientY: 400, pointerId: 1 });
    fireEvent.pointerMove(dial, { clientY: 160, pointerId: 1 });
    fireEvent.pointerMove(dial, { clientY: 100, pointerId: 1 });
    fireEvent.pointerUp(dial, { pointerId: 1 });
    fireEvent.pointerMove(dial, { clientY: 500, pointerId: 1 });
    expect(seen).toEqual([1, 1]);
  });

  it("is a slider that steps with keys and glides back to its centre on double-click", () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    render(<Knob label="Trim" value={6} min={-12} max={12} onChange={(v) => seen.push(v)} />);
    const dial = screen.getByRole("slider", { name: "Trim" });
    expect(dial.getAttribute("aria-valuenow")).toBe("6");
    fireEvent.keyDown(dial, { key: "ArrowUp" });
    expect(seen.at(-1)).toBeCloseTo(6.6, 9);
    fireEvent.doubleClick(dial);
    act(() => void vi.advanceTimersByTime(400));
    expect(seen.at(-1)).toBeCloseTo(0, 9);
    vi.useRealTimers();
  });
});

describe("meter", () => {
  it.each([
    // peak, level, clip lit
    [1.0, 1, true],
    [0.003, 0, false],
    [0, 0, false],
  ])("peak %s fills %s", (peak, level, clipped) => {
    const source = new PeakMeter();
    source.peak = peak;
    const r = new MeterReader(source).read(0, true);
    expect(r.level).toBeCloseTo(level, 2);
    expect(r.clipped).toBe(clipped);
  });

  it("keeps the clip mark for one second after the last clipping peak, and not without clip", () => {
    const source = new PeakMeter();
    const reader = new MeterReader(source);
    source.peak = 1;
    reader.read(1000, true);
    source.peak = 0.1;
    expect(reader.read(1999, true).clipped).toBe(true);
    expect(reader.read(2000, true).clipped).toBe(false);
    source.peak = 1;
    expect(new MeterReader(source).read(0, false).clipped).toBe(false);
  });
});

describe("texts", () => {
  it.each([
    [1, "1"],
    [32, "32"],
    [0.25, "1/4"],
    [0.5, "1/2"],
    [1 / 16, "1/16"],
  ])("loopLabel(%s) is %s", (beats, text) => expect(loopLabel(beats)).toBe(text));

  it.each([
    [1.4, 2, "2"],
    [-4, 1 / 16, "1/16"],
    [6, 64, "64"],
  ])("Size %s sets %s beats (%s)", (knob, beats, label) => {
    expect(sizeBeats(knob)).toBe(beats);
    expect(loopLabel(sizeBeats(knob))).toBe(label);
  });

  it.each([
    [8, false, true],
    [16, true, true],
    [32, true, false],
  ])("tempo range %s: down %s, up %s", (range, down, up) => expect(tempoRangeSteps(range)).toEqual({ down, up }));

  it("shows the tempo with its sign", () => {
    expect([tempoText(0), tempoText(8), tempoText(-2.34)]).toEqual(["+0.0%", "+8.0%", "-2.3%"]);
  });

  it.each([
    [-9.26, false, 3, { text: "-9.3 LUFS", auto: null, title: "-9.3 LUFS (AutoGain is off)" }],
    [-9.26, true, -4.74, { text: "-9.3 LUFS", auto: "Auto -4.7 dB", title: "-9.3 LUFS, AutoGain -4.7 dB to -14 LUFS" }],
    [-20, true, 6, { text: "-20.0 LUFS", auto: "Auto +6.0 dB", title: "-20.0 LUFS, AutoGain +6.0 dB to -14 LUFS" }],
    [
      null,
      true,
      0,
      { text: "— LUFS", auto: null, title: "No loudness yet: analyse the song so AutoGain can level it" },
    ],
  ])("loudness %s with auto-gain %s", (lufs, on, gain, want) => expect(loudnessText(lufs, on, gain)).toEqual(want));

  it.each([
    [72200, 60, 1, 13],
    [72200, 60, 2, 7],
    [60000, 61, 1, 0],
  ])("mix point %s ms from %s s at rate %s is %s s away", (ms, pos, rate, s) =>
    expect(mixCountdown(ms, pos, rate)).toBe(s),
  );
});

describe("XY pad", () => {
  it("starts the effect used last when none runs, and sets both axes", () => {
    const deck = new DjDeck(0);
    const effects: (string | null)[] = [];
    const pads: number[][] = [];
    deck.setEffect = (name) => void effects.push(name);
    deck.setEffectPad = (x, a) => void pads.push([x, a]);
    render(<FxPad deck={deck} last="echo" />);
    const pad = screen.getByTestId("fx-pad");
    pad.getBoundingClientRect = () => ({
      left: 0,
      top: 0,
      width: 200,
      height: 100,
      right: 200,
      bottom: 100,
      x: 0,
      y: 0,
      toJSON() {},
    });
    fireEvent.pointerDown(pad, { clientX: 50, clientY: 25 });
    expect(effects).toEqual(["echo"]);
    expect(pads[0][0]).toBeCloseTo(0.25, 9);
    expect(pads[0][1]).toBeCloseTo(0.75, 9);
  });
});
