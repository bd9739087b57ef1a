// The player's views: queue.
import { ChevronDown, ChevronUp, Trash2, X } from "lucide-react";
import { Fragment, type ReactNode } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import {
  DragPreview,
  playableTrack,
  playback,
  QUEUE_DRAG_TYPE,
  TRACK_DRAG_TYPE,
  tracksFromDrag,
  useDraggable,
  useDropZone,
} from "../../catalog";
import type { Track } from "../context";
import { getQueueSections, toReorderIndices, type QueueRow } from "../queue";
import { displayPlaybackArtistNames, displayPlaybackListName, displayPlaybackTitle } from "../display";
import { useIsPlaying, usePlayback, usePlaybackActions } from "../hooks";
import { playerMessages } from "../messages";
import { Artwork, IconButton } from "./parts";

export const QUEUE_LIMIT = 50;

type QueueSectionKey = "queued" | "upcoming" | "autoplay";

/**
 * The list index a drop at `position` (the insertion index among the section's
 * rows) names: the entry at that position, else after the section's last
 * entry, else (an empty section) after the current entry and the entries of
 * the sections before it.
 */
export function queueDropIndex(
  rows: readonly { index: number }[],
  position: number,
  currentIndex: number,
  before: number,
): number {
  if (position < rows.length) return rows[Math.max(0, position)].index;
  if (rows.length) return rows[rows.length - 1].index + 1;
  return currentIndex + 1 + before;
}

/**
 * The event a queue row dropped into a section sends: a move from `from` to
 * the drop index, marking the entry manual in "Next in queue" and unmarking it
 * elsewhere; null when nothing would change.
 */
export function queueMove(
  from: number,
  fromSection: QueueSectionKey | null,
  to: number,
  toSection: QueueSectionKey,
): { type: "REORDER_QUEUE"; from: number; to: number; manual: boolean } | null {
  const r = toReorderIndices(from, to);
  if (!r && fromSection === toSection) return null;
  return { type: "REORDER_QUEUE", from, to: r?.to ?? from, manual: toSection === "queued" };
}

interface QueueRowData {
  track: Track;
  index: number;
  section: QueueSectionKey | null;
}

function QueueRowView({
  r,
  section,
  sectionKey,
}: {
  r: QueueRow;
  section: QueueRow[];
  sectionKey: QueueSectionKey | null;
}) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const list = usePlayback((c) => c.playlist);
  const index = usePlayback((c) => c.currentIndex);
  const playing = useIsPlaying();
  const { send } = usePlaybackActions();
  const title = displayPlaybackTitle(r.track, locale);
  const current = r.index === index;
  const at = section.findIndex((x) => x.index === r.index);
  const data: QueueRowData = { track: r.track, index: r.index, section: sectionKey };
  const { dragProps, isDragging } = useDraggable({
    id: `queue:${r.track.id}`,
    type: QUEUE_DRAG_TYPE,
    data,
    origin: "queue",
    disabled: current || !sectionKey,
    preview: <DragPreview track={r.track as unknown as Record<string, unknown>} count={1} />,
  });
  const move = (step: number) => {
    const target = section[at + step];
    if (target) send({ type: "REORDER_QUEUE", from: r.index, to: target.index, manual: sectionKey === "queued" });
  };
  return (
    <li
      {...(current ? {} : dragProps)}
      data-dragging={isDragging ? "" : undefined}
      title={current ? undefined : t.queue.holdToReorder(title)}
      className={`queue-row group flex select-none items-center gap-2 rounded-md px-2 py-1.5 hover:bg-hover ${current ? "bg-active" : ""} ${isDragging ? "opacity-50" : ""}`}
    >
      <button
        type="button"
        className="flex min-w-0 flex-1 items-center gap-2 text-start"
        aria-label={current && playing ? t.queue.pauseTrack(title) : t.queue.playTrack(title)}
        onClick={() =>
          current
            ? send({ type: "TOGGLE_PLAY" })
            : list && send({ type: "SELECT_TRACK", playlist: list, index: r.index, autoplay: true, source: "queue" })
        }
        onKeyDown={(e) => {
          if (!e.altKey) return;
          if (e.key === "ArrowUp") (e.preventDefault(), move(-1));
          if (e.key === "ArrowDown") (e.preventDefault(), move(1));
        }}
      >
        <Artwork item={r.track} size={36} />
        <span className="min-w-0">
          <span className="block truncate text-[13px] text-fg">{title}</span>
          <span className="block truncate text-[11px] text-fg-2">{displayPlaybackArtistNames(r.track, locale)}</span>
        </span>
      </button>
      {!current && (
        <span className="flex opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
          <IconButton label={t.queue.moveUp} disabled={at <= 0} onClick={() => move(-1)}>
            <ChevronUp size={14} />
          </IconButton>
          <IconButton label={t.queue.moveDown} disabled={at >= section.length - 1} onClick={() => move(1)}>
            <ChevronDown size={14} />
          </IconButton>
          <IconButton label={t.queue.remove} onClick={() => send({ type: "REMOVE_QUEUE_ITEM", index: r.index })}>
            <Trash2 size={14} />
          </IconButton>
        </span>
      )}
    </li>
  );
}

const QUEUE_ACCEPTS = [QUEUE_DRAG_TYPE, TRACK_DRAG_TYPE];
const SONGS_ONLY = [TRACK_DRAG_TYPE];

/**
 * One section of the queue panel, a sortable drop zone: queue rows dropped
 * here move to the drop index; songs dragged in from a list play next
 * wherever they land. "Now playing" takes only songs from lists.
 */
function QueueSection({
  title,
  rows,
  sectionKey,
  before,
  action,
  hint,
}: {
  title: string;
  rows: QueueRow[];
  sectionKey: QueueSectionKey | null;
  before: number;
  action?: ReactNode;
  hint?: string;
}) {
  const index = usePlayback((c) => c.currentIndex);
  const { send } = usePlaybackActions();
  const zone = useDropZone({
    id: `queue:${sectionKey ?? "now"}`,
    accepts: sectionKey ? QUEUE_ACCEPTS : SONGS_ONLY,
    sortable: !!sectionKey,
    layout: "vertical",
    onDrop: ({ item, target }) => {
      if (item.type === TRACK_DRAG_TYPE) {
        const tracks = tracksFromDrag(item);
        if (tracks.length) playback().playNext(tracks.map(playableTrack));
        return;
      }
      const data = item.data as QueueRowData;
      if (!sectionKey || index === null) return;
      const to = queueDropIndex(rows, target.index ?? rows.length, index, before);
      const ev = queueMove(data.index, data.section, to, sectionKey);
      if (ev) send(ev);
    },
  });
  const line = zone.isOver && zone.activeItem?.type === QUEUE_DRAG_TYPE ? zone.insertIndex : null;
  if (!rows.length && !hint) return null;
  return (
    <section className="queue-section flex flex-col gap-1" data-queue-section={sectionKey ?? "now"}>
      <header className="flex items-center justify-between px-2 pt-3 text-[12px] font-semibold text-fg-2">
        <h3>{title}</h3>
        {rows.length > 0 && action}
      </header>
      <ul
        ref={zone.ref}
        className={`rounded-md ${zone.isOver && zone.activeItem?.type === TRACK_DRAG_TYPE ? "bg-hover" : ""}`}
      >
        {rows.map((r, i) => (
          <Fragment key={`${r.track.id}`}>
            {line === i && <li aria-hidden className="queue-drop-line mx-2 h-0.5 rounded bg-brand" />}
            <QueueRowView r={r} section={rows} sectionKey={sectionKey} />
          </Fragment>
        ))}
        {line !== null && line >= rows.length && rows.length > 0 && (
          <li aria-hidden className="queue-drop-line mx-2 h-0.5 rounded bg-brand" />
        )}
        {!rows.length && hint && (
          <li
            className={`queue-drop-hint rounded-md border border-dashed px-3 py-3 text-[12px] text-fg-2 ${zone.isActive ? "border-brand" : "border-white/15"}`}
          >
            {hint}
          </li>
        )}
      </ul>
    </section>
  );
}

export function QueuePanel({ onClose }: { onClose: () => void }) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const list = usePlayback((c) => c.playlist);
  const index = usePlayback((c) => c.currentIndex);
  const manual = usePlayback((c) => c.manualQueueIds);
  const appended = usePlayback((c) => c.continuation.appendedIds);
  const { send } = usePlaybackActions();
  const s = getQueueSections(list, index, manual, QUEUE_LIMIT, appended);
  const listName = displayPlaybackListName(list, locale);
  return (
    <aside
      data-selection-keep
      className="queue-panel fixed bottom-[var(--player-bar-height)] end-0 top-[var(--chrome-line,0px)] z-20 flex w-80 flex-col overflow-y-auto border-s border-white/10 bg-[var(--material-player-a90)] p-2 backdrop-blur"
    >
      <header className="flex items-center justify-between px-2">
        <h2 className="text-[15px] font-bold text-fg">{t.queue.title}</h2>
        <IconButton label={t.queueToggle.hide} onClick={onClose}>
          <X size={16} />
        </IconButton>
      </header>
      {!s.nowPlaying && <p className="p-4 text-fg-2">{t.queue.nothingPlaying}</p>}
      {s.nowPlaying && (
        <>
          <QueueSection title={t.queue.nowPlaying} rows={[s.nowPlaying]} sectionKey={null} before={0} />
          <QueueSection
            title={t.queue.nextInQueue}
            rows={s.queued}
            sectionKey="queued"
            before={0}
            hint={t.queue.dropHint}
            action={
              <button type="button" className="text-brand" onClick={() => send({ type: "CLEAR_MANUAL_QUEUE" })}>
                {t.queue.clearQueue}
              </button>
            }
          />
          <QueueSection
            title={listName ? t.queue.nextFrom(listName) : t.queue.upNext}
            rows={s.upcoming}
            sectionKey="upcoming"
            before={s.queued.length}
          />
          <QueueSection
            title={t.queue.autoplay}
            rows={s.autoplay}
            sectionKey="autoplay"
            before={s.queued.length + s.upcoming.length}
          />
        </>
      )}
    </aside>
  );
}
