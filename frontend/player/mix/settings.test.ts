import { beforeEach, describe, expect, it } from "vitest";
import {
  DEFAULT_AUTOMIX,
  DEFAULT_CROSSFADE,
  loadAutoMixSettings,
  loadAutoplayEnabled,
  loadCrossfadeSettings,
  loadNormalizationSettings,
  normalizationState,
  outgoingStartRemainingSeconds,
  sanitizeStartPercent,
} from "./settings";

const put = (entries: Record<string, unknown>) => {
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
};

beforeEach(() => localStorage.clear());

describe("stored crossfade settings", () => {
  it.each<[string, Record<string, unknown>, Partial<typeof DEFAULT_CROSSFADE>]>([
    ["nothing stored gives the defaults", {}, {}],
    [
      "v4 clamps and rounds",
      { morvink_crossfade_v4: { duration: 13.6, outgoingStartPercent: 37 } },
      { duration: 12, outgoingStartPercent: 40 },
    ],
    [
      "v4 below the range",
      { morvink_crossfade_v4: { duration: 0.2, incomingStartPercent: -5 } },
      { duration: 1, incomingStartPercent: 0 },
    ],
    [
      "v4 flags: only exactly true is true",
      { morvink_crossfade_v4: { enabled: "yes", crossfadeOnSelect: 1 } },
      { enabled: false, crossfadeOnSelect: false },
    ],
    ["v4 non-numbers fall back", { morvink_crossfade_v4: { duration: "8", outgoingStartPercent: null } }, {}],
    [
      "v3 with the old default 6 s opens with 10",
      { morvink_crossfade_v3: { enabled: true, duration: 6 } },
      { duration: 10 },
    ],
    [
      "v3 keeps another length, ignores its action flags",
      { morvink_crossfade_v3: { duration: 7, crossfadeOnNextPrev: false } },
      { duration: 7 },
    ],
    [
      "v2 is read when v3 is missing",
      { morvink_crossfade_v2: { enabled: false, duration: 4 } },
      { enabled: false, duration: 4 },
    ],
    [
      "v4 wins over older keys",
      { morvink_crossfade_v4: { duration: 3 }, morvink_crossfade_v3: { duration: 9 } },
      { duration: 3 },
    ],
    ["unreadable text gives the defaults", { morvink_crossfade_v4: "{not json" }, {}],
    ["a stored list gives the defaults", { morvink_crossfade_v4: [1, 2] }, {}],
  ])("%s", (_name, stored, expected) => {
    put(stored);
    expect(loadCrossfadeSettings()).toEqual({ ...DEFAULT_CROSSFADE, ...expected });
  });
});

describe("stored automatic mix, normalization and autoplay", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["nothing stored: on", {}, true],
    [
      "v1 and crossfade v3 both disabled: off",
      { morvink_automix_v1: { enabled: false }, morvink_crossfade_v3: { enabled: false } },
      false,
    ],
    ["only v1 disabled: on", { morvink_automix_v1: { enabled: false } }, true],
    [
      "v2 wins over the old keys",
      {
        morvink_automix_v2: { enabled: true },
        morvink_automix_v1: { enabled: false },
        morvink_crossfade_v3: { enabled: false },
      },
      true,
    ],
    ["v2 off", { morvink_automix_v2: { enabled: false } }, false],
    ["v2 unreadable: defaults", { morvink_automix_v2: "nope" }, true],
  ])("automatic mix: %s", (_name, stored, enabled) => {
    put(stored);
    expect(loadAutoMixSettings()).toEqual({ ...DEFAULT_AUTOMIX, enabled });
  });

  it.each<[unknown, boolean, string]>([
    [{ enabled: false, level: "loud" }, false, "loud"],
    [{ enabled: "no", level: "LOUD" }, true, "normal"],
    ["][", true, "normal"],
  ])("normalization %j", (stored, enabled, level) => {
    put({ morvink_normalization_v1: stored });
    expect(loadNormalizationSettings()).toEqual({ enabled, level });
  });

  it.each<[unknown, boolean]>([
    [undefined, true],
    [{ enabled: false }, false],
    [{ enabled: 0 }, true],
    ["garbage", true],
  ])("autoplay %j", (stored, enabled) => {
    if (stored !== undefined) put({ morvink_autoplay_v1: stored });
    expect(loadAutoplayEnabled()).toBe(enabled);
  });
});

describe("start percents and loudness", () => {
  it.each([
    [37, 40],
    [34, 30],
    [35, 40],
    [55, 50],
    [-3, 0],
    [Number.NaN, 0],
    ["20", 0],
  ])("start percent %s gives %s", (v, out) => {
    expect(sanitizeStartPercent(v)).toBe(out);
  });

  it("the outgoing start uses the same rounding as the stored setting", () => {
    expect(outgoingStartRemainingSeconds(200, 10, 37)).toBe(80);
    expect(outgoingStartRemainingSeconds(200, 10, 0)).toBe(10);
    expect(outgoingStartRemainingSeconds(Number.NaN, 10, 20)).toBe(0);
  });

  it.each<[number | null, { enabled: boolean; level: "loud" | "normal" | "quiet" }, number, boolean]>([
    [-30, { enabled: true, level: "normal" }, 10, true],
    [-8, { enabled: true, level: "loud" }, -2, false],
    [-9, { enabled: true, level: "quiet" }, -10, false],
    [0, { enabled: true, level: "quiet" }, -19, false],
    [-40, { enabled: true, level: "quiet" }, 10, true],
    [-30, { enabled: false, level: "normal" }, 0, false],
    [null, { enabled: true, level: "normal" }, 0, false],
  ])("normalization of %s LUFS at %j", (lufs, settings, gainDb, limitBoost) => {
    expect(normalizationState(lufs, settings)).toEqual({ gainDb, limitBoost });
  });
});
