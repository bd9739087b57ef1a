// The console's controller: the DJ engine, its decks and the pad model seen
// through the controller's narrow surface, and the registration of the
// controller in the console's slots. Runs on the page's event loop.
import { view } from "../Console";
import type { DjDeck } from "../deck";
import type { DjEngine } from "../engine";
import { noteInput } from "../frame";
import { HOT_CUE_COLORS, SAMPLE_COLORS, clearPad, padLit, pressPad } from "../pads";
import { stepTempoRange } from "../rules";
import type { SampleBank } from "../samples";
import { saveDjSettings, type DjSettings } from "../settings";
import { consoleSlots } from "../slots";
import { DjController } from "./controller";
import { ControllerSettings } from "./ControllerSettings";
import type { ControlDeck, ControlEngine, ControllerHost, MidiNavigator } from "./surface";

/** A deck as the controller sees it: the deck itself, with the console's sample bank and the sampler's beat switch. */
function controlDeck(deck: DjDeck, samples: SampleBank): ControlDeck {
  const extra: Record<PropertyKey, unknown> = {
    samples,
    setSampleBeat: (on: boolean) => deck.patch({ sampleBeat: on }),
  };
  return new Proxy(deck, {
    get(target, key) {
      if (key in extra) return extra[key];
      const value: unknown = Reflect.get(target, key, target);
      return typeof value === "function" ? value.bind(target) : value;
    },
  }) as unknown as ControlDeck;
}

/** The engine as the controller sees it; deck arguments become deck numbers. */
export function controlEngine(engine: DjEngine): ControlEngine {
  const decks = engine.decks.map((d) => controlDeck(d, engine.samples));
  return {
    decks,
    get state() {
      return engine.state;
    },
    subscribe: (listener) => engine.subscribe(listener),
    sync: (deck) => engine.sync(deck.index),
    setMaster: (index) => engine.setMaster(index),
    toggleCue: (deck) => engine.toggleCue(deck.index),
    setCrossfader: (x) => engine.setCrossfader(x),
    glideCrossfader: (target) => engine.glideCrossfader(target),
    applySettings: (settings) => engine.applySettings(settings as DjSettings),
    setAutoMix: (on) => engine.setAutoMix(on),
    mixNow: () => engine.mixNow(),
    setVolume: (v) => engine.setVolume(v),
    setHeadsetVolume: (v) => engine.setHeadsetVolume(v),
    setHeadsetMix: (v) => engine.setHeadsetMix(v),
  };
}

/** The controller's host over the real engine, pads, rules and console hooks. */
export function consoleHost(engine: DjEngine): ControllerHost {
  const deckOf = (d: ControlDeck) => engine.decks[d.index];
  return {
    engine: controlEngine(engine),
    pressPad: (d, i) => pressPad(deckOf(d), i),
    clearPad: (d, i) => clearPad(deckOf(d), i),
    padLit: (d, i) => padLit(deckOf(d), i),
    hotCueColors: HOT_CUE_COLORS,
    sampleColors: SAMPLE_COLORS,
    stepTempoRange,
    saveDjSettings: (settings) => saveDjSettings(settings as DjSettings),
    noteInput,
    view,
  };
}

export function createConsoleController(engine: DjEngine, nav?: MidiNavigator): DjController {
  return new DjController(consoleHost(engine), nav);
}

/** Puts the controller and its settings section into the console. */
export function installConsoleController(): void {
  consoleSlots.createController = (engine) => createConsoleController(engine);
  consoleSlots.ControllerSettings = ControllerSettings;
}
