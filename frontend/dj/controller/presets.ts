// Built-in controller presets and the choice of a preset by the MIDI input's
// name. All data here is our own: the checked presets carry full maps and
// pad layouts, the community presets a name, id and pattern with an empty
// map (controls are learned on them).
import type { PadMode } from "../padModes";

/** One MIDI control bound to one action. A stored {s: -1, n: -1} is a tombstone. */
export interface Binding {
  s: number;
  n: number;
  /** The controller number of the low 7 bits of a 14-bit control. */
  l?: number;
  r?: "twos" | "center";
  /** 1 inverts an absolute value. */
  i?: number;
}

export type { PadMode };

export interface Preset {
  id: string;
  name: string;
  /** Regular-expression source, tested case-insensitively; absent on the generic preset. */
  match?: string;
  jogTicks: number;
  community?: boolean;
  map: Record<string, Binding>;
  padStatus?: number[];
  padShiftStatus?: number[];
  padLayers?: Partial<Record<PadMode, number>>;
  padJumpLayer?: number;
  padShiftNote?: boolean;
  padColors?: Partial<Record<PadMode, [number, number]>>;
  padRgb?: boolean;
}

type Row = [action: string, deck0: Binding, deck1?: Binding];

const b = (s: number, n: number, extra: Partial<Binding> = {}): Binding => ({ s, n, ...extra });

/** Rows with one binding are mixer actions (no deck); rows with two bind ":0" and ":1". */
function mapOf(rows: Row[]): Record<string, Binding> {
  const map: Record<string, Binding> = {};
  for (const [action, a, other] of rows) {
    if (other) {
      map[action + ":0"] = a;
      map[action + ":1"] = other;
    } else map[action] = a;
  }
  return map;
}

/** Pad rows 1 … last on the two decks' note-on statuses, notes from 0. */
function padRows(s0: number, s1: number, last = 8): Row[] {
  const rows: Row[] = [];
  for (let i = 1; i <= last; i++) rows.push(["pad" + i, b(s0, i - 1), b(s1, i - 1)]);
  return rows;
}

const DDJ_DECK_ROWS: Row[] = [
  ["play", b(144, 11), b(145, 11)],
  ["cue", b(144, 12), b(145, 12)],
  ["sync", b(144, 88), b(145, 88)],
  ["quant", b(144, 104), b(145, 104)],
  ["headsetCue", b(144, 84), b(145, 84)],
  ["loop", b(144, 77), b(145, 77)],
  ["loopIn", b(144, 16), b(145, 16)],
  ["loopOut", b(144, 17), b(145, 17)],
  ["padCues", b(144, 27), b(145, 27)],
  ["padSample", b(144, 34), b(145, 34)],
  ["padLoop", b(144, 109), b(145, 109)],
  ["padFx", b(144, 30), b(145, 30)],
  ...padRows(151, 153),
  ["jogTouch", b(144, 54), b(145, 54)],
  ["jogTurn", b(176, 34, { r: "center" }), b(177, 34, { r: "center" })],
  ["jogBend", b(176, 33, { r: "center" }), b(177, 33, { r: "center" })],
  ["load", b(150, 70), b(150, 71)],
  ["tempo", b(176, 0, { l: 32, i: 1 }), b(177, 0, { l: 32, i: 1 })],
  ["volume", b(176, 19, { l: 51 }), b(177, 19, { l: 51 })],
  ["gain", b(176, 4, { l: 36 }), b(177, 4, { l: 36 })],
  ["eqHigh", b(176, 7, { l: 39 }), b(177, 7, { l: 39 })],
  ["eqMid", b(176, 11, { l: 43 }), b(177, 11, { l: 43 })],
  ["eqLow", b(176, 15, { l: 47 }), b(177, 15, { l: 47 })],
  ["filter", b(182, 23, { l: 55 }), b(182, 24, { l: 56 })],
  ["crossfader", b(182, 31, { l: 63 })],
];

const DDJ_BROWSER_ROWS: Row[] = [
  ["browse", b(182, 64, { r: "twos" })],
  ["browsePush", b(150, 65)],
  ["browseBack", b(150, 66)],
];

const DDJ_PADS = {
  padStatus: [151, 153],
  padShiftStatus: [152, 154],
  padLayers: { cues: 0, sample: 48, loop: 96, fx: 16 },
  padJumpLayer: 32,
};

/** The inpulse-300 map; `short` leaves out what the 200 lacks. */
function inpulseRows(short: boolean): Row[] {
  const rows: Row[] = [
    ["play", b(145, 7), b(146, 7)],
    ["cue", b(145, 6), b(146, 6)],
    ["sync", b(145, 5), b(146, 5)],
    ["vinyl", b(145, 3), b(146, 3)],
    ["quant", b(145, 2), b(146, 2)],
    ["slip", b(145, 1), b(146, 1)],
    ["headsetCue", b(145, 12), b(146, 12)],
    ["loopIn", b(145, 9), b(146, 9)],
    ["loopOut", b(145, 10), b(146, 10)],
    ["load", b(145, 13), b(146, 13)],
    ...padRows(150, 151, short ? 4 : 8),
    ["jogTouch", b(145, 8), b(146, 8)],
    ["jogTurn", b(177, 10, { r: "twos" }), b(178, 10, { r: "twos" })],
    ["jogBend", b(177, 9, { r: "twos" }), b(178, 9, { r: "twos" })],
    ["tempo", b(177, 8, { l: 40 }), b(178, 8, { l: 40 })],
    ["volume", b(177, 0, { l: 32 }), b(178, 0, { l: 32 })],
    ["gain", b(177, 5, { l: 37 }), b(178, 5, { l: 37 })],
    ["eqHigh", b(177, 4), b(178, 4)],
    ["eqMid", b(177, 3), b(178, 3)],
    ["eqLow", b(177, 2), b(178, 2)],
    ["filter", b(177, 1, { l: 33 }), b(178, 1, { l: 33 })],
    ["crossfader", b(176, 0)],
    ["master", b(176, 3, { l: 35 })],
    ["headsetVolume", b(176, 4, { l: 36 })],
    ["browse", b(176, 1, { r: "twos" })],
    ["browsePush", b(144, 0)],
    ["browseBack", b(147, 0)],
  ];
  const missing = short ? new Set(["eqMid", "quant", "slip"]) : new Set<string>();
  return rows.filter(([action]) => !missing.has(action));
}

const CHECKED: Preset[] = [
  {
    id: "ddj-400",
    name: "Pioneer DDJ-400",
    match: "DDJ-?400",
    jogTicks: 720,
    map: mapOf([...DDJ_DECK_ROWS, ["headsetVolume", b(182, 13, { l: 45 })], ...DDJ_BROWSER_ROWS]),
    ...DDJ_PADS,
  },
  {
    id: "ddj-flx4",
    name: "Pioneer DDJ-FLX4",
    match: "DDJ-?FLX4",
    jogTicks: 720,
    map: mapOf([...DDJ_DECK_ROWS, ["headsetMix", b(182, 12, { l: 44 })], ...DDJ_BROWSER_ROWS]),
    ...DDJ_PADS,
  },
  {
    id: "inpulse-200",
    name: "Hercules DJControl Inpulse 200",
    match: "Inpulse ?200",
    jogTicks: 248,
    map: mapOf(inpulseRows(true)),
    padStatus: [150, 151],
    padLayers: { cues: 0, loop: 16, sample: 48, fx: 32 },
    padShiftNote: true,
  },
  {
    id: "inpulse-300",
    name: "Hercules DJControl Inpulse 300",
    match: "Inpulse ?300",
    jogTicks: 248,
    map: mapOf(inpulseRows(false)),
    padStatus: [150, 151],
    padLayers: { cues: 0, loop: 16, sample: 48, fx: 80 },
    padShiftNote: true,
  },
  {
    id: "inpulse-500",
    name: "Hercules DJControl Inpulse 500",
    match: "Inpulse ?500",
    jogTicks: 248,
    map: mapOf(inpulseRows(false)),
    padStatus: [150, 151],
    padLayers: { cues: 0, loop: 16 },
    padJumpLayer: 112,
    padShiftNote: true,
    padRgb: true,
    padColors: { cues: [116, 76], loop: [28, 16], sample: [3, 2], fx: [66, 64] },
  },
];

/** Model names of the community table, in its order. */
const COMMUNITY_NAMES = [
  "Behringer BCD2000",
  "Behringer BCD3000",
  "Behringer BCD3000 Advanced",
  "Behringer CMD Micro",
  "Denon MC4000",
  "DJ-Tech i-Mix Reload",
  "DJ-Tech Mix-101",
  "Evolution X-Session",
  "Hercules DJ Console 4-Mx",
  "Hercules DJ Console Mac Edition",
  "Hercules DJ Console Mk2",
  "Hercules DJ Console Mk4",
  "Hercules DJ Console RMX Advanced",
  "Hercules DJ Control AIR",
  "Hercules DJ Control Instinct",
  "Hercules DJ Control MP3 e2/MP3 LE/Glow",
  "Hercules DJ Control Steel",
  "Hercules DJControl Inpulse 200",
  "Hercules DJControl Inpulse 300",
  "Hercules DJControl Jogvision",
  "Hercules DJControl Mix",
  "Hercules DJControl Starlight",
  "ION Discover DJ Pro",
  "Kontrol DJ KDJ500",
  "Korg Kaoss DJ",
  "M-Audio X-Session Pro",
  "Mixvibes U-Mix Control 2",
  "Numark DJ2Go",
  "Numark Mixstream Pro",
  "Numark MIXTRACK",
  "Numark Mixtrack (Pro) 3",
  "Numark MixTrack Pro II",
  "Numark MixTrack Pro",
  "Pioneer DDJ-200",
  "Pioneer DDJ-400",
  "Pioneer DDJ-FLX4",
  "Pioneer DDJ-SB",
  "Pioneer DDJ-SX",
  "Vestax Typhoon",
  "Vestax VCI-100MKII",
  "Vestax VCI-400",
];

/** A community preset from its model name: id and pattern follow from it. */
export function communityPreset(name: string): Preset {
  const model = name.slice(name.indexOf(" ") + 1).replace(/[()]/g, "");
  return {
    id: name.toLowerCase().replace(/[^a-z0-9]+/g, "-"),
    name,
    match: model.replace(/[\s-]+/g, "[\\s_-]*"),
    jogTicks: 720,
    community: true,
    map: {},
  };
}

const shadowed = (p: Preset) =>
  CHECKED.some((c) => c.id === p.id || (c.match && new RegExp(c.match, "i").test(p.name)));

export const GENERIC_PRESET: Preset = { id: "generic", name: "Generic MIDI", jogTicks: 720, map: {} };

export const PRESETS: readonly Preset[] = [
  ...CHECKED,
  ...COMMUNITY_NAMES.map(communityPreset).filter((p) => !shadowed(p)),
  GENERIC_PRESET,
];

const PATTERNS = new Map(PRESETS.filter((p) => p.match).map((p) => [p, new RegExp(p.match!, "i")]));

/** The preset whose pattern fits the device name, the longest pattern first; else the generic one. */
export function presetForDevice(name: string): Preset {
  let best: Preset | undefined;
  for (const [preset, pattern] of PATTERNS) {
    if (!pattern.test(name)) continue;
    if (!best || preset.match!.length > best.match!.length) best = preset;
  }
  return best ?? GENERIC_PRESET;
}

export function presetById(id: string): Preset | undefined {
  return PRESETS.find((p) => p.id === id);
}
