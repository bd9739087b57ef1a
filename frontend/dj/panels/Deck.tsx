// The desktop deck: the deck panel inside the deck's drop target, with the
// native sampler bridge on the console's bank, and the extras other parts of
// the console put beside its transport and pad tabs (analysis, stems).
import type { DeckSlotProps } from "../slotTypes";
import { useMasterValue } from "../frame";
import { DeckPanel } from "./DeckPanel";

export function Deck({ engine, deck, onDrop, lead: DeckLead, modes: DeckModes }: DeckSlotProps) {
  const settings = useMasterValue(engine, (m) => m.settings);
  return (
    <div className="dj-deck-drop" data-deck-drop={deck.index}>
      <DeckPanel
        engine={engine}
        deck={deck}
        settings={settings}
        onDrop={onDrop}
        extraLead={DeckLead && <DeckLead engine={engine} deck={deck} />}
        extraModes={DeckModes && <DeckModes engine={engine} deck={deck} />}
      />
    </div>
  );
}
