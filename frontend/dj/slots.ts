// Places in the console that later parts fill: the section contents, the
// master knobs and mix controls, the controller mapping and the play queue.
// Each starts with a small stand-in so the console works on its own.
import type { ComponentType, ReactNode } from "react";
import type { DjController } from "./controller/controller";
import type { LibraryControl } from "./controller/surface";
import type { DjDeck } from "./deck";
import type { DjEngine } from "./engine";
import type { DjTrack } from "./tracks";
import { Deck } from "./panels/Deck";
import { MasterKnobs, Mixer, MixControls } from "./panels/Mixer";
import { Timeline } from "./timeline/Timeline";

/** What the console needs of the controller mapping: its keyboard map, the
 * running learn (every key goes to a keyboard learn) and its end. */
export interface ConsoleController {
  /** True when the key was handled (the caller then prevents its default). */
  handleKey(event: KeyboardEvent): boolean;
  readonly state: { learning: { source: string } | null };
  dispose(): void;
}

export interface DeckSlotProps {
  engine: DjEngine;
  deck: DjDeck;
  onDrop: (event: React.DragEvent) => void;
}

export interface BrowserSlotProps {
  engine: DjEngine;
  /** The controller, whose `library` the browser sets while it is shown. */
  control: { library: LibraryControl | null } | null;
  token: string | null;
  onLoad: (deck: number, track: DjTrack) => void;
  onListChange: (tracks: DjTrack[]) => void;
}

export interface ConsoleSlots {
  Timeline: ComponentType<{ engine: DjEngine }> | null;
  Deck: ComponentType<DeckSlotProps> | null;
  /** The channel strips; `children` (the second copy of the master knobs) go after them. */
  Mixer: ComponentType<{ engine: DjEngine; children?: ReactNode }> | null;
  MasterKnobs: ComponentType<{ engine: DjEngine }> | null;
  MixControls: ComponentType<{ engine: DjEngine }> | null;
  Browser: ComponentType<BrowserSlotProps> | null;
  /** Beside the deck's transport: the analysis button (the deck panel's `extraLead`). */
  DeckLead: ComponentType<{ engine: DjEngine; deck: DjDeck }> | null;
  /** Below the deck's pad modes: the stems panel (the deck panel's `extraModes`). */
  DeckModes: ComponentType<{ engine: DjEngine; deck: DjDeck }> | null;
  ControllerSettings: ComponentType<{ controller: DjController }> | null;
  createController: ((engine: DjEngine) => DjController) | null;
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
  DeckLead: null,
  DeckModes: null,
  ControllerSettings: null,
  createController: null,
  takeNext: null,
};
