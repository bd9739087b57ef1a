// A list of songs: numbered rows that select, drag (signed in) and open the
// song menu; a click on a row's title plays the list from that row.
import { Columns3, MoreHorizontal, Play } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useState } from "react";
import { toast } from "sonner";
import { formatClock } from "../../core/locale";
import { useLocale, useMessages } from "../../core/i18n";
import { Link, useRouter } from "../../core/navigation";
import { useAuth } from "../../core/session/AuthProvider";
import { isOwnedPlaylist, type Row } from "../library/rules";
import { listMessages, playlistMessages } from "../library/messages";
import {
  removeFromServer,
  removeTrackFromPlaylist,
  reportPoliticalTrack,
  trackSaveDestinations,
  type SaveDestinations,
} from "../library/service";
import { useAddToPlaylist } from "../library/useAddToPlaylist";
import { useLibraryRecord } from "../library/useLibrary";
import { useDraggable } from "../lists/DragDrop";
import { DragPreview } from "../lists/DragPreview";
import { TRACK_DRAG_TYPE, resolveRowDrag } from "../lists/drag";
import {
  bpmText,
  gridTemplate,
  keyText,
  releaseText,
  setKeyNotation,
  setTrackColumn,
  TRACK_COLUMNS,
  useTrackColumns,
  type KeyNotation,
  type TrackColumns,
} from "../lists/columns";
import { menuTargets } from "../lists/menus";
import { useRowSelection, useSelection } from "../lists/Selection";
import { playback, type PlayableList, type PlayOptions } from "../playback";
import { FloatingMenu, type MenuItem } from "./Menu";
import { viewMessages } from "./messages";
import { DownloadedMark, useSongDownloadItems } from "./TrackDownloads";
import { playableTrack, trackView, type Rec } from "./tracks";

export interface TrackListProps {
  listId: string;
  name: string;
  tracks: Rec[];
  numbered?: boolean;
  /** The owned playlist these rows belong to (enables removal). */
  playlist?: Row | null;
  onChanged?: () => void;
  /** What the player asks for more songs like these with, when the list came from the AI search. */
  aiContinuation?: unknown;
  /** A heading row with the column names and the columns menu. */
  header?: boolean;
}

export function playList(list: PlayableList, index = 0, options?: PlayOptions): void {
  playback().playList({ ...list, tracks: list.tracks.map(playableTrack) }, index, options);
}

function SongMenu({
  at,
  tracks,
  multi,
  listName,
  playlist,
  onClose,
  onChanged,
}: {
  at: { x: number; y: number };
  tracks: Rec[];
  multi: boolean;
  listName: string;
  playlist?: Row | null;
  onClose(): void;
  onChanged?(): void;
}) {
  const t = useMessages(listMessages);
  const pt = useMessages(playlistMessages);
  const auth = useAuth();
  const router = useRouter();
  const selection = useSelection();
  const first = tracks[0];
  const lib = useLibraryRecord(multi ? null : { ...first, type: "track" });
  const adder = useAddToPlaylist();
  const downloads = useSongDownloadItems(multi ? undefined : first);
  const [picking, setPicking] = useState(false);
  const owned = !!playlist && isOwnedPlaylist(playlist, auth.userData?.id);
  const n = tracks.length;
  const v = trackView(first);
  const remove = async () => {
    try {
      for (const track of tracks) await removeTrackFromPlaylist(String(track.id), String(playlist!.id));
      toast.success(pt.removedFrom(String(playlist!.name ?? playlist!.title ?? "")));
      onChanged?.();
    } catch (e) {
      console.error("[RemoveFromPlaylist]", e);
      toast.error(pt.removeFailed);
    }
  };
  if (picking && !multi) return <SinglePicker at={at} track={first} onClose={onClose} adder={adder} />;
  if (picking)
    return (
      <FloatingMenu
        x={at.x}
        y={at.y}
        onClose={onClose}
        items={[
          { label: t.newPlaylist, onSelect: () => void adder.createWith(tracks) },
          ...adder.playlists.map((p) => ({
            label: String(p.name ?? p.title ?? ""),
            onSelect: () => void adder.addTo(p, tracks),
          })),
        ]}
      />
    );
  const items: MenuItem[] = multi
    ? [
        {
          label: t.playCount(n),
          onSelect: () => (playList({ id: `selection:${Date.now()}`, name: t.listName(n), tracks }), selection.clear()),
        },
        { label: t.queueCount(n), onSelect: () => playback().enqueue(tracks.map(playableTrack)) },
        { label: t.playlistCount(n), onSelect: () => (setPicking(true), "keep"), hidden: !auth.isAuthenticated },
        { label: t.removeCount(n), onSelect: () => void remove(), hidden: !owned },
      ]
    : [
        { label: lib.saved ? t.unsave : t.save, onSelect: () => void lib.toggleSaved(), hidden: !lib.signedIn },
        {
          label: lib.favorite ? t.unfavorite : t.favorite,
          onSelect: () => void lib.toggleFavorite(),
          hidden: !lib.signedIn,
        },
        {
          label: lib.pinned ? t.unpin : t.pin,
          onSelect: () => void lib.togglePinned(),
          hidden: !lib.signedIn || (!lib.pinned && (!lib.canPin || lib.atLimit)),
        },
        { label: t.addToPlaylist, onSelect: () => (setPicking(true), "keep"), hidden: !lib.signedIn },
        { label: t.removeFromPlaylist, onSelect: () => void remove(), hidden: !owned },
        { label: t.play, onSelect: () => playList({ id: `track:${v.id}`, name: listName, tracks: [first] }) },
        { label: t.addToQueueItem, onSelect: () => playback().enqueue([playableTrack(first)]) },
        ...downloads,
        {
          label: t.political,
          hidden: !lib.signedIn,
          onSelect: () =>
            void reportPoliticalTrack(v.id).then(
              (r) => toast.success(r === "already" ? t.alreadyReported : t.reported),
              () => toast.error(t.reportFailed),
            ),
        },
        {
          label: t.removeFromServer,
          hidden: !auth.userAdmin,
          onSelect: () =>
            void removeFromServer(v.id).then(
              () => toast.success(t.removedFromServer),
              () => toast.error(t.removeFromServerFailed),
            ),
        },
        {
          label: t.goToArtist,
          onSelect: () => router.push(`/artist/${encodeURIComponent(v.artists[0]!.id!)}`),
          hidden: !v.artists[0]?.id,
        },
        {
          label: t.goToAlbum,
          onSelect: () => router.push(`/album/${encodeURIComponent(v.album!.id!)}`),
          hidden: !v.album?.id,
        },
      ];
  return <FloatingMenu x={at.x} y={at.y} items={items} onClose={onClose} />;
}

/** The playlist sheet of one song: where it is saved is marked, a tap toggles it there. */
function SinglePicker({
  at,
  track,
  onClose,
  adder,
}: {
  at: { x: number; y: number };
  track: Rec;
  onClose(): void;
  adder: ReturnType<typeof useAddToPlaylist>;
}) {
  const t = useMessages(listMessages);
  const pt = useMessages(playlistMessages);
  const auth = useAuth();
  const [where, setWhere] = useState<SaveDestinations | null>(null);
  useEffect(() => {
    let live = true;
    trackSaveDestinations(String(auth.userData?.id), String(track.id))
      .then((d) => live && setWhere(d))
      .catch(() => live && setWhere({ likedSongs: false, playlists: [] }));
    return () => {
      live = false;
    };
  }, [auth.userData?.id, track.id]);
  if (!where) return null;
  const mark = (on: boolean, label: string) => (on ? "✓ " : "") + label;
  return (
    <FloatingMenu
      x={at.x}
      y={at.y}
      onClose={onClose}
      items={[
        { label: t.newPlaylist, onSelect: () => void adder.createWith([track]) },
        { label: mark(where.likedSongs, pt.likedSongs), onSelect: () => void adder.toggleSingle(track, null, where) },
        ...adder.playlists.map((p) => {
          const on = where.playlists.some((d) => d.id === String(p.id) && d.containsTrack);
          return {
            label: mark(on, String(p.name ?? p.title ?? "")),
            onSelect: () => void adder.toggleSingle(track, p, where),
          };
        }),
      ]}
    />
  );
}

const TrackRow = memo(function TrackRow({
  listId,
  track,
  index,
  numbered,
  columns,
  notation,
  onPlay,
  onMenu,
}: {
  listId: string;
  track: Rec;
  index: number;
  numbered: boolean;
  columns: TrackColumns;
  notation: KeyNotation;
  onPlay(index: number): void;
  onMenu(index: number, at: { x: number; y: number }): void;
}) {
  const locale = useLocale();
  const t = useMessages(listMessages);
  const auth = useAuth();
  const v = trackView(track, locale);
  const sel = useRowSelection({ listId, id: v.id, index, track });
  const { dragProps, dragState } = useDraggable({
    id: `${listId}:${v.id}`,
    type: TRACK_DRAG_TYPE,
    data: { tracks: [track], listId },
    disabled: !auth.isAuthenticated,
    preview: <DragPreview track={track} count={1} />,
    resolve: () => {
      const r = resolveRowDrag(track, v.id, listId, sel.selection, sel.selectedTracks());
      return {
        data: { tracks: r.tracks, listId },
        preview: <DragPreview track={r.tracks[0] ?? track} count={r.count} />,
      };
    },
  });
  const dragged = ((dragState?.item.data as { tracks?: Rec[] } | undefined)?.tracks ?? []).some(
    (x) => String(x.id) === v.id,
  );
  const shape = { none: "", single: "rounded-md", first: "rounded-t-md", middle: "", last: "rounded-b-md" }[
    sel.runPosition
  ];
  return (
    <div
      {...dragProps}
      data-selectable-row
      data-context-menu-surface
      data-track-id={v.id}
      data-dragging={dragged ? "" : undefined}
      onClick={sel.onSelectClick}
      onDoubleClick={() => onPlay(index)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(index, { x: e.clientX, y: e.clientY });
      }}
      style={{ gridTemplateColumns: gridTemplate(columns) }}
      className={`track-row group grid select-none items-center gap-3 px-2 py-1.5 text-sm ${shape} ${
        sel.isSelected ? "bg-selected" : "hover:bg-hover"
      } ${dragged ? "opacity-50" : ""}`}
    >
      <span className="text-center text-fg-3">
        <span className="group-hover:hidden">
          {numbered ? (locale === "fa" ? (index + 1).toLocaleString("fa-IR") : index + 1) : ""}
        </span>
        <button type="button" aria-label={t.play} className="hidden group-hover:inline" onClick={() => onPlay(index)}>
          <Play size={14} aria-hidden />
        </button>
      </span>
      <span className="flex min-w-0 items-center gap-3">
        {v.image ? (
          <img src={v.image} alt="" className="h-10 w-10 shrink-0 rounded object-cover" />
        ) : (
          <span className="h-10 w-10 shrink-0 rounded bg-raised" />
        )}
        <span className="min-w-0">
          <span className="block truncate font-medium">{v.name}</span>
          <span className="flex min-w-0 items-center gap-1 truncate text-xs text-fg-3">
            <DownloadedMark trackId={v.id} />
            <span className="truncate">
              {v.artists.map((a, i) => (
                <span key={i}>
                  {i > 0 && (locale === "fa" ? "، " : ", ")}
                  {a.id ? <Link href={`/artist/${encodeURIComponent(a.id)}`}>{a.name}</Link> : a.name}
                </span>
              ))}
            </span>
          </span>
        </span>
      </span>
      {columns.album && (
        <span className="track-album truncate text-xs text-fg-3">
          {v.album?.id ? (
            <Link href={`/album/${encodeURIComponent(v.album.id)}`}>{v.album.name}</Link>
          ) : (
            (v.album?.name ?? "")
          )}
        </span>
      )}
      {columns.bpm && (
        <span className="track-bpm text-end text-xs tabular-nums text-fg-3">{bpmText(track, locale)}</span>
      )}
      {columns.key && <span className="track-key text-end text-xs text-fg-3">{keyText(track, notation)}</span>}
      {columns.releaseDate && (
        <span className="track-release truncate text-end text-xs text-fg-3">{releaseText(track, locale)}</span>
      )}
      {columns.duration && (
        <span className="text-end text-xs text-fg-3">
          {v.durationMs ? formatClock(v.durationMs / 1000, locale) : ""}
        </span>
      )}
      <button
        type="button"
        aria-label={t.moreOptions}
        className="opacity-0 group-hover:opacity-100"
        onClick={(e) => {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          onMenu(index, { x: r.left, y: r.bottom });
        }}
      >
        <MoreHorizontal size={16} aria-hidden />
      </button>
    </div>
  );
});

/** The heading row: the shown columns' names and the menu that picks them and the key notation. */
function ColumnsHeader({ columns, notation }: { columns: TrackColumns; notation: KeyNotation }) {
  const t = useMessages(viewMessages);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const close = useCallback(() => setAt(null), []);
  const names: Record<(typeof TRACK_COLUMNS)[number], string> = {
    album: t.album,
    bpm: t.bpm,
    key: t.key,
    releaseDate: t.releaseDate,
    duration: t.duration,
  };
  const items: MenuItem[] = [
    ...TRACK_COLUMNS.map((c) => ({
      label: names[c],
      checked: columns[c],
      onSelect: () => (setTrackColumn(c, !columns[c]), "keep" as const),
    })),
    // a notation is turned off only while the other one stays on
    {
      label: t.camelot,
      checked: notation.camelot,
      hidden: !columns.key,
      onSelect: () => (
        setKeyNotation({ ...notation, camelot: !notation.camelot || !notation.standard }),
        "keep" as const
      ),
    },
    {
      label: t.standard,
      checked: notation.standard,
      hidden: !columns.key,
      onSelect: () => (
        setKeyNotation({ camelot: notation.camelot, standard: !notation.standard || !notation.camelot }),
        "keep" as const
      ),
    },
  ];
  return (
    <div
      className="track-list-header grid items-center gap-3 border-b border-[var(--color-glass-border)] px-2 pb-1.5 text-xs text-fg-3"
      style={{ gridTemplateColumns: gridTemplate(columns) }}
    >
      <span className="text-center">#</span>
      <span>{t.title}</span>
      {TRACK_COLUMNS.filter((c) => columns[c]).map((c) => (
        <span key={c} className={c === "album" ? "truncate" : "truncate text-end"}>
          {names[c]}
        </span>
      ))}
      <button
        type="button"
        aria-label={t.columns}
        aria-haspopup="menu"
        data-action="columns"
        className="justify-self-center rounded p-0.5 hover:bg-hover"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setAt(at ? null : { x: document.dir === "rtl" ? r.left : r.right - 208, y: r.bottom + 4 });
        }}
      >
        <Columns3 size={14} aria-hidden />
      </button>
      {at && (
        <FloatingMenu
          x={Math.max(8, at.x)}
          y={at.y}
          onClose={close}
          header={<p className="px-3 py-1.5 text-xs text-fg-3">{t.columns}</p>}
          items={items}
        />
      )}
    </div>
  );
}

export function TrackList({
  listId,
  name,
  tracks,
  numbered = true,
  playlist,
  onChanged,
  aiContinuation,
  header = false,
}: TrackListProps) {
  const { columns, notation } = useTrackColumns();
  const selection = useSelection();
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; tracks: Rec[]; multi: boolean } | null>(null);
  const ids = useMemo(() => tracks.map((t) => trackView(t).id), [tracks]);
  const onPlay = useCallback(
    (index: number) => playList({ id: listId, name, tracks, ...(aiContinuation ? { aiContinuation } : {}) }, index),
    [listId, name, tracks, aiContinuation],
  );
  const onMenu = useCallback(
    (index: number, at: { x: number; y: number }) => {
      const own = tracks[index];
      const r = menuTargets(
        ids[index],
        listId,
        { listId: selection.listId, ids: selection.ids },
        selection.tracks(),
        own,
      );
      if (r.reselect) selection.replace(listId, ids[index], index);
      setMenu({ at, tracks: r.tracks, multi: r.multi });
    },
    [tracks, ids, listId, selection],
  );
  const close = useCallback(() => setMenu(null), []);
  return (
    <div className="track-list flex flex-col" data-list-id={listId}>
      {header && <ColumnsHeader columns={columns} notation={notation} />}
      {tracks.map((track, i) => (
        <TrackRow
          key={`${ids[i]}:${i}`}
          listId={listId}
          track={track}
          index={i}
          numbered={numbered}
          columns={columns}
          notation={notation}
          onPlay={onPlay}
          onMenu={onMenu}
        />
      ))}
      {menu && (
        <SongMenu
          at={menu.at}
          tracks={menu.tracks}
          multi={menu.multi}
          listName={name}
          playlist={playlist}
          onClose={close}
          onChanged={onChanged}
        />
      )}
    </div>
  );
}
