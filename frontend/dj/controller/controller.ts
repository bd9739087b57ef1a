// DjController: the console's MIDI controller and keyboard. It chooses the
// input and its preset, keeps learned overrides and the keyboard map in local
// storage, turns each MIDI message into deck and mixer actions, drives the
// controller's lamps and pads, and hands the time-critical controls to the
// native desk through the input's `route`.
//
// Runs on the page's event loop only: MIDI messages, timers (blink, nudge
// release) and user events interleave but never run at once. The native desk
// has already acted on routed controls when a message reaches this class;
// the engine messages produced here carry the message's number (the desktop
// MIDI access sets it around each handler), so the desk drops those echoes.
import {
  ACTION_BY_KEY,
  BEND_PER_TICK,
  BEND_RELEASE_MS,
  DEFAULT_KEYBOARD,
  SECONDS_PER_TURN,
  isKeyAction,
  padModeOf,
  padVelocity,
  relativeDelta,
  runAbsolute,
  runButton,
  splitKey,
} from "./actions";
import { GENERIC_PRESET, presetById, presetForDevice, type Binding, type PadMode, type Preset } from "./presets";
import {
  TOMBSTONE,
  cleanBinding,
  keptBindings,
  keptKeyboard,
  readStore,
  writeStore,
  type StoredMapping,
} from "./store";
import { PAD_MODES } from "../pads";
import { type ControllerHost, type LibraryControl } from "./surface";
import { Changes } from "../../core/store";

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

export type ControllerStatus = "off" | "asking" | "on" | "denied";

export interface ControllerState {
  supported: boolean;
  status: ControllerStatus;
  devices: { id: string; name: string }[];
  deviceId: string | null;
  presetId: string;
  map: Record<string, Binding>;
  keyboard: Record<string, string>;
  learning: { key: string; source: "midi" | "keyboard" } | null;
}

export interface MappingFile {
  app: "morvink-dj-mapping";
  version: 1;
  presetId: string;
  map: Record<string, Binding>;
  keyboard: Record<string, string>;
}

/** What the controller needs of the page's navigator (the real one by default). */
export interface MidiNavigator {
  requestMIDIAccess?: (options: { sysex: boolean }) => Promise<MidiAccessLike>;
  permissions?: { query(descriptor: { name: string }): Promise<{ state: string }> };
}

export const BLINK_MS = 300;
const PAD_JUMPS = [-32, -16, -4, -1, 1, 4, 16, 32];
const LAMPS = [
  "play",
  "cue",
  "sync",
  "headsetCue",
  "loop",
  "vinyl",
  "slip",
  "quant",
  "keyLock",
  "sampleBeat",
  "fxBeat",
  "master",
  "loopIn",
  "padCues",
  "padLoop",
  "padSample",
  "padFx",
];
const SWITCH_LAMPS = new Set(["vinyl", "slip", "quant", "keyLock", "sampleBeat", "fxBeat"]);

interface IndexEntry {
  key: string;
  binding: Binding;
  low: boolean;
}

const code = (s: number, n: number) => s * 256 + n;
const isNoteOn = (b: Binding) => (b.s & 240) === 144;

/** The effective map of a preset: its own map overlaid with the stored overrides, tombstones dropped. */
export function mapFor(presetId: string, stored: StoredMapping): Record<string, Binding> {
  const preset = presetById(presetId) ?? GENERIC_PRESET;
  const merged = { ...preset.map, ...(stored.overrides[presetId] ?? {}) };
  for (const [key, b] of Object.entries(merged)) if (b.s < 0) delete merged[key];
  return merged;
}

export class DjController {
  library: LibraryControl | null = null;
  private current: ControllerState;
  private readonly changes = new Changes();
  private readonly stored: StoredMapping;
  private index = new Map<number, IndexEntry>();
  private readonly high = new Map<number, number>();
  private readonly touched = new Set<number>();
  private readonly nudgeTimers: (ReturnType<typeof setTimeout> | null)[] = [null, null];
  private readonly lamps = new Map<string, number>();
  private blink = false;
  private readonly hardwareMode: (PadMode | null)[] = [null, null];
  private access: MidiAccessLike | null = null;
  private input: MidiInputPort | null = null;
  private output: MidiOutputPort | null = null;
  private readonly offs: (() => void)[] = [];
  private readonly blinkTimer: ReturnType<typeof setInterval>;
  private disposed = false;

  constructor(
    private readonly host: ControllerHost,
    private readonly nav: MidiNavigator = navigator as unknown as MidiNavigator,
  ) {
    this.stored = readStore();
    const presetId = this.stored.presetId ?? GENERIC_PRESET.id;
    this.current = {
      supported: typeof nav.requestMIDIAccess === "function",
      status: "off",
      devices: [],
      deviceId: null,
      presetId,
      map: mapFor(presetId, this.stored),
      keyboard: this.stored.keyboard ?? { ...DEFAULT_KEYBOARD },
      learning: null,
    };
    this.rebuildIndex();
    void this.reconnect();
    const engine = host.engine;
    engine.decks.forEach((deck, i) => {
      this.offs.push(deck.subscribe(() => this.paintLights(i)));
      this.offs.push(deck.samples.subscribe(() => this.paintLights(i)));
    });
    this.offs.push(engine.subscribe(() => this.paintBoth()));
    this.blinkTimer = setInterval(() => {
      this.blink = !this.blink;
      this.paintBoth();
    }, BLINK_MS);
  }

  get state(): ControllerState {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    return this.changes.subscribe(listener);
  }

  private get preset(): Preset {
    return presetById(this.current.presetId) ?? GENERIC_PRESET;
  }

  private setState(patch: Partial<ControllerState>): void {
    this.current = { ...this.current, ...patch };
    if (patch.map) this.rebuildIndex();
    this.announce();
  }

  /** Routes the desk and tells the subscribers. */
  private announce(): void {
    const learningMidi = this.current.learning?.source === "midi";
    this.input?.route?.(learningMidi ? {} : this.current.map, this.preset);
    this.changes.emit();
  }

  private save(): void {
    writeStore(this.stored);
  }

  private rebuildIndex(): void {
    const index = new Map<number, IndexEntry>();
    for (const [key, binding] of Object.entries(this.current.map)) {
      index.set(code(binding.s, binding.n), { key, binding, low: false });
      if (binding.l !== undefined) index.set(code(binding.s, binding.l), { key, binding, low: true });
    }
    this.index = index;
  }

  // --- devices ---

  private async reconnect(): Promise<void> {
    if (!this.current.supported || !this.stored.deviceName) return;
    try {
      const answer = await this.nav.permissions?.query({ name: "midi" });
      if (answer?.state === "granted" && !this.disposed) await this.connect();
    } catch {
      // Without an answer the user connects by hand.
    }
  }

  async connect(): Promise<void> {
    if (!this.current.supported || this.disposed) return;
    this.setState({ status: "asking" });
    let access: MidiAccessLike;
    try {
      access = await this.nav.requestMIDIAccess!({ sysex: false });
    } catch {
      if (!this.disposed) this.setState({ status: "denied" });
      return;
    }
    if (this.disposed) return;
    this.access = access;
    access.onstatechange = () => this.refreshDevices();
    this.setState({ status: "on" });
    this.refreshDevices();
  }

  private refreshDevices(): void {
    const access = this.access;
    if (!access || this.disposed) return;
    const devices = [...access.inputs.values()].map((p) => ({ id: p.id, name: p.name || p.id }));
    const selected = this.current.deviceId;
    if (selected !== null && access.inputs.has(selected)) {
      const output = this.outputFor(this.input);
      if (output !== this.output) {
        this.output = output;
        this.lamps.clear();
      }
      this.setState({ devices });
      this.paintBoth();
      return;
    }
    this.current = { ...this.current, devices };
    const wanted = devices.find((d) => d.name === this.stored.deviceName) ?? devices[0];
    this.selectDevice(wanted ? wanted.id : null);
  }

  /** The first output named like the input: the same device's lamps. */
  private outputFor(input: MidiInputPort | null): MidiOutputPort | null {
    if (!input || !this.access) return null;
    return [...this.access.outputs.values()].find((o) => o.name === input.name) ?? null;
  }

  selectDevice(id: string | null): void {
    if (this.input) this.input.onmidimessage = null;
    this.input = null;
    this.output = null;
    const input = id === null ? undefined : this.access?.inputs.get(id);
    if (!input) {
      this.setState({ deviceId: null });
      return;
    }
    this.input = input;
    input.onmidimessage = (event) => this.handleMessage(event.data);
    const name = input.name || input.id;
    this.output = this.outputFor(input);
    this.stored.deviceName = name;
    const chosen = this.stored.devicePresets[name];
    const preset = chosen && presetById(chosen) ? chosen : presetForDevice(name).id;
    this.stored.presetId = preset;
    this.save();
    this.lamps.clear();
    this.setState({ deviceId: input.id, presetId: preset, map: mapFor(preset, this.stored) });
    this.paintBoth();
  }

  selectPreset(presetId: string): void {
    if (!presetById(presetId)) return;
    this.stored.presetId = presetId;
    if (this.input) this.stored.devicePresets[this.input.name || this.input.id] = presetId;
    this.save();
    this.setState({ presetId, map: mapFor(presetId, this.stored) });
  }

  // --- learning and overrides ---

  learn(key: string, source: "midi" | "keyboard"): void {
    const learning = this.current.learning;
    if (learning && learning.key === key && learning.source === source) return this.cancelLearn();
    if (!ACTION_BY_KEY.has(key) || (source === "keyboard" && !isKeyAction(key))) return;
    this.setState({ learning: { key, source } });
  }

  cancelLearn(): void {
    this.setState({ learning: null });
  }

  setBinding(key: string, binding: Binding | null): void {
    const presetId = this.current.presetId;
    const overrides = { ...(this.stored.overrides[presetId] ?? {}) };
    const map = { ...this.current.map };
    if (binding) {
      const fresh = cleanBinding(binding);
      for (const [other, b] of Object.entries(map)) {
        if (other === key || b.s !== fresh.s || (b.n !== fresh.n && b.l !== fresh.n)) continue;
        delete map[other];
        overrides[other] = { ...TOMBSTONE };
      }
      map[key] = fresh;
      overrides[key] = fresh;
    } else {
      delete map[key];
      overrides[key] = { ...TOMBSTONE };
    }
    this.stored.overrides = { ...this.stored.overrides, [presetId]: overrides };
    this.save();
    this.setState({ map, learning: null });
    this.paintBoth();
  }

  clearBinding(key: string): void {
    this.setBinding(key, null);
  }

  resetMap(): void {
    const presetId = this.current.presetId;
    const { [presetId]: _dropped, ...rest } = this.stored.overrides;
    this.stored.overrides = rest;
    this.save();
    this.setState({ map: mapFor(presetId, this.stored) });
    this.paintBoth();
  }

  // --- mapping files ---

  exportFile(): MappingFile {
    const { presetId, map, keyboard } = this.current;
    return { app: "morvink-dj-mapping", version: 1, presetId, map, keyboard };
  }

  importFile(text: string): boolean {
    let data: unknown;
    try {
      data = JSON.parse(text);
    } catch {
      return false;
    }
    if (!data || typeof data !== "object") return false;
    const file = data as Record<string, unknown>;
    const map = file.map;
    if (
      file.app !== "morvink-dj-mapping" ||
      file.version !== 1 ||
      !map ||
      typeof map !== "object" ||
      Array.isArray(map)
    )
      return false;
    const kept = keptBindings(map, false);
    const target = (typeof file.presetId === "string" && presetById(file.presetId)) || this.preset;
    const overrides: Record<string, Binding> = {};
    for (const key of Object.keys(target.map)) if (!(key in kept)) overrides[key] = { ...TOMBSTONE };
    this.stored.overrides = { ...this.stored.overrides, [target.id]: { ...overrides, ...kept } };
    const keyboard = keptKeyboard(file.keyboard);
    if (keyboard) {
      this.stored.keyboard = keyboard;
      this.current = { ...this.current, keyboard };
    }
    this.lamps.clear();
    this.selectPreset(target.id);
    this.paintBoth();
    return true;
  }

  // --- MIDI input ---

  /** One MIDI message from the selected input. */
  handleMessage(bytes: ArrayLike<number>): void {
    this.host.noteInput();
    let s = bytes[0] ?? 0;
    const n = bytes[1] ?? 0;
    let v = bytes[2] ?? 0;
    if (s >= 128 && s <= 143) {
      s += 16;
      v = 0;
    }
    const type = s & 240;
    if (type !== 144 && type !== 176) return;
    const learning = this.current.learning;
    if (learning?.source === "midi") {
      if (v > 0) this.completeLearn(learning.key, s, n, v);
      return;
    }
    if (this.padLayer(s, n, v)) return;
    const entry = this.index.get(code(s, n));
    const action = entry && ACTION_BY_KEY.get(entry.key);
    if (!entry || !action) return;
    const [name, deck] = splitKey(action.key);
    const mode = padModeOf(name);
    if (mode && v > 0 && deck !== null) this.hardwareMode[deck] = mode;
    switch (action.kind) {
      case "button":
        if (v > 0) runButton(this.host, this.library, action.key);
        return;
      case "hold":
        if (deck !== null) this.jogTouch(deck, v > 0);
        return;
      case "relative":
        this.relative(action.key, relativeDelta(v, entry.binding.r ?? "auto"));
        return;
      case "absolute": {
        const b = entry.binding;
        let g: number;
        if (entry.low) g = ((this.high.get(code(s, b.n)) ?? 0) * 128 + v) / 16383;
        else {
          if (b.l !== undefined) this.high.set(code(s, n), v);
          g = v / 127;
        }
        if (b.i === 1) g = 1 - g;
        runAbsolute(this.host, action.key, g);
      }
    }
  }

  private completeLearn(key: string, s: number, n: number, v: number): void {
    const binding: Binding = { s, n };
    if (ACTION_BY_KEY.get(key)?.kind === "relative") binding.r = v >= 44 && v <= 84 ? "center" : "twos";
    this.setBinding(key, binding);
  }

  /** A pad-bank message of a pad-aware preset; false when it is none. */
  private padLayer(s: number, n: number, v: number): boolean {
    const preset = this.preset;
    const layers = preset.padLayers;
    if (!layers) return false;
    let index = preset.padStatus?.indexOf(s) ?? -1;
    let shift = false;
    if (index < 0) {
      index = preset.padShiftStatus?.indexOf(s) ?? -1;
      shift = index >= 0;
    }
    const deck = this.host.engine.decks[index];
    if (!deck) return false;
    const pad = n & 7;
    const bank = n & 240;
    shift ||= !!preset.padShiftNote && (n & 8) !== 0;
    if (preset.padJumpLayer !== undefined && bank === preset.padJumpLayer) {
      if (v > 0 && !shift) deck.jump(PAD_JUMPS[pad]);
      return true;
    }
    const mode = PAD_MODES.find((m) => layers[m] === bank);
    if (!mode) return false;
    if (v > 0) {
      const changed = this.hardwareMode[index] !== mode;
      this.hardwareMode[index] = mode;
      if (mode !== "cues" && mode !== deck.state.padMode) deck.setPadMode(mode);
      else if (changed) this.paintLights(index);
      if (shift) this.host.clearPad(deck, pad);
      else this.host.pressPad(deck, pad);
    }
    return true;
  }

  private jogTouch(index: number, pressed: boolean): void {
    const deck = this.host.engine.decks[index];
    if (!deck) return;
    if (pressed) {
      if (!deck.state.vinyl) return;
      this.touched.add(index);
      deck.scrubStart(deck.position());
    } else if (this.touched.delete(index)) deck.scrubEnd();
  }

  private relative(key: string, step: number): void {
    const [name, index] = splitKey(key);
    if (name === "browse") {
      if (step !== 0) this.library?.move(Math.sign(step));
      return;
    }
    const deck = index === null ? undefined : this.host.engine.decks[index];
    if (!deck || index === null) return;
    if (name === "jogTurn" && this.touched.has(index)) {
      deck.scrubMove(deck.position() + (step / this.preset.jogTicks) * SECONDS_PER_TURN);
      return;
    }
    if (name !== "jogTurn" && name !== "jogBend") return;
    deck.bend(Math.max(-0.2, Math.min(0.2, step * BEND_PER_TICK)));
    const timer = this.nudgeTimers[index];
    if (timer !== null) clearTimeout(timer);
    this.nudgeTimers[index] = setTimeout(() => {
      this.nudgeTimers[index] = null;
      deck.bend(0);
    }, BEND_RELEASE_MS);
  }

  // --- keyboard ---

  /** True when the key was used (the caller then prevents its default). */
  handleKey(event: Pick<KeyboardEvent, "key" | "code" | "shiftKey" | "repeat">): boolean {
    const physical = /^(Digit([0-9])|Key([A-Z]))$/.exec(event.code ?? "");
    const name = event.shiftKey && physical ? (physical[2] ?? physical[3].toLowerCase()) : event.key.toLowerCase();
    const learning = this.current.learning;
    if (learning?.source === "keyboard") {
      if (name !== "escape") {
        const keyboard: Record<string, string> = {};
        for (const [k, action] of Object.entries(this.current.keyboard))
          if (action !== learning.key) keyboard[k] = action;
        keyboard[name] = learning.key;
        this.stored.keyboard = keyboard;
        this.save();
        this.setState({ keyboard, learning: null });
      } else this.setState({ learning: null });
      return true;
    }
    const action = this.current.keyboard[name] ?? (name === " " ? "libraryFull" : undefined);
    if (!action || !ACTION_BY_KEY.has(action)) return false;
    const [actionName, index] = splitKey(action);
    if (event.shiftKey && index !== null && /^pad[1-8]$/.test(actionName)) {
      const deck = this.host.engine.decks[index];
      if (deck && !event.repeat) this.host.clearPad(deck, Number(actionName.slice(3)) - 1);
      return true;
    }
    if (!event.repeat || action === "crossfaderLeft" || action === "crossfaderRight")
      runButton(this.host, this.library, action);
    return true;
  }

  clearKey(action: string): void {
    const keyboard: Record<string, string> = {};
    for (const [k, a] of Object.entries(this.current.keyboard)) if (a !== action) keyboard[k] = a;
    this.stored.keyboard = keyboard;
    this.save();
    this.setState({ keyboard });
  }

  resetKeyboard(): void {
    delete this.stored.keyboard;
    this.save();
    this.setState({ keyboard: { ...DEFAULT_KEYBOARD } });
  }

  // --- lamps ---

  private paintBoth(): void {
    this.paintLights(0);
    this.paintLights(1);
  }

  private lamp(key: string, b: Binding, note: number, value: number): void {
    const cacheKey = key + "@" + b.s + "/" + note;
    if (this.lamps.get(cacheKey) === value) return;
    this.lamps.set(cacheKey, value);
    this.output?.send([b.s, note, value]);
  }

  private lampOn(name: string, index: number): boolean {
    const deck = this.host.engine.decks[index];
    const st = deck.state;
    const loaded = st.status === "ready";
    if (SWITCH_LAMPS.has(name)) return !!st[name as "vinyl"];
    switch (name) {
      case "play":
        return st.playing || (loaded && this.blink);
      case "cue":
        return loaded && !st.playing && (deck.cueBlinks() ? this.blink : true);
      case "sync":
        return st.synced;
      case "headsetCue":
        return st.pfl;
      case "loop":
        return st.loop !== null && st.loop !== undefined;
      case "master":
        return this.host.engine.state.masterDeck === index;
      case "loopIn":
        return st.loopIn !== null && st.loopIn !== undefined;
      default:
        return st.padMode === padModeOf(name);
    }
  }

  private paintLights(index: number): void {
    const deck = this.host.engine.decks[index];
    if (!this.output || !deck || this.disposed) return;
    const map = this.current.map;
    for (const name of LAMPS) {
      const b = map[name + ":" + index];
      if (b && isNoteOn(b)) this.lamp(name + ":" + index, b, b.n, this.lampOn(name, index) ? 127 : 0);
    }
    const preset = this.preset;
    const layers = preset.padLayers;
    const mode = deck.state.padMode as PadMode;
    for (let i = 0; i < 8; i++) {
      const b = map["pad" + (i + 1) + ":" + index];
      if (!b || !isNoteOn(b)) continue;
      const lit = this.host.padLit(deck, i);
      const base = layers ? (layers[this.hardwareMode[index] ?? "cues"] ?? layers[mode]) : undefined;
      let value = lit ? 127 : 0;
      const colors = preset.padColors?.[mode];
      if (preset.padRgb && (mode === "cues" || mode === "sample")) {
        if (!lit) value = 0;
        else if (mode === "cues") value = padVelocity(this.host.hotCueColors[i]);
        else {
          const slot = deck.samples.slots[i];
          value = padVelocity(this.host.sampleColors[i], !(slot?.playing || slot?.armed));
        }
      } else if (colors) value = lit ? colors[0] : colors[1];
      this.lamp("pad" + (i + 1) + ":" + index, b, base !== undefined ? base + i : b.n, value);
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const off of this.offs.splice(0)) off();
    clearInterval(this.blinkTimer);
    for (let i = 0; i < this.nudgeTimers.length; i++) {
      const timer = this.nudgeTimers[i];
      if (timer !== null) clearTimeout(timer);
      this.nudgeTimers[i] = null;
    }
    if (this.input) this.input.onmidimessage = null;
    this.input = null;
    if (this.access) this.access.onstatechange = null;
  }
}
