import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_DJ_SETTINGS, SETTINGS_KEY, loadDjSettings, saveDjSettings } from "./settings";

beforeEach(() => localStorage.clear());

const stored = (text: string) => {
  localStorage.setItem(SETTINGS_KEY, text);
  return loadDjSettings();
};

describe("DJ settings", () => {
  it.each(["null", "5", "{nope", "[1,2]"])("gives the defaults for %s", (text) =>
    expect(stored(text)).toEqual(DEFAULT_DJ_SETTINGS),
  );
  it("gives the defaults with nothing stored", () => expect(loadDjSettings()).toEqual(DEFAULT_DJ_SETTINGS));
  it.each([
    [12, 8],
    [24, 16],
    [100, 32],
    ["16", 16],
    ["x", 8],
    [null, 8],
  ])("snaps a tempo range of %j to %d", (range, want) =>
    expect(stored(JSON.stringify({ tempoRange: range })).tempoRange).toBe(want),
  );
  it("falls back key by key and keeps unknown keys and a mix length of 7", () => {
    const s = stored(
      JSON.stringify({
        stopSeconds: "x",
        masterDevice: 3,
        headsetDevice: "hw:1",
        crossfaderCurve: "scratch",
        keyLock: "yes",
        limiter: false,
        mixBars: 7,
        later: { a: 1 },
      }),
    );
    expect(s).toEqual({
      ...DEFAULT_DJ_SETTINGS,
      headsetDevice: "hw:1",
      limiter: false,
      mixBars: 7,
      later: { a: 1 },
    });
  });
  it.each([
    ["stopSeconds", -1],
    ["stopSeconds", 1e400],
    ["mixBars", 0],
    ["mixBars", 2.5],
    ["quantize", 1],
  ])("refuses %s = %j", (key, value) =>
    expect(stored(`{"${key}": ${value === 1e400 ? "1e400" : JSON.stringify(value)}}`)[key]).toBe(
      DEFAULT_DJ_SETTINGS[key],
    ),
  );
  it("saves the whole record and reads it back", () => {
    saveDjSettings({ ...DEFAULT_DJ_SETTINGS, crossfaderCurve: "cut", stopSeconds: 0 });
    expect(loadDjSettings()).toMatchObject({ crossfaderCurve: "cut", stopSeconds: 0 });
  });
});
