// The learnable controller actions and what each one does: the table shown
// in the settings, the two dispatchers shared by MIDI and the keyboard, and
// the small decoding rules of controls (encoders, centred knobs, pad
// colours, binding texts).
import type { Binding, PadMode } from "./presets";
import { PAD_MODES } from "../pads";
import { type ControlDeck, type ControllerHost, type LibraryControl } from "./surface";

export type ActionKind = "button" | "hold" | "relative" | "absolute";
export type Group = "Deck A" | "Deck B" | "Mixer";

export interface Action {
  key: string;
  label: string;
  kind: ActionKind;
  deck: number | null;
  group: Group;
}

const pads = Array.from({ length: 8 }, (_, i): [string, string, ActionKind] => [
  "pad" + (i + 1),
  "Pad " + (i + 1),
  "button",
]);

const DECK_ACTIONS: [string, string, ActionKind][] = [
  ["play", "Play / Pause", "button"],
  ["cue", "Cue", "button"],
  ["sync", "Sync", "button"],
  ["keyLock", "Key lock", "button"],
  ...pads,
  ["padCues", "Pads: Hot cue", "button"],
  ["padLoop", "Pads: Loop", "button"],
  ["padSample", "Pads: Sample", "button"],
  ["padFx", "Pads: FX", "button"],
  ["padNext", "Pads: next tab", "button"],
  ["master", "Master deck", "button"],
  ["loop", "Loop on/off", "button"],
  ["loopHalf", "Loop ÷2", "button"],
  ["loopDouble", "Loop ×2", "button"],
  ["rangeDown", "Tempo range −", "button"],
  ["rangeUp", "Tempo range +", "button"],
  ["jumpBack", "Jump back 4", "button"],
  ["jumpForward", "Jump forward 4", "button"],
  ["load", "Load selected track", "button"],
  ["headsetCue", "Headset cue", "button"],
  ["tempo", "Tempo", "absolute"],
  ["volume", "Volume", "absolute"],
  ["gain", "Gain", "absolute"],
  ["eqHigh", "EQ High", "absolute"],
  ["eqMid", "EQ Mid", "absolute"],
  ["eqLow", "EQ Bass", "absolute"],
  ["filter", "Filter", "absolute"],
  ["fxColor", "FX color", "absolute"],
  ["tap", "Tap tempo", "button"],
  ["tapOff", "Tap off (analysed BPM)", "button"],
  ["bpmDown", "BPM −", "button"],
  ["bpmUp", "BPM +", "button"],
  ["gridLeft", "Beat grid ◀", "button"],
  ["gridRight", "Beat grid ▶", "button"],
  ["vinyl", "Vinyl", "button"],
  ["slip", "Slip", "button"],
  ["quant", "Quantize", "button"],
  ["loopIn", "Loop in", "button"],
  ["loopOut", "Loop out", "button"],
  ["autoCues", "Perfect hot cues", "button"],
  ["sampleBeat", "Sample beat sync", "button"],
  ["fxBeat", "FX beat sync", "button"],
  ["jogTouch", "Jog touch", "hold"],
  ["jogTurn", "Jog platter", "relative"],
  ["jogBend", "Jog rim (nudge)", "relative"],
];

const MIXER_ACTIONS: [string, string, ActionKind][] = [
  ["crossfader", "Crossfader", "absolute"],
  ["crossfaderLeft", "Crossfader left", "button"],
  ["crossfaderRight", "Crossfader right", "button"],
  ["crossfadeA", "Crossfade to A", "button"],
  ["crossfadeB", "Crossfade to B", "button"],
  ["curveSwitch", "Crossfader curve switch", "absolute"],
  ["curveCut", "Crossfader curve: Cut", "button"],
  ["curveLinear", "Crossfader curve: Linear", "button"],
  ["curveSmooth", "Crossfader curve: Smooth", "button"],
  ["master", "Master volume", "absolute"],
  ["headsetVolume", "Headset volume", "absolute"],
  ["headsetMix", "Cue / Mix", "absolute"],
  ["autoMix", "AutoMix", "button"],
  ["mixNow", "Mix now", "button"],
  ["browse", "Browse", "relative"],
  ["browsePush", "Browse push (open / load)", "button"],
  ["browseBack", "Browse back", "button"],
  ["libraryFull", "Assistant: library full screen", "button"],
];

export const GROUPS: readonly Group[] = ["Deck A", "Deck B", "Mixer"];

export const ACTIONS: readonly Action[] = [
  ...[0, 1].flatMap((deck) =>
    DECK_ACTIONS.map(([name, label, kind]) => ({ key: name + ":" + deck, label, kind, deck, group: GROUPS[deck] })),
  ),
  ...MIXER_ACTIONS.map(([key, label, kind]) => ({ key, label, kind, deck: null, group: "Mixer" as const })),
];

export const ACTION_BY_KEY: ReadonlyMap<string, Action> = new Map(ACTIONS.map((a) => [a.key, a]));

/** Key name (the lower-cased key value) → action key. */
export const DEFAULT_KEYBOARD: Readonly<Record<string, string>> = {
  q: "play:0",
  p: "play:1",
  w: "cue:0",
  o: "cue:1",
  "1": "pad1:0",
  "2": "pad2:0",
  "3": "pad3:0",
  "4": "pad4:0",
  "7": "pad1:1",
  "8": "pad2:1",
  "9": "pad3:1",
  "0": "pad4:1",
  arrowleft: "crossfaderLeft",
  arrowright: "crossfaderRight",
  " ": "libraryFull",
};

export const JUMP_BEATS = 4;
export const SECONDS_PER_TURN = 1.8;
export const BEND_PER_TICK = 0.004;
export const BEND_RELEASE_MS = 90;
export const CENTER_DEAD_ZONE = 0.012;
const CROSSFADER_STEP = 0.05;

/** Only button actions take keys. */
export const isKeyAction = (key: string) => ACTION_BY_KEY.get(key)?.kind === "button";

/** The action's name and deck: "play:1" → ["play", 1], "crossfader" → ["crossfader", null]. */
export function splitKey(key: string): [string, number | null] {
  const at = key.lastIndexOf(":");
  if (at < 0) return [key, null];
  return [key.slice(0, at), Number(key.slice(at + 1))];
}

/** The step of an encoder value: "center" (and "auto" near 64) counts from 64, else two's complement. */
export function relativeDelta(v: number, encoding: "twos" | "center" | "auto"): number {
  if (encoding === "center" || (encoding === "auto" && v >= 44 && v <= 84)) return v - 64;
  return v >= 64 ? v - 128 : v;
}

/** A 0..1 position as −1..1 with a dead zone around the middle. */
export function centered(g: number): number {
  return Math.abs(g - 0.5) < CENTER_DEAD_ZONE ? 0 : 2 * g - 1;
}

/** The pad velocity of a colour "#rrggbb" on pads with a 2-3-2 bit colour palette. */
export function padVelocity(colour: string, dim = false): number {
  const f = dim ? 0.45 : 1;
  const c = (at: number) => parseInt(colour.slice(at, at + 2), 16) / 255;
  const red = Math.round(c(1) * 3 * f);
  const green = Math.round(c(3) * 7 * f);
  const blue = Math.round(c(5) * 3 * f);
  return Math.max(1, red * 32 + green * 4 + blue);
}

const hex = (v: number) => v.toString(16).toUpperCase().padStart(2, "0");

/** "90 0B", or "—" without a binding. */
export function describeBinding(binding: Binding | undefined | null): string {
  return binding ? hex(binding.s) + " " + hex(binding.n) : "—";
}

const byte = (v: unknown, min = 0) => Number.isInteger(v) && (v as number) >= min && (v as number) <= 255;

/** A binding a file or the store may bring: a note-on or control status, numbers 0-255. */
export function validBinding(value: unknown): value is Binding {
  if (!value || typeof value !== "object") return false;
  const b = value as Record<string, unknown>;
  return (
    byte(b.s, 128) &&
    byte(b.n) &&
    (b.l === undefined || byte(b.l)) &&
    (b.r === undefined || b.r === "center" || b.r === "twos") &&
    (b.i === undefined || b.i === 1)
  );
}

export const isTombstone = (value: unknown) =>
  !!value && typeof value === "object" && (value as Binding).s === -1 && (value as Binding).n === -1;

/** Sets the crossfader curve unless it is set already, and keeps it in the DJ settings. */
export function setCurve(host: ControllerHost, curve: string): void {
  const settings = host.engine.state.settings;
  if (settings.crossfaderCurve === curve) return;
  const next = { ...settings, crossfaderCurve: curve };
  host.engine.applySettings(next);
  host.saveDjSettings(next);
}

const SWITCHES = {
  vinyl: "setVinyl",
  slip: "setSlip",
  quant: "setQuant",
  keyLock: "setKeyLock",
  sampleBeat: "setSampleBeat",
  fxBeat: "setFxBeat",
} as const;

const MODE_OF: Record<string, PadMode> = { padCues: "cues", padLoop: "loop", padSample: "sample", padFx: "fx" };

/** The pad bank a pad-mode button selects, if it is one. */
export const padModeOf = (name: string): PadMode | undefined => MODE_OF[name];

function runDeckButton(host: ControllerHost, library: LibraryControl | null, deck: ControlDeck, name: string): void {
  const engine = host.engine;
  const pad = /^pad([1-8])$/.exec(name);
  if (pad) return host.pressPad(deck, Number(pad[1]) - 1);
  const hot = /^hotcue([1-8])$/.exec(name);
  if (hot) return deck.hotCue(Number(hot[1]) - 1);
  const mode = MODE_OF[name];
  if (mode) return deck.setPadMode(mode);
  if (name in SWITCHES) {
    const field = name as keyof typeof SWITCHES;
    return deck[SWITCHES[field]](!deck.state[field]);
  }
  switch (name) {
    case "padNext":
      return deck.setPadMode(PAD_MODES[(PAD_MODES.indexOf(deck.state.padMode as PadMode) + 1) % PAD_MODES.length]);
    case "tap":
      return deck.tap();
    case "tapOff":
      return deck.untap();
    case "bpmDown":
      return deck.stepBpm(-0.1);
    case "bpmUp":
      return deck.stepBpm(0.1);
    case "gridLeft":
      return deck.shiftGrid(-10);
    case "gridRight":
      return deck.shiftGrid(10);
    case "loopIn":
      return deck.setLoopIn();
    case "loopOut":
      return deck.setLoopOut();
    case "autoCues":
      return deck.autoCues();
    case "play":
      return deck.toggle();
    case "cue":
      return deck.cuePress();
    case "sync":
      return engine.sync(deck);
    case "master":
      return engine.setMaster(deck.index);
    case "rangeDown":
    case "rangeUp":
      return deck.setTempoRange(host.stepTempoRange(deck.state.tempoRange, name === "rangeUp" ? 1 : -1));
    case "loop":
      return deck.toggleLoop();
    case "loopHalf":
      return deck.resizeLoop(0.5);
    case "loopDouble":
      return deck.resizeLoop(2);
    case "jumpBack":
      return deck.jump(-JUMP_BEATS);
    case "jumpForward":
      return deck.jump(JUMP_BEATS);
    case "load":
      return library?.load(deck.index);
    case "headsetCue":
      return engine.toggleCue(deck);
  }
}

/** Performs a button action (a press). */
export function runButton(host: ControllerHost, library: LibraryControl | null, key: string): void {
  const [name, index] = splitKey(key);
  const engine = host.engine;
  if (index !== null) {
    const deck = engine.decks[index];
    if (deck) runDeckButton(host, library, deck, name);
    return;
  }
  switch (name) {
    case "crossfaderLeft":
    case "crossfaderRight": {
      const step = name === "crossfaderLeft" ? -CROSSFADER_STEP : CROSSFADER_STEP;
      return engine.setCrossfader(Math.max(-1, Math.min(1, engine.state.crossfader + step)));
    }
    case "crossfadeA":
      return engine.glideCrossfader(-1);
    case "crossfadeB":
      return engine.glideCrossfader(1);
    case "curveCut":
      return setCurve(host, "cut");
    case "curveLinear":
      return setCurve(host, "linear");
    case "curveSmooth":
      return setCurve(host, "smooth");
    case "autoMix":
      return engine.setAutoMix(!engine.state.auto.enabled);
    case "mixNow":
      return engine.mixNow();
    case "browsePush":
      return library?.push();
    case "browseBack":
      return library?.back();
    case "libraryFull":
      return host.view.toggleLibrary?.();
  }
}

/** Performs an absolute control at position g (0..1). */
export function runAbsolute(host: ControllerHost, key: string, g: number): void {
  const [name, index] = splitKey(key);
  const engine = host.engine;
  if (index !== null) {
    const deck = engine.decks[index];
    if (!deck) return;
    switch (name) {
      case "tempo":
        return deck.setTempo(centered(g) * deck.state.tempoRange);
      case "volume":
        return deck.setVolume(g);
      case "gain":
        return deck.setGain(centered(g) * 12);
      case "eqHigh":
        return deck.setEq("high", centered(g));
      case "eqMid":
        return deck.setEq("mid", centered(g));
      case "eqLow":
        return deck.setEq("low", centered(g));
      case "filter":
        return deck.setFilter(centered(g));
      case "fxColor":
        return deck.setEffectPad(deck.state.effectX, g);
    }
    return;
  }
  switch (name) {
    case "crossfader":
      return engine.setCrossfader(centered(g));
    case "curveSwitch":
      return setCurve(host, g < 1 / 3 ? "cut" : g > 2 / 3 ? "smooth" : "linear");
    case "master":
      return engine.setVolume(g);
    case "headsetVolume":
      return engine.setHeadsetVolume(g);
    case "headsetMix":
      return engine.setHeadsetMix(g);
  }
}
