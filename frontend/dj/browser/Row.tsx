// One track of the music browser's table: the deck buttons, the favourite
// star, name, artist, tempo, key (marked when it suits the live deck), time,
// and the row's analysis, download and queue controls.
import { memo, useMemo, type MouseEvent, type PointerEvent } from "react";
import { useFavorite } from "../../catalog";
import { trackKey } from "../../core/keys";
import { analyse, DownloadCell, isLocal, type Item } from "../../desktop";
import { clock } from "../frame";
import { browserWords, djMarks } from "../messages";
import { harmony } from "../rules";
import type { DjTrack } from "../tracks";
import { dequeue, enqueue } from "./queue";

export const hasTempo = (t: DjTrack) => typeof t.features?.bpm === "number";

/** The favourite star of a service track's row. */
function FavoriteStar({ id, words }: { id: string; words: { favorite: string; unfavorite: string } }) {
  const record = useMemo(() => ({ type: "track", id }), [id]);
  const favorite = useFavorite(record);
  return (
    <button
      type="button"
      className="dj-browser__star"
      aria-pressed={favorite.isFavorite}
      title={favorite.isFavorite ? words.unfavorite : words.favorite}
      onClick={(e) => {
        e.stopPropagation();
        void favorite.toggle();
      }}
    >
      {favorite.isFavorite ? "★" : "☆"}
    </button>
  );
}

export type Words = (typeof browserWords)["en"];

/** What a row's events do; one object for the browser's life, so that rows are redrawn only when they change. */
export interface RowActions {
  select(index: number): void;
  menu(e: MouseEvent, track: DjTrack, index: number): void;
  press(e: PointerEvent, track: DjTrack, index: number): void;
  load(deck: number, track: DjTrack): void;
}

interface RowProps {
  track: DjTrack;
  index: number;
  selected: boolean;
  queueView: boolean;
  onA: boolean;
  onB: boolean;
  inQueue: boolean;
  stems: boolean;
  /** Analysed in the library. */
  analysedHere: boolean;
  /** The running analysis's progress (0 to 1), or null. */
  progress: number | null;
  download: Item | undefined;
  liveKey: string | null;
  words: Words;
  actions: RowActions;
}

/** One track of the table. */
export const Row = memo(function Row(p: RowProps) {
  const { track, index: i, words: w, actions } = p;
  const key = trackKey(track.features);
  const bpm = typeof track.features?.bpm === "number" ? Math.round(track.features.bpm) : null;
  const service = !isLocal(track);
  return (
    <tr
      className="dj-browser__row"
      aria-selected={p.selected}
      data-row={i}
      data-queue-row={p.queueView ? i : undefined}
      title={p.queueView ? w.dragToReorder : undefined}
      onClick={() => actions.select(i)}
      onContextMenu={(e) => actions.menu(e, track, i)}
      onDragStart={(e) => e.preventDefault()}
      onPointerDown={(e) => actions.press(e, track, i)}
    >
      <td className="dj-browser__load">
        {[0, 1].map((d) => (
          <button
            key={d}
            type="button"
            data-on={(d === 0 ? p.onA : p.onB) || undefined}
            aria-label={djMarks.load(track.name, djMarks.decks[d])}
            onClick={() => actions.load(d, track)}
          >
            {djMarks.decks[d]}
          </button>
        ))}
      </td>
      <td>{service && <FavoriteStar key={track.id} id={track.id} words={w} />}</td>
      <td className="dj-browser__name">
        {track.name}
        {p.stems && (
          <span className="dj-browser__tag" title={w.stems}>
            {djMarks.stems}
          </span>
        )}
      </td>
      <td>{track.artist}</td>
      <td className="dj-browser__bpm">{bpm ?? "—"}</td>
      <td style={key ? { color: "hsl(" + key.hue + " 80% 70%)" } : undefined}>
        {key && p.liveKey && ["same", "compatible"].includes(harmony(p.liveKey, key.label)) ? "✓ " : ""}
        {key?.label ?? "—"}
      </td>
      <td>{typeof track.durationMs === "number" ? clock(track.durationMs / 1000) : "—"}</td>
      <td className="dj-browser__actions">
        {p.progress !== null ? (
          <span className="dj-browser__tag" title={w.analysing}>
            {Math.round(p.progress * 100) + "%"}
          </span>
        ) : !hasTempo(track) && !p.analysedHere ? (
          <button type="button" title={w.analyse} onClick={() => void analyse([track]).catch(() => {})}>
            {djMarks.analysed}
          </button>
        ) : p.analysedHere ? (
          <span className="dj-browser__muted" title={w.analysed}>
            {djMarks.analysed}
          </span>
        ) : null}
        {service && <DownloadCell track={{ ...track, image: track.image ?? "" }} row={p.download} t={w} />}
        <button
          type="button"
          title={p.queueView || p.inQueue ? w.removeFromQueue : w.addToQueue + " · " + w.playNext}
          onClick={(e) => (p.queueView || p.inQueue ? dequeue(track.id) : enqueue(track, e.shiftKey))}
        >
          {p.queueView ? "×" : p.inQueue ? "✓" : "+"}
        </button>
      </td>
    </tr>
  );
});
