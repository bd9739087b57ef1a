// The desktop deck: the deck panel inside the deck's drop target, with the
// native sampler bridge on the console's bank.
import type { DeckSlotProps } from "../slots";
import { useMasterValue } from "../frame";
import { DeckPanel } from "./DeckPanel";

export function Deck({ engine, deck, onDrop }: DeckSlotProps) {
  const settings = useMasterValue(engine, (m) => m.settings);
  return (
    <div className="dj-deck-drop" data-deck-drop={deck.index}>
      <DeckPanel engine={engine} deck={deck} settings={settings} onDrop={onDrop} />
    </div>
  );
}
