// The shapes of the console's places (see slots.ts), apart from what fills
// them, so that the parts that fill them need not import the registry.
import type { ComponentType, ReactNode } from "react";
import type { DjController } from "./controller/controller";
import type { LibraryControl } from "./controller/surface";
import type { DjDeck } from "./deck";
import type { DjEngine } from "./engine";
import type { DjTrack } from "./tracks";

/** What the console needs of the controller mapping: its keyboard map, the
 * running learn (every key goes to a keyboard learn) and its end. */
export interface ConsoleController {
  /** True when the key was handled (the caller then prevents its default). */
  handleKey(event: KeyboardEvent): boolean;
  readonly state: { learning: { source: string } | null };
  dispose(): void;
}

/** What other parts put beside a deck's transport and below its pad tabs. */
export type DeckExtra = ComponentType<{ engine: DjEngine; deck: DjDeck }>;

export interface DeckSlotProps {
  engine: DjEngine;
  deck: DjDeck;
  onDrop: (event: React.DragEvent) => void;
  /** The console's `DeckLead` and `DeckModes`, when installed. */
  lead?: DeckExtra | null;
  modes?: DeckExtra | null;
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
  DeckLead: DeckExtra | null;
  /** Below the deck's pad modes: the stems panel (the deck panel's `extraModes`). */
  DeckModes: DeckExtra | null;
  ControllerSettings: ComponentType<{ controller: DjController }> | null;
  createController: ((engine: DjEngine) => DjController) | null;
  /** The next queued track whose id is not among `exclude`, taken out of the queue. */
  takeNext: ((exclude: string[]) => DjTrack | null) | null;
}
