// Puts the library browser, the play queue and the decks' stems panel and
// analysis button into the console.
import { consoleSlots } from "../slots";
import { DeckLead, DeckModes } from "../stems/deck";
import { Browser } from "./Browser";
import { takeNext } from "./queue";

export function installBrowser(): void {
  consoleSlots.Browser = Browser;
  consoleSlots.takeNext = takeNext;
  consoleSlots.DeckLead = DeckLead;
  consoleSlots.DeckModes = DeckModes;
}
