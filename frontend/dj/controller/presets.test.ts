// Built-in presets and the choice by device name.
import { describe, expect, it } from "vitest";
import { GENERIC_PRESET, PRESETS, presetForDevice } from "./presets";

const COMMUNITY_IDS =
  "behringer-bcd2000 behringer-bcd3000 behringer-bcd3000-advanced behringer-cmd-micro denon-mc4000 dj-tech-i-mix-reload dj-tech-mix-101 evolution-x-session hercules-dj-console-4-mx hercules-dj-console-mac-edition hercules-dj-console-mk2 hercules-dj-console-mk4 hercules-dj-console-rmx-advanced hercules-dj-control-air hercules-dj-control-instinct hercules-dj-control-mp3-e2-mp3-le-glow hercules-dj-control-steel hercules-djcontrol-jogvision hercules-djcontrol-mix hercules-djcontrol-starlight ion-discover-dj-pro kontrol-dj-kdj500 korg-kaoss-dj m-audio-x-session-pro mixvibes-u-mix-control-2 numark-dj2go numark-mixstream-pro numark-mixtrack numark-mixtrack-pro-3 numark-mixtrack-pro-ii numark-mixtrack-pro pioneer-ddj-200 pioneer-ddj-sb pioneer-ddj-sx vestax-typhoon vestax-vci-100mkii vestax-vci-400".split(
    " ",
  );

describe("built-in presets", () => {
  it("lists the checked presets, the unshadowed community presets and generic last", () => {
    expect(PRESETS).toHaveLength(43);
    expect(PRESETS.slice(0, 5).map((p) => p.id)).toEqual([
      "ddj-400",
      "ddj-flx4",
      "inpulse-200",
      "inpulse-300",
      "inpulse-500",
    ]);
    expect(PRESETS.slice(5, 42).map((p) => p.id)).toEqual(COMMUNITY_IDS);
    expect(PRESETS.at(-1)).toBe(GENERIC_PRESET);
    expect(new Set(PRESETS.map((p) => p.id)).size).toBe(43);
  });

  it("derives community patterns from the model name", () => {
    const byId = (id: string) => PRESETS.find((p) => p.id === id)!;
    expect(byId("hercules-dj-control-instinct").match).toBe("DJ[\\s_-]*Control[\\s_-]*Instinct");
    expect(byId("numark-mixtrack-pro-3")).toMatchObject({
      name: "Numark Mixtrack (Pro) 3",
      match: "Mixtrack[\\s_-]*Pro[\\s_-]*3",
      community: true,
      jogTicks: 720,
      map: {},
    });
  });

  it("holds the checked maps", () => {
    const [ddj, flx, i200, i300, i500] = PRESETS;
    expect(Object.keys(ddj.map)).toHaveLength(2 * 31 + 5);
    expect(ddj.map["tempo:1"]).toEqual({ s: 177, n: 0, l: 32, i: 1 });
    expect(ddj.map["load:1"]).toEqual({ s: 150, n: 71 });
    expect(ddj.map["pad8:1"]).toEqual({ s: 153, n: 7 });
    expect(flx.map.headsetMix).toEqual({ s: 182, n: 12, l: 44 });
    expect(flx.map.headsetVolume).toBeUndefined();
    expect(i500.map).toEqual(i300.map);
    expect(Object.keys(i300.map).length - Object.keys(i200.map).length).toBe(2 * 7);
    expect(i200.map["pad5:0"]).toBeUndefined();
    expect(i500).toMatchObject({ padJumpLayer: 112, padRgb: true, padShiftNote: true, jogTicks: 248 });
  });

  it.each([
    ["DDJ-400", "ddj-400"],
    ["PIONEER DDJ-FLX4 MIDI 1", "ddj-flx4"],
    ["DJControl Inpulse 300 MIDI", "inpulse-300"],
    ["Numark MixTrack Pro II", "numark-mixtrack-pro-ii"],
    ["Mixtrack Pro", "numark-mixtrack-pro"],
    ["mixtrack", "numark-mixtrack"],
    ["Something Else", "generic"],
    ["", "generic"],
  ])("%j picks %s", (name, id) => {
    expect(presetForDevice(name).id).toBe(id);
  });
});
