// The deck's analysis button: queues the deck's song for native analysis and
// shows its progress; shown only while the deck holds a ready track.
import { useMessages } from "../../app/i18n";
import { analyse, useAnalysisRuns, useKnown } from "../../desktop/library";
import type { DjDeck } from "../deck";
import { useDeckValue } from "../frame";
import { stemsWords } from "./messages";

export function AnalyseButton({ deck }: { deck: DjDeck }) {
  const t = useMessages(stemsWords);
  const runs = useAnalysisRuns();
  const known = useKnown();
  const track = useDeckValue(deck, (d) => (d.state.status === "ready" ? d.state.track : null));
  const listed = useDeckValue(deck, (d) => d.state.listedBpm !== null && !d.state.estimated);
  if (!track) return null;
  const progress = runs.get(track.id);
  if (progress !== undefined)
    return (
      <button type="button" className="dj-button dj-analyse" disabled title={t.analysing}>
        {Math.round(progress * 100) + "%"}
      </button>
    );
  const done = known.analysed.has(track.id) || listed;
  return (
    <button
      type="button"
      className="dj-button dj-analyse"
      data-analysed={done || undefined}
      title={done ? t.analysedTitle : t.analyseTitle}
      onClick={() => analyse([track]).catch((e: unknown) => console.error("[dj] analysis", e))}
    >
      {done ? t.analysed : t.analyse}
    </button>
  );
}
