// Places in the console that later parts fill: the section contents, the
// master knobs and mix controls, the controller mapping and the play queue.
// Each starts with a small stand-in so the console works on its own.
import type { ComponentType, ReactNode } from "react";
import type { DjDeck } from "./deck";
import type { DjEngine } from "./engine";
import type { DjTrack } from "./tracks";
import { Deck } from "./panels/Deck";
import { MasterKnobs, Mixer, MixControls } from "./panels/Mixer";
import { Timeline } from "./timeline/Timeline";

/** What the console needs of the controller mapping. */
export interface ConsoleController {
  /** True when the key was handled (the console then prevents its default). */
  handleKey(event: KeyboardEvent): boolean;
  /** True while a keyboard binding is being learnt: every key goes to the controller. */
  learningKey(): boolean;
  dispose(): void;
}

export interface DeckSlotProps {
  engine: DjEngine;
  deck: DjDeck;
  onDrop: (event: React.DragEvent) => void;
}

export interface BrowserSlotProps {
  engine: DjEngine;
  token: string | null;
  onLoad: (deck: number, track: DjTrack) => void;
  onListChange: (tracks: DjTrack[]) => void;
}

export interface ConsoleSlots {
  Timeline: ComponentType<{ engine: DjEngine }> | null;
  Deck: ComponentType<DeckSlotProps> | null;
  Mixer: ComponentType<{ engine: DjEngine; knobs: ReactNode }> | null;
  MasterKnobs: ComponentType<{ engine: DjEngine }> | null;
  MixControls: ComponentType<{ engine: DjEngine }> | null;
  Browser: ComponentType<BrowserSlotProps> | null;
  ControllerSettings: ComponentType<{ engine: DjEngine }> | null;
  createController: ((engine: DjEngine) => ConsoleController) | null;
  /** The next queued track whose id is not among `exclude`, taken out of the queue. */
  takeNext: ((exclude: string[]) => DjTrack | null) | null;
}

export const consoleSlots: ConsoleSlots = {
  Timeline,
  Deck,
  Mixer,
  MasterKnobs,
  MixControls,
  Browser: null,
  ControllerSettings: null,
  createController: null,
  takeNext: null,
};
