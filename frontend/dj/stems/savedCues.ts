// Saved hot cues: a deck whose song has no hot cue set takes the cues stored
// with the song's analysis in the library, and again when a new analysis of
// the song is done.
import { useEffect } from "react";
import { listen } from "../../core/bridge";
import { storedAnalysis, type AnalysisStatus } from "../../desktop";
import type { DjDeck } from "../deck";

/** The first eight stored cues in seconds; an entry without a finite `ms` of 0 or more stays empty. */
export function cuesFrom(stored: unknown): (number | null)[] | null {
  if (!Array.isArray(stored) || stored.length === 0) return null;
  const cues = Array.from({ length: 8 }, (_, i) => {
    const entry: unknown = stored[i];
    const ms = typeof entry === "object" && entry !== null ? (entry as { ms?: unknown }).ms : undefined;
    return typeof ms === "number" && Number.isFinite(ms) && ms >= 0 ? ms / 1000 : null;
  });
  return cues.some((c) => c !== null) ? cues : null;
}

export function useSavedCues(deck: DjDeck, trackId: string | null, ready: boolean): void {
  useEffect(() => {
    if (!ready || !trackId) return;
    let active = true;
    const fill = async () => {
      const records = await storedAnalysis([trackId]);
      const cues = cuesFrom(records[trackId]?.hotCues);
      if (!active || !cues || deck.state.track?.id !== trackId) return;
      if (deck.state.hotCues.some((c) => c !== null)) return;
      deck.patch({ hotCues: cues });
    };
    void fill();
    let off = () => {};
    void listen<AnalysisStatus>("analysis", (s) => {
      if (s.id !== trackId || s.status !== "done") return;
      void deck.refreshAnalysis().then(fill);
    }).then((o) => (active ? (off = o) : o()));
    return () => {
      active = false;
      off();
    };
  }, [deck, trackId, ready]);
}
