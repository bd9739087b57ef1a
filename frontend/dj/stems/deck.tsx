// What the desktop deck carries next to its controls: the analysis button
// with the saved hot cues, and the stems panel made afresh for every track.
import type { DjDeck } from "../deck";
import type { DjEngine } from "../engine";
import { useDeckValue } from "../frame";
import { AnalyseButton } from "./AnalyseButton";
import { useSavedCues } from "./savedCues";
import { StemPanel } from "./StemPanel";

export function DeckLead({ deck }: { engine: DjEngine; deck: DjDeck }) {
  const ready = useDeckValue(deck, (d) => d.state.status === "ready");
  const trackId = useDeckValue(deck, (d) => d.state.track?.id ?? null);
  useSavedCues(deck, trackId, ready);
  return <AnalyseButton deck={deck} />;
}

export function DeckModes({ deck }: { engine: DjEngine; deck: DjDeck }) {
  const ready = useDeckValue(deck, (d) => d.state.status === "ready");
  const track = useDeckValue(deck, (d) => d.state.track);
  const title = track ? (track.artist ? track.artist + " - " : "") + track.name : "";
  return (
    <StemPanel key={track?.id ?? ""} deck={deck.index} hasTrack={ready} trackId={track?.id ?? null} title={title} />
  );
}
