// The deck's analysis button: queues the deck's song for native analysis and
// shows its progress; shown only while the deck holds a ready track. After a
// failed analysis the button stays as it was and the reason shows beside it.
import { useLocale, useMessages } from "../../core/i18n";
import { analyse, noteAnalysisFailure, reasonOf, useAnalysisFailures, useAnalysisRuns, useKnown } from "../../desktop";
import type { DjDeck } from "../deck";
import { useDeckValue } from "../frame";
import { stemsWords } from "./messages";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function AnalyseButton({ deck }: { deck: DjDeck }) {
  const t = useMessages(stemsWords);
  const locale = useLocale();
  const runs = useAnalysisRuns();
  const failures = useAnalysisFailures();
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
  const failure = failures.get(track.id);
  const why = failure === undefined ? "" : reasonOf(failure, t.offlineModel, locale);
  const button = (
    <button
      type="button"
      className="dj-button dj-analyse"
      data-analysed={done || undefined}
      title={done ? t.analysedTitle : t.analyseTitle}
      onClick={() =>
        analyse([track]).catch((e: unknown) => {
          console.error("[dj] analysis", e);
          noteAnalysisFailure(track.id, errorText(e));
        })
      }
    >
      {done ? t.analysed : t.analyse}
    </button>
  );
  if (failure === undefined) return button;
  return (
    <>
      {button}
      <span className="dj-analyse-why" dir="auto" role="status" title={failure || undefined}>
        {why ? t.analyseFailed + ". " + why : t.analyseFailed}
      </span>
    </>
  );
}
