// DjController: the console's MIDI controller and keyboard. It chooses the
// input and its preset, keeps learned overrides and the keyboard map in local
// storage, turns each MIDI message into deck and mixer actions (through
// `midiMessages.ts`), drives the controller's lamps and pads, and hands the
// time-critical controls to the native desk through the input's `route`.
//
// Runs on the page's event loop only: MIDI messages, timers (blink, nudge
// release) and user events interleave but never run at once. The native desk
// has already acted on routed controls when a message reaches this class;
// the engine messages produced here carry the message's number (the desktop
// MIDI access sets it around each handler), so the desk drops those echoes.
import { ACTION_BY_KEY, DEFAULT_KEYBOARD, isKeyAction, runButton, splitKey } from "./actions";
import { GENERIC_PRESET, presetById, presetForDevice, type Binding, type PadMode, type Preset } from "./presets";
import {
  TOMBSTONE,
  cleanBinding,
  mapFor,
  mappingFile,
  readMappingFile,
  readStore,
  writeStore,
  type MappingFile,
  type StoredMapping,
} from "./store";
import { ControllerLamps } from "./lamps";
import { MidiMessages } from "./midiMessages";
import {
  type ControllerHost,
  type LibraryControl,
  type MidiAccessLike,
  type MidiInputPort,
  type MidiNavigator,
  type MidiOutputPort,
} from "./surface";
import { Changes } from "../../core/store";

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

export const BLINK_MS = 300;

export class DjController {
  library: LibraryControl | null = null;
  private current: ControllerState;
  private readonly changes = new Changes();
  private readonly stored: StoredMapping;
  private readonly hardwareMode: (PadMode | null)[] = [null, null];
  private readonly lamps: ControllerLamps;
  private readonly midi: MidiMessages;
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
    this.lamps = new ControllerLamps(host, {
      map: () => this.current.map,
      preset: () => this.preset,
      output: () => this.output,
      hardwareMode: this.hardwareMode,
    });
    this.midi = new MidiMessages({
      host,
      library: () => this.library,
      preset: () => this.preset,
      learningMidi: () => (this.current.learning?.source === "midi" ? this.current.learning.key : null),
      setBinding: (key, binding) => this.setBinding(key, binding),
      paintLights: (index) => this.paintLights(index),
      hardwareMode: this.hardwareMode,
    });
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
      this.lamps.toggleBlink();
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
    this.midi.rebuildIndex(this.current.map);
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
        this.lamps.forget();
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
    this.lamps.forget();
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
    return mappingFile(presetId, map, keyboard);
  }

  importFile(text: string): boolean {
    const file = readMappingFile(text, this.preset);
    if (!file) return false;
    this.stored.overrides = { ...this.stored.overrides, [file.preset.id]: file.overrides };
    if (file.keyboard) {
      this.stored.keyboard = file.keyboard;
      this.current = { ...this.current, keyboard: file.keyboard };
    }
    this.lamps.forget();
    this.selectPreset(file.preset.id);
    this.paintBoth();
    return true;
  }

  // --- MIDI input ---

  /** One MIDI message from the selected input. */
  handleMessage(bytes: ArrayLike<number>): void {
    this.midi.handle(bytes);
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
    if (!this.disposed) this.lamps.paintBoth();
  }

  private paintLights(index: number): void {
    if (!this.disposed) this.lamps.paint(index);
  }

  dispose(): void {
    this.disposed = true;
    for (const off of this.offs.splice(0)) off();
    clearInterval(this.blinkTimer);
    this.midi.dispose();
    if (this.input) this.input.onmidimessage = null;
    this.input = null;
    if (this.access) this.access.onstatechange = null;
  }
}
