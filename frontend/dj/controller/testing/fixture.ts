// A small console for the controller: decks and an engine that record the
// operations they are asked for, a fake MIDI access and its ports.
import type { Binding, Preset } from "../presets";
import type { ControlDeck, ControlEngine, ControllerHost, DeckView, EngineView, SampleSlotView } from "../surface";
import { Changes } from "../../../core/store";
import type { MidiAccessLike, MidiInputPort, MidiNavigator, MidiOutputPort } from "../surface";

export type Call = [string, ...unknown[]];

export function deckState(patch: Partial<DeckView> = {}): DeckView {
  return {
    status: "ready",
    playing: false,
    synced: false,
    pfl: false,
    loop: null,
    loopIn: null,
    vinyl: true,
    slip: false,
    quant: false,
    keyLock: true,
    sampleBeat: false,
    fxBeat: false,
    padMode: "cues",
    effect: null,
    effectX: 0.3,
    tempoRange: 8,
    ...patch,
  };
}

const DECK_METHODS = [
  "jump",
  "bend",
  "scrubStart",
  "scrubMove",
  "scrubEnd",
  "hotCue",
  "tap",
  "untap",
  "stepBpm",
  "shiftGrid",
  "setVinyl",
  "setSlip",
  "setQuant",
  "setKeyLock",
  "setSampleBeat",
  "setFxBeat",
  "setLoopIn",
  "setLoopOut",
  "autoCues",
  "toggle",
  "cuePress",
  "setTempoRange",
  "toggleLoop",
  "resizeLoop",
  "setTempo",
  "setVolume",
  "setGain",
  "setEq",
  "setFilter",
  "setEffectPad",
] as const;

export function makeConsole() {
  const calls: Call[] = [];
  const slots: SampleSlotView[] = Array.from({ length: 8 }, () => ({ name: "s", playing: false, armed: false }));
  const samples = Object.assign(new Changes(), { slots, loaded: () => true });
  const decks = [0, 1].map((index) => {
    const emitter = new Changes();
    const deck = {
      index,
      state: deckState(),
      samples,
      subscribe: (l: () => void) => emitter.subscribe(l),
      emit: () => emitter.emit(),
      position: () => 10,
      cueBlinks: () => false,
      setPadMode(mode: string) {
        calls.push(["setPadMode", index, mode]);
        deck.state = { ...deck.state, padMode: mode };
        emitter.emit();
      },
    } as unknown as ControlDeck & { state: DeckView; emit(): void };
    for (const m of DECK_METHODS)
      (deck as unknown as Record<string, unknown>)[m] = (...args: unknown[]) => calls.push([m, index, ...args]);
    return deck;
  });
  const engineEmitter = new Changes();
  const engine = {
    decks,
    state: {
      masterDeck: 0,
      crossfader: 0,
      auto: { enabled: false },
      settings: { crossfaderCurve: "smooth" },
    } as EngineView,
    subscribe: (l: () => void) => engineEmitter.subscribe(l),
    emit: () => engineEmitter.emit(),
  } as unknown as ControlEngine & { state: EngineView; emit(): void };
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push([
        name,
        ...args.map((a) => (a && typeof a === "object" && "index" in a ? (a as ControlDeck).index : a)),
      ]);
  for (const m of [
    "sync",
    "setMaster",
    "toggleCue",
    "glideCrossfader",
    "setAutoMix",
    "mixNow",
    "setVolume",
    "setHeadsetVolume",
    "setHeadsetMix",
  ])
    (engine as unknown as Record<string, unknown>)["" + m] = record("engine." + m);
  (engine as unknown as Record<string, unknown>).setCrossfader = (x: number) => {
    calls.push(["engine.setCrossfader", x]);
    engine.state = { ...engine.state, crossfader: x };
  };
  (engine as unknown as Record<string, unknown>).applySettings = (s: EngineView["settings"]) => {
    calls.push(["engine.applySettings", s.crossfaderCurve]);
    engine.state = { ...engine.state, settings: s };
  };
  const lit = new Set<string>();
  const host: ControllerHost = {
    engine,
    pressPad: record("pressPad"),
    clearPad: record("clearPad"),
    padLit: (deck, i) => lit.has(deck.index + ":" + i),
    hotCueColors: ["#ff4d5e", "#ffb020", "#f5e642", "#d1fe17", "#2fd6c8", "#4fa8ff", "#b36bff", "#ff6bd0"],
    sampleColors: ["#ffa6ae", "#ffd38a", "#fff59a", "#98efb5", "#93ebe3", "#a6d3ff", "#d9b5ff", "#ffb5e8"],
    stepTempoRange: (range, dir) => Math.max(8, Math.min(32, dir > 0 ? range * 2 : range / 2)),
    saveDjSettings: record("saveDjSettings"),
    noteInput: () => calls.push(["noteInput"]),
    view: { toggleLibrary: () => calls.push(["toggleLibrary"]) },
  };
  const library = {
    move: record("library.move"),
    load: record("library.load"),
    push: record("library.push"),
    back: record("library.back"),
  };
  /** The calls since the last take, without the activity marks. */
  const take = () => calls.splice(0).filter((c) => c[0] !== "noteInput");
  return { host, decks, engine, library, lit, slots, calls, take };
}

export interface FakeInput extends MidiInputPort {
  routes: [Record<string, Binding>, Preset][];
  fire(...bytes: number[]): void;
}

export function fakeInput(id: string, name: string): FakeInput {
  const input: FakeInput = {
    id,
    name,
    onmidimessage: null,
    routes: [],
    route(map, preset) {
      input.routes.push([map, preset]);
    },
    fire(...bytes) {
      input.onmidimessage?.({ data: Uint8Array.from(bytes) });
    },
  };
  return input;
}

export function fakeOutput(id: string, name: string): MidiOutputPort & { sent: number[][] } {
  const out = { id, name, sent: [] as number[][], send: (b: number[]) => out.sent.push([...b]) };
  return out;
}

export function fakeAccess(
  inputs: FakeInput[],
  outputs: MidiOutputPort[],
): MidiAccessLike & { inputs: Map<string, FakeInput>; outputs: Map<string, MidiOutputPort> } {
  return {
    inputs: new Map(inputs.map((p) => [p.id, p])),
    outputs: new Map(outputs.map((p) => [p.id, p])),
    onstatechange: null,
  };
}

export function fakeNavigator(access: MidiAccessLike | null, permission = "prompt"): MidiNavigator & { asked: number } {
  const nav = {
    asked: 0,
    requestMIDIAccess: () => {
      nav.asked++;
      return access ? Promise.resolve(access) : Promise.reject(new Error("refused"));
    },
    permissions: { query: () => Promise.resolve({ state: permission }) },
  };
  return nav;
}
