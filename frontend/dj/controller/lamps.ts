// The controller's lamps and pad lights: each lamp bound to a note-on shows
// its deck's switch, play (blinking while loaded and stopped), cue, sync,
// headset, loop, master and pad mode; the pads show their cue, loop,
// sample or effect in the preset's colours or velocities. A value is sent
// only when it differs from the last one sent to that note.
import { padModeOf, padVelocity } from "./actions";
import type { Binding, PadMode, Preset } from "./presets";
import type { ControllerHost } from "./surface";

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

const isNoteOn = (b: Binding) => (b.s & 240) === 144;

/** What the lamps read of the controller. */
export interface LampSource {
  map(): Record<string, Binding>;
  preset(): Preset;
  /** The device the lamps go to, if any. */
  output(): { send(bytes: number[]): void } | null;
  /** The pad bank each deck's hardware last showed. */
  hardwareMode: readonly (PadMode | null)[];
}

export class ControllerLamps {
  private readonly sent = new Map<string, number>();
  private blink = false;

  constructor(
    private readonly host: ControllerHost,
    private readonly source: LampSource,
  ) {}

  /** Forgets what was sent, so that the next paint sends every lamp again
   * (a new device, a new map). */
  forget(): void {
    this.sent.clear();
  }

  toggleBlink(): void {
    this.blink = !this.blink;
  }

  paintBoth(): void {
    this.paint(0);
    this.paint(1);
  }

  paint(index: number): void {
    const deck = this.host.engine.decks[index];
    if (!this.source.output() || !deck) return;
    const map = this.source.map();
    for (const name of LAMPS) {
      const b = map[name + ":" + index];
      if (b && isNoteOn(b)) this.lamp(name + ":" + index, b, b.n, this.lampOn(name, index) ? 127 : 0);
    }
    const preset = this.source.preset();
    const layers = preset.padLayers;
    const mode = deck.state.padMode as PadMode;
    for (let i = 0; i < 8; i++) {
      const b = map["pad" + (i + 1) + ":" + index];
      if (!b || !isNoteOn(b)) continue;
      const lit = this.host.padLit(deck, i);
      const base = layers ? (layers[this.source.hardwareMode[index] ?? "cues"] ?? layers[mode]) : undefined;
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

  private lamp(key: string, b: Binding, note: number, value: number): void {
    const cacheKey = key + "@" + b.s + "/" + note;
    if (this.sent.get(cacheKey) === value) return;
    this.sent.set(cacheKey, value);
    this.source.output()?.send([b.s, note, value]);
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
}
