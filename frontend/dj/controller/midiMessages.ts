// The controller's MIDI messages: each message from the selected input
// turned into deck, mixer and library actions through the preset's map
// (with 14-bit pairs, inverted and relative controls), the pad banks of a
// pad-aware preset, the jog wheel's touch, scrub and bend, and a learned
// binding while the controller learns one.
import {
  ACTION_BY_KEY,
  BEND_PER_TICK,
  BEND_RELEASE_MS,
  SECONDS_PER_TURN,
  padModeOf,
  relativeDelta,
  runAbsolute,
  runButton,
  splitKey,
} from "./actions";
import type { Binding, PadMode, Preset } from "./presets";
import { PAD_MODES } from "../pads";
import type { ControllerHost, LibraryControl } from "./surface";

const PAD_JUMPS = [-32, -16, -4, -1, 1, 4, 16, 32];
interface IndexEntry {
  key: string;
  binding: Binding;
  low: boolean;
}

const code = (s: number, n: number) => s * 256 + n;

/** What the messages read of the controller and call on it. */
export interface MidiMessagesPort {
  host: ControllerHost;
  library(): LibraryControl | null;
  preset(): Preset;
  /** The action being learned from MIDI, else null. */
  learningMidi(): string | null;
  setBinding(key: string, binding: Binding): void;
  paintLights(index: number): void;
  /** The pad mode each deck's hardware shows, as the last pad-bank or mode message set it. */
  hardwareMode: (PadMode | null)[];
}

export class MidiMessages {
  private index = new Map<number, IndexEntry>();
  private readonly high = new Map<number, number>();
  private readonly touched = new Set<number>();
  private readonly nudgeTimers: (ReturnType<typeof setTimeout> | null)[] = [null, null];

  constructor(private readonly port: MidiMessagesPort) {}

  /** The lookup from each bound status and note to its action, after the map changed. */
  rebuildIndex(map: Record<string, Binding>): void {
    const index = new Map<number, IndexEntry>();
    for (const [key, binding] of Object.entries(map)) {
      index.set(code(binding.s, binding.n), { key, binding, low: false });
      if (binding.l !== undefined) index.set(code(binding.s, binding.l), { key, binding, low: true });
    }
    this.index = index;
  }

  /** One MIDI message from the selected input. */
  handle(bytes: ArrayLike<number>): void {
    this.port.host.noteInput();
    let s = bytes[0] ?? 0;
    const n = bytes[1] ?? 0;
    let v = bytes[2] ?? 0;
    if (s >= 128 && s <= 143) {
      s += 16;
      v = 0;
    }
    const type = s & 240;
    if (type !== 144 && type !== 176) return;
    const learning = this.port.learningMidi();
    if (learning !== null) {
      if (v > 0) this.completeLearn(learning, s, n, v);
      return;
    }
    if (this.padLayer(s, n, v)) return;
    const entry = this.index.get(code(s, n));
    const action = entry && ACTION_BY_KEY.get(entry.key);
    if (!entry || !action) return;
    const [name, deck] = splitKey(action.key);
    const mode = padModeOf(name);
    if (mode && v > 0 && deck !== null) this.port.hardwareMode[deck] = mode;
    switch (action.kind) {
      case "button":
        if (v > 0) runButton(this.port.host, this.port.library(), action.key);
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
        runAbsolute(this.port.host, action.key, g);
      }
    }
  }

  private completeLearn(key: string, s: number, n: number, v: number): void {
    const binding: Binding = { s, n };
    if (ACTION_BY_KEY.get(key)?.kind === "relative") binding.r = v >= 44 && v <= 84 ? "center" : "twos";
    this.port.setBinding(key, binding);
  }

  /** A pad-bank message of a pad-aware preset; false when it is none. */
  private padLayer(s: number, n: number, v: number): boolean {
    const preset = this.port.preset();
    const layers = preset.padLayers;
    if (!layers) return false;
    let index = preset.padStatus?.indexOf(s) ?? -1;
    let shift = false;
    if (index < 0) {
      index = preset.padShiftStatus?.indexOf(s) ?? -1;
      shift = index >= 0;
    }
    const deck = this.port.host.engine.decks[index];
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
      const changed = this.port.hardwareMode[index] !== mode;
      this.port.hardwareMode[index] = mode;
      if (mode !== "cues" && mode !== deck.state.padMode) deck.setPadMode(mode);
      else if (changed) this.port.paintLights(index);
      if (shift) this.port.host.clearPad(deck, pad);
      else this.port.host.pressPad(deck, pad);
    }
    return true;
  }

  private jogTouch(index: number, pressed: boolean): void {
    const deck = this.port.host.engine.decks[index];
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
      if (step !== 0) this.port.library()?.move(Math.sign(step));
      return;
    }
    const deck = index === null ? undefined : this.port.host.engine.decks[index];
    if (!deck || index === null) return;
    if (name === "jogTurn" && this.touched.has(index)) {
      deck.scrubMove(deck.position() + (step / this.port.preset().jogTicks) * SECONDS_PER_TURN);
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

  dispose(): void {
    for (let i = 0; i < this.nudgeTimers.length; i++) {
      const timer = this.nudgeTimers[i];
      if (timer !== null) clearTimeout(timer);
      this.nudgeTimers[i] = null;
    }
  }
}
