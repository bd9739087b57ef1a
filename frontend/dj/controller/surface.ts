// What the controller mapping needs of the DJ model, the pad model, the
// console and the page's MIDI access: the narrow surface it is written
// against. The console passes the real engine, pad functions and frame
// hooks; tests pass small fakes. Everything here runs on the page's event
// loop.
import type { PadMode } from "../padModes";
import type { Binding, Preset } from "./presets";

export interface DeckView {
  status: string;
  playing: boolean;
  synced: boolean;
  pfl: boolean;
  loop: unknown;
  loopIn: number | null;
  vinyl: boolean;
  slip: boolean;
  quant: boolean;
  keyLock: boolean;
  sampleBeat: boolean;
  fxBeat: boolean;
  padMode: string;
  effect: string | null;
  effectX: number;
  tempoRange: number;
}

export interface SampleSlotView {
  name: string | null;
  playing: boolean;
  armed: boolean;
}

export interface SampleBankView {
  readonly slots: readonly SampleSlotView[];
  subscribe(listener: () => void): () => void;
  loaded(slot: number): boolean;
}

export interface ControlDeck {
  readonly index: number;
  readonly state: DeckView;
  readonly samples: SampleBankView;
  subscribe(listener: () => void): () => void;
  position(): number;
  cueBlinks(): boolean;
  jump(beats: number): void;
  bend(offset: number): void;
  scrubStart(seconds: number): void;
  scrubMove(seconds: number): void;
  scrubEnd(): void;
  setPadMode(mode: PadMode): void;
  hotCue(i: number): void;
  tap(): void;
  untap(): void;
  stepBpm(delta: number): void;
  shiftGrid(ms: number): void;
  setVinyl(on: boolean): void;
  setSlip(on: boolean): void;
  setQuant(on: boolean): void;
  setKeyLock(on: boolean): void;
  setSampleBeat(on: boolean): void;
  setFxBeat(on: boolean): void;
  setLoopIn(): void;
  setLoopOut(): void;
  autoCues(): void;
  toggle(): void;
  cuePress(): void;
  setTempoRange(percent: number): void;
  toggleLoop(): void;
  resizeLoop(factor: number): void;
  setTempo(percent: number): void;
  setVolume(value: number): void;
  setGain(db: number): void;
  setEq(band: "high" | "mid" | "low", value: number): void;
  setFilter(value: number): void;
  setEffectPad(x: number, y: number): void;
}

export interface EngineView {
  masterDeck: number;
  crossfader: number;
  auto: { enabled: boolean };
  settings: { crossfaderCurve: string };
}

export interface ControlEngine {
  readonly decks: readonly ControlDeck[];
  readonly state: EngineView;
  subscribe(listener: () => void): () => void;
  sync(deck: ControlDeck): void;
  setMaster(index: number): void;
  toggleCue(deck: ControlDeck): void;
  setCrossfader(x: number): void;
  glideCrossfader(target: number): void;
  applySettings(settings: EngineView["settings"]): void;
  setAutoMix(on: boolean): void;
  mixNow(): void;
  setVolume(value: number): void;
  setHeadsetVolume(value: number): void;
  setHeadsetMix(value: number): void;
}

/** The console's track browser while it is shown. */
export interface LibraryControl {
  move(step: number): void;
  load(deck: number): void;
  push(): void;
  back(): void;
}

/** The pad model, the tempo and settings rules and the console hooks. */
export interface ControllerHost {
  engine: ControlEngine;
  pressPad(deck: ControlDeck, i: number): void;
  clearPad(deck: ControlDeck, i: number): void;
  padLit(deck: ControlDeck, i: number): boolean;
  hotCueColors: readonly string[];
  sampleColors: readonly string[];
  stepTempoRange(range: number, direction: number): number;
  saveDjSettings(settings: EngineView["settings"]): void;
  noteInput(): void;
  view: { toggleLibrary: (() => void) | null };
}

// ---- the page's MIDI access

export interface MidiInputPort {
  id: string;
  name?: string | null;
  onmidimessage: ((event: { data: Uint8Array }) => void) | null;
  /** Desktop extension: hands the desk's part of the mapping to the native side. */
  route?(map: Record<string, Binding>, preset: Preset): void;
}

export interface MidiOutputPort {
  id: string;
  name?: string | null;
  send(bytes: number[]): void;
}

export interface MidiAccessLike {
  inputs: ReadonlyMap<string, MidiInputPort>;
  outputs: ReadonlyMap<string, MidiOutputPort>;
  onstatechange: ((event?: unknown) => void) | null;
}

/** What the controller needs of the page's navigator (the real one by default). */
export interface MidiNavigator {
  requestMIDIAccess?: (options: { sysex: boolean }) => Promise<MidiAccessLike>;
  permissions?: { query(descriptor: { name: string }): Promise<{ state: string }> };
}
