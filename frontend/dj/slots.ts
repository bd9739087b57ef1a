// Places in the console that later parts fill: the section contents, the
// master knobs and mix controls, the controller mapping and the play queue.
// Each starts with a small stand-in so the console works on its own.
import { Deck } from "./panels/Deck";
import { MasterKnobs, Mixer, MixControls } from "./panels/Mixer";
import type { ConsoleSlots } from "./slotTypes";
import { Timeline } from "./timeline/Timeline";

export type { BrowserSlotProps, ConsoleController, ConsoleSlots, DeckExtra, DeckSlotProps } from "./slotTypes";

export const consoleSlots: ConsoleSlots = {
  Timeline,
  Deck,
  Mixer,
  MasterKnobs,
  MixControls,
  Browser: null,
  DeckLead: null,
  DeckModes: null,
  ControllerSettings: null,
  createController: null,
  takeNext: null,
};
