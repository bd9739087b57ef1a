// The music browser's track table: sortable column heads, the search view's
// two groups (this computer's songs, then the service's), and only the rows
// in view drawn (with spacers for the rest), the selected row kept in view.
import { useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import { useMessages } from "../../core/i18n";
import type { Item, useAnalysisRuns, useKnown } from "../../desktop";
import { browserWords, djMessages } from "../messages";
import type { DjTrack } from "../tracks";
import { Row, type RowActions } from "./Row";
import { nextSort, type BrowserView, type SortKey } from "./view";
import { revealRow, ROW_HEIGHT, useRowWindow } from "./window";

interface TrackTableProps {
  rows: DjTrack[];
  /** This computer's songs among the rows, shown as their own group in a search. */
  local: DjTrack[];
  showGroups: boolean;
  selected: number;
  queueView: boolean;
  /** The track on each deck. */
  decks: (string | null)[];
  queued: Set<string>;
  known: ReturnType<typeof useKnown>;
  runs: ReturnType<typeof useAnalysisRuns>;
  downloadOf: Map<string, Item>;
  liveKey: string | null;
  view: BrowserView;
  changeView(view: BrowserView): void;
  actions: RowActions;
  /** The scrolling box, and the toolbar that stays on top of it. */
  mainRef: RefObject<HTMLDivElement | null>;
  toolsRef: RefObject<HTMLDivElement | null>;
}

export function TrackTable(p: TrackTableProps) {
  const w = useMessages(browserWords);
  const t = useMessages(djMessages).browser;
  const { rows, local, showGroups, selected, view, mainRef, toolsRef } = p;
  const bodyRef = useRef<HTMLTableSectionElement>(null);

  // The table's lines: the search view's two group headings, then a row per track.
  const items = useMemo(() => {
    const localIds = new Set(local.map((l) => l.id));
    const lines: ({ group: string } | { track: DjTrack; index: number })[] = [];
    rows.forEach((track, index) => {
      if (showGroups && index === 0 && localIds.has(track.id)) lines.push({ group: w.onThisMac });
      if (showGroups && !localIds.has(track.id) && (index === 0 || localIds.has(rows[index - 1].id)))
        lines.push({ group: "Morvink" });
      lines.push({ track, index });
    });
    return lines;
  }, [rows, local, showGroups, w.onThisMac]);
  const slice = useRowWindow(mainRef, bodyRef, items.length);
  // The selected row is kept in view (nearest edge), below the sticky toolbar.
  const selectedLine = items.findIndex((l) => "track" in l && l.index === selected);
  useLayoutEffect(() => {
    if (!mainRef.current || !bodyRef.current || selectedLine < 0) return;
    revealRow(mainRef.current, bodyRef.current, selectedLine, (toolsRef.current?.offsetHeight ?? 0) + ROW_HEIGHT);
  }, [selectedLine, mainRef, toolsRef]);

  const head = (by: SortKey, text: string) => (
    <th key={by}>
      <button
        type="button"
        title={w.sortBy + " " + text}
        onClick={() => p.changeView({ ...view, sort: nextSort(view.sort, by) })}
      >
        {text + (view.sort?.by === by ? (view.sort.up ? " ↑" : " ↓") : "")}
      </button>
    </th>
  );

  return (
    <table className="dj-browser__table" data-rows={rows.length}>
      <thead>
        <tr>
          <th />
          <th />
          {head("name", t.name)}
          {head("artist", t.artist)}
          {head("bpm", t.bpm)}
          {head("key", t.key)}
          {head("time", t.time)}
          <th />
        </tr>
      </thead>
      <tbody ref={bodyRef}>
        {slice.start > 0 && <tr aria-hidden="true" style={{ height: slice.start * ROW_HEIGHT }} />}
        {items.slice(slice.start, slice.end).map((line, k) => {
          if ("group" in line)
            return (
              <tr key={"group-" + line.group} className="dj-browser__grouprow">
                <td colSpan={8}>{line.group}</td>
              </tr>
            );
          const { track, index: i } = line;
          return (
            // Keyed by place: a sort or a filter gives the rows on screen other tracks, and a row that
            // stays is changed in place instead of made anew.
            <Row
              key={"line-" + (slice.start + k)}
              track={track}
              index={i}
              selected={i === selected}
              queueView={p.queueView}
              onA={p.decks[0] === track.id}
              onB={p.decks[1] === track.id}
              inQueue={p.queued.has(track.id)}
              stems={p.known.stems.has(track.id)}
              analysedHere={p.known.analysed.has(track.id)}
              progress={p.runs.has(track.id) ? (p.runs.get(track.id) ?? 0) : null}
              download={p.downloadOf.get(track.id)}
              liveKey={p.liveKey}
              words={w}
              actions={p.actions}
            />
          );
        })}
        {slice.end < items.length && (
          <tr aria-hidden="true" style={{ height: (items.length - slice.end) * ROW_HEIGHT }} />
        )}
      </tbody>
    </table>
  );
}
