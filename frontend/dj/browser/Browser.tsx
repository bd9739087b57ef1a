// The console's library section: the tree of sources (search, the play
// queue, liked songs, downloaded songs, watched folders, local playlists,
// the user's own and other service playlists) beside a sortable, filterable
// track table from which tracks are loaded on the decks, queued, added to
// playlists, favourited, analysed and downloaded. Files dropped from the
// desktop go to the library and where they were dropped. While mounted it is
// the controller's `library` for browsing from a MIDI controller or the
// keyboard. Page event loop only; failed actions leave the view as it was.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  type MouseEvent,
  type PointerEvent,
} from "react";
import { invoke, listen } from "../../core/bridge";
import { useLocale, useMessages } from "../../core/i18n";
import { useAuth } from "../../core/session/AuthProvider";
import { isFavorited, useFavorite } from "../../catalog";
import {
  addFolder as addLibraryFolder,
  addToPlaylist,
  addTracks,
  analyse,
  createPlaylist,
  deletePlaylist,
  DownloadCell,
  downloadedTrack,
  folders as listFolders,
  folderTracks,
  fromDeckTrack,
  isLocal,
  lastPlaylist,
  pauseAnalysis,
  pauseDownloads,
  pickFolder,
  playlistTracks,
  removeFolder,
  removeFromPlaylist,
  renamePlaylist,
  rescanFolder,
  resumeDownloads,
  searchLocal,
  useAnalysisPaused,
  useAnalysisRuns,
  useDownloads,
  useKnown,
  usePlaylists,
  useScan,
  withAnalysis,
  type Item,
  type LibraryFolder,
  type Playlist,
} from "../../desktop";
import { browserWords, djMarks, djMessages } from "../messages";
import { trackKey } from "../../core/keys";
import { harmony } from "../rules";
import type { LibraryControl } from "../controller/surface";
import { clock, useMaster } from "../frame";
import type { BrowserSlotProps } from "../slots";
import { fetchCollection, fetchFeatures, fetchLibrary, searchTracks, type DjPlaylist, type DjTrack } from "../tracks";
import { arrange, keptOf, shownRows } from "./list";
import { browserReducer, browserSetters, initialBrowserState, type Naming, type Source } from "./state";
import { dragRow, type DropTarget } from "./drag";
import { useFileDrops } from "./files";
import { revealRow, ROW_HEIGHT, useRowWindow } from "./window";
import { ContextMenu, type MenuItem } from "./Menu";
import { clearQueue, dequeue, enqueue, enqueueAt, moveInQueue, useQueue } from "./queue";
import { splitPlaylists } from "./sources";
import { loadView, nextSort, saveView, type BrowserView, type SortKey } from "./view";
import "./browser.css";

export const SEARCH_DELAY_MS = 350;
/** Service tracks asked for their features at once. */
export const FEATURE_GROUP = 24;

const hasTempo = (t: DjTrack) => typeof t.features?.bpm === "number";

const keyOf = (s: Source) =>
  s.kind === "folder"
    ? "folder:" + s.folder.id
    : s.kind === "local-playlist"
      ? "local-playlist:" + s.playlist.id
      : s.kind === "playlist"
        ? "playlist:" + s.collection.id
        : s.kind;

/** The signed-in user's record, or null outside a sign-in. */
function useUserData(): Record<string, unknown> | null {
  try {
    return (useAuth().userData as Record<string, unknown> | null) ?? null;
  } catch {
    return null;
  }
}

const idOf = (user: Record<string, unknown> | null): string | null => {
  const id = user?.id;
  return typeof id === "string" || typeof id === "number" ? String(id) : null;
};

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

type Words = (typeof browserWords)["en"];

/** What a row's events do; one object for the browser's life, so that rows are redrawn only when they change. */
interface RowActions {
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
const Row = memo(function Row(p: RowProps) {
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

export function Browser({ engine, control, token, onLoad, onListChange }: BrowserSlotProps) {
  const w = useMessages(browserWords);
  const t = useMessages(djMessages).browser;
  const locale = useLocale();
  const userData = useUserData();
  const userId = idOf(userData);
  const queue = useQueue();
  const downloads = useDownloads();
  const analysisPaused = useAnalysisPaused();
  const known = useKnown();
  const localLists = usePlaylists();
  useMaster(engine);
  const [browser, dispatch] = useReducer(browserReducer, undefined, () => initialBrowserState(loadView()));
  const {
    source,
    text,
    service,
    folderList,
    naming,
    loaded,
    local,
    status,
    view,
    selected,
    focus,
    cursor,
    scanEnd,
    offline,
    compatible,
    menu,
  } = browser;
  const {
    setSource,
    setText,
    setService,
    setFolderList: setFolders,
    setNaming,
    setLoaded,
    setLocal,
    setStatus,
    setView,
    setSelected,
    setFocus,
    setCursor,
    setScanEnd,
    setOffline,
    setCompatible,
    setMenu,
  } = useMemo(() => browserSetters(dispatch), []);
  const runs = useAnalysisRuns();
  const closeMenu = useCallback(() => setMenu(null), [setMenu]);
  const mainRef = useRef<HTMLDivElement>(null);
  const toolsRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);

  useEffect(() => {
    void listFolders().then(setFolders);
    const offs: (() => void)[] = [];
    let live = true;
    const keep = (o: () => void) => (live ? offs.push(o) : o());
    void listen<{ finished?: boolean }>("library-scan", (e) => {
      if (!e?.finished) return;
      void listFolders().then(setFolders);
      setScanEnd((n) => n + 1);
    }).then(keep);
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, [setFolders, setScanEnd]);

  useEffect(() => {
    const abort = new AbortController();
    fetchLibrary(token, locale, abort.signal).then(
      (lib) => {
        if (abort.signal.aborted) return;
        setService(lib);
        setOffline(false);
      },
      () => {
        if (abort.signal.aborted) return;
        setService(null);
        setOffline(true);
      },
    );
    return () => abort.abort();
  }, [token, locale, setOffline, setService]);

  const playlists = useMemo(() => splitPlaylists(service?.playlists ?? [], userId), [service, userId]);
  const sources: Source[] = useMemo(
    () => [
      { kind: "search" },
      { kind: "queue" },
      { kind: "liked" },
      { kind: "downloaded" },
      ...folderList.map((folder): Source => ({ kind: "folder", folder })),
      ...localLists.map((playlist): Source => ({ kind: "local-playlist", playlist })),
      ...playlists.own.map((collection): Source => ({ kind: "playlist", collection, own: true })),
      ...playlists.others.map((collection): Source => ({ kind: "playlist", collection, own: false })),
    ],
    [folderList, localLists, playlists],
  );

  const completed = useMemo(() => downloads.filter((d) => d.status === "completed").map(downloadedTrack), [downloads]);
  const downloadOf = useMemo(() => new Map<string, Item>(downloads.map((d) => [d.id, d])), [downloads]);
  const scan = useScan(source.kind === "folder" ? source.folder.id : -1);

  const sourceKey = keyOf(source);
  const queueRows = source.kind === "queue" ? queue : null;
  const localRows = source.kind === "local-playlist" ? localLists : null;
  const downloadedRows = source.kind === "downloaded" ? completed : null;
  useEffect(() => {
    const abort = new AbortController();
    const run = async (): Promise<[DjTrack[], DjTrack[]]> => {
      switch (source.kind) {
        case "search": {
          const q = text.trim();
          if (!q) return [[], []];
          const [remote, mine] = await Promise.all([searchTracks(q, locale, abort.signal), searchLocal(q)]);
          return [remote, mine];
        }
        case "queue":
          return [[...queue], []];
        case "liked":
          return [service?.liked ?? [], []];
        case "downloaded":
          return [completed, []];
        case "folder":
          return [await folderTracks(source.folder.id), []];
        case "local-playlist":
          return [await playlistTracks(source.playlist.id), []];
        case "playlist":
          return [await fetchCollection(source.collection, token, locale, abort.signal), []];
      }
    };
    const start = () => {
      setStatus("loading");
      run()
        .then(async ([list, mine]) => {
          const [full, fullLocal] = await Promise.all([withAnalysis(list), withAnalysis(mine)]);
          if (abort.signal.aborted) return;
          setLoaded(full);
          setLocal(fullLocal);
          setSelected(0);
          setStatus("idle");
          if (offline) return;
          const missing = full.filter((t) => !isLocal(t) && !hasTempo(t)).map((t) => t.id);
          for (let i = 0; i < missing.length && !abort.signal.aborted; i += FEATURE_GROUP) {
            const found = await fetchFeatures(missing.slice(i, i + FEATURE_GROUP), abort.signal).catch(() => new Map());
            if (abort.signal.aborted) return;
            if (found.size > 0)
              setLoaded((list) => list.map((t) => (found.get(t.id) ? { ...t, features: found.get(t.id) } : t)));
          }
        })
        .catch(() => !abort.signal.aborted && setStatus("error"));
    };
    const timer = source.kind === "search" ? setTimeout(start, SEARCH_DELAY_MS) : (start(), null);
    return () => {
      if (timer) clearTimeout(timer);
      abort.abort();
    };
    // The source object changes with every folder list; its key names it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sourceKey, text, service, token, locale, queueRows, localRows, downloadedRows, scanEnd, known.analysed.size]);

  const liveDeck = engine.liveDeck();
  const liveKey = liveDeck?.displayKey() ?? null;
  // Three steps, each redone only when its own inputs change: a sort or a filter of the same list reuses the
  // list's sort orders (kept with the list) and the other step's result.
  const listed = useMemo(() => shownRows(local, loaded), [local, loaded]);
  const kept = useMemo(
    () =>
      keptOf(listed, {
        filters: view.filters,
        liveKey,
        compatible,
        favorite: (t) => !isLocal(t) && isFavorited(userData, { type: "track", id: t.id }),
        analysed: known.analysed,
        stems: known.stems,
      }),
    [listed, view.filters, liveKey, known, compatible, userData],
  );
  const rows = useMemo(() => arrange(listed, kept, view.sort), [listed, kept, view.sort]);
  const listChange = useRef(onListChange);
  listChange.current = onListChange;
  useEffect(() => {
    listChange.current(rows);
  }, [rows]);

  const changeView = (next: BrowserView) => {
    setView(next);
    saveView(next);
  };
  const open = (s: Source) => {
    setSource(s);
    setCursor(
      Math.max(
        0,
        sources.findIndex((x) => keyOf(x) === keyOf(s)),
      ),
    );
    setFocus("tracks");
  };
  /** Fetches the folder list again and opens the folder with this id. */
  const openFolder = async (id: number) => {
    const list = await listFolders();
    setFolders(list);
    const folder = list.find((f) => f.id === id);
    if (folder) open({ kind: "folder", folder });
  };
  const addFolder = async () => {
    try {
      const path = await pickFolder();
      if (!path) return;
      await openFolder(await addLibraryFolder(path));
    } catch (e) {
      console.error("[dj] add folder", e);
    }
  };
  useFileDrops({
    load: (deck, track) => onLoad(deck, track),
    openFolder: (id) => void openFolder(id),
    openQueue: () => open({ kind: "queue" }),
  });

  // The controller's browsing, kept current through a ref.
  const state = useRef({ rows, selected, focus, cursor, sources, onLoad, open });
  state.current = { rows, selected, focus, cursor, sources, onLoad, open };
  useEffect(() => {
    if (!control) return;
    const library: LibraryControl = {
      move(step) {
        const s = state.current;
        if (s.focus === "sources") setCursor(Math.max(0, Math.min(s.sources.length - 1, s.cursor + step)));
        else setSelected(Math.max(0, Math.min(s.rows.length - 1, s.selected + step)));
      },
      load(deck) {
        const track = state.current.rows[state.current.selected];
        if (track) state.current.onLoad(deck, track);
      },
      push() {
        const s = state.current;
        if (s.focus === "sources") {
          const next = s.sources[s.cursor];
          if (next) s.open(next);
          return;
        }
        const live = engine.liveDeck();
        const deck = live?.index === 0 && live.state.playing ? 1 : 0;
        const track = s.rows[s.selected];
        if (track) s.onLoad(deck, track);
      },
      back() {
        setFocus("sources");
      },
    };
    control.library = library;
    return () => {
      if (control.library === library) control.library = null;
    };
  }, [control, engine, setCursor, setFocus, setSelected]);

  const queued = useMemo(() => new Set(queue.map((q) => q.id)), [queue]);
  const analysedRow = (t: DjTrack) => hasTempo(t) || known.analysed.has(t.id);
  const openList = source.kind === "local-playlist" ? source.playlist.id : null;
  const otherLists = localLists.filter((p) => p.id !== openList);
  const last = lastPlaylist(localLists);
  const addTo = (id: number, track: DjTrack) => void addToPlaylist(id, [track]).catch(() => {});
  const downloadItems = (track: DjTrack): MenuItem[] => {
    if (isLocal(track)) return [];
    const entry = downloadOf.get(track.id);
    if (entry?.status === "pending" || entry?.status === "downloading")
      return [{ label: w.pauseDownload, onSelect: () => void pauseDownloads([track.id]).catch(() => {}) }];
    if (entry?.status === "paused")
      return [{ label: w.resumeDownload, onSelect: () => void resumeDownloads([track.id]).catch(() => {}) }];
    if (entry?.status === "completed") return [];
    return [{ label: w.download, onSelect: () => void addTracks([fromDeckTrack(track)]).catch(() => {}) }];
  };
  const trackMenu = (track: DjTrack): MenuItem[] => [
    ...(last && last.id !== openList ? [{ label: w.addToLast(last.name), onSelect: () => addTo(last.id, track) }] : []),
    {
      label: w.addToPlaylist,
      items: [
        ...otherLists.map((p) => ({ label: p.name, hint: String(p.tracks), onSelect: () => addTo(p.id, track) })),
        ...(otherLists.length ? ["-" as const] : []),
        { label: "+ " + w.newPlaylist + "…", onSelect: () => setNaming({ id: null, name: "", pending: track }) },
      ],
    },
    "-",
    { label: w.loadA, onSelect: () => onLoad(0, track) },
    { label: w.loadB, onSelect: () => onLoad(1, track) },
    "-",
    ...(queued.has(track.id)
      ? [{ label: w.removeFromQueue, onSelect: () => dequeue(track.id) }]
      : [
          { label: w.playNextItem, onSelect: () => enqueue(track, true) },
          { label: w.addToQueue, onSelect: () => enqueue(track) },
        ]),
    "-",
    {
      label: analysedRow(track) ? w.analyseAgain : w.analyse,
      disabled: runs.has(track.id),
      onSelect: () => void analyse([track]).catch(() => {}),
    },
    ...downloadItems(track),
    ...(known.stems.has(track.id)
      ? [
          {
            label: w.clearStems,
            danger: true,
            onSelect: () => void invoke("stems_clear", { track: track.id }).catch(() => {}),
          },
        ]
      : []),
    ...(openList !== null
      ? [
          "-" as const,
          {
            label: w.removeFromPlaylist,
            danger: true,
            onSelect: () => void removeFromPlaylist(openList, [track.id]).catch(() => {}),
          },
        ]
      : []),
  ];
  const playlistMenu = (p: Playlist): MenuItem[] => [
    { label: w.rename, onSelect: () => setNaming({ id: p.id, name: p.name, pending: null }) },
    {
      label: w.deletePlaylist,
      danger: true,
      onSelect: () =>
        void deletePlaylist(p.id).then(
          () => openList === p.id && setSource({ kind: "search" }),
          () => {},
        ),
    },
  ];
  const unanalysed = useMemo(
    () => rows.filter((t) => !hasTempo(t) && !known.analysed.has(t.id) && !runs.has(t.id)),
    [rows, known.analysed, runs],
  );
  const dropRow = (track: DjTrack, index: number, target: DropTarget) => {
    if (!target) return;
    if (target.kind === "deck") onLoad(target.deck, track);
    else if (target.kind === "queue-row") {
      if (source.kind === "queue") moveInQueue(index, target.index);
      else enqueueAt(track, target.index);
    } else if (target.kind === "queue") enqueue(track);
    else if (target.kind === "playlist") addTo(target.id, track);
  };
  const rowEvents = useRef<RowActions | null>(null);
  rowEvents.current = {
    select: (i) => setSelected(i),
    menu: (e, track, i) => {
      e.preventDefault();
      setSelected(i);
      setFocus("tracks");
      setMenu({ x: e.clientX, y: e.clientY, items: trackMenu(track) });
    },
    press: (e, track, i) => dragRow(e, track, (target) => dropRow(track, i, target)),
    load: (deck, track) => onLoad(deck, track),
  };
  const rowActions = useMemo<RowActions>(
    () => ({
      select: (i) => rowEvents.current?.select(i),
      menu: (e, track, i) => rowEvents.current?.menu(e, track, i),
      press: (e, track, i) => rowEvents.current?.press(e, track, i),
      load: (deck, track) => rowEvents.current?.load(deck, track),
    }),
    [],
  );
  const commitName = async () => {
    if (!naming) return;
    const name = naming.name.trim();
    setNaming(null);
    if (!name) return;
    try {
      if (naming.id !== null) {
        await renamePlaylist(naming.id, name);
        if (openList === naming.id && source.kind === "local-playlist")
          setSource({ kind: "local-playlist", playlist: { ...source.playlist, name } });
        return;
      }
      const id = await createPlaylist(name);
      if (naming.pending) await addToPlaylist(id, [naming.pending]);
      else open({ kind: "local-playlist", playlist: { id, name, tracks: 0 } });
    } catch {
      // A playlist that could not be made or renamed leaves the tree as it was.
    }
  };
  const nameField = (
    <input
      className="dj-browser__search"
      autoFocus
      maxLength={120}
      placeholder={w.playlistName}
      value={naming?.name ?? ""}
      onChange={(e) => setNaming((n) => (n ? { ...n, name: e.target.value } : n))}
      onBlur={() => void commitName()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") void commitName();
        else if (e.key === "Escape") setNaming(null);
      }}
    />
  );
  const label = (s: Source): string => {
    switch (s.kind) {
      case "search":
        return t.search;
      case "queue":
        return w.queue;
      case "liked":
        return w.songs;
      case "downloaded":
        return w.downloaded;
      case "folder":
        return s.folder.name;
      case "local-playlist":
        return s.playlist.name;
      case "playlist":
        return s.collection.name;
    }
  };
  const count = (s: Source) =>
    s.kind === "queue" && queue.length
      ? queue.length
      : s.kind === "downloaded" && completed.length
        ? completed.length
        : s.kind === "folder"
          ? s.folder.tracks
          : s.kind === "local-playlist"
            ? s.playlist.tracks
            : null;
  const heading = (s: Source, i: number) => {
    const prev = sources[i - 1];
    if (s.kind === "folder" && prev?.kind !== "folder") return w.folders;
    if (s.kind === "local-playlist" && prev?.kind !== "local-playlist") return w.localPlaylists;
    if (s.kind === "playlist" && s.own && !(prev?.kind === "playlist" && prev.own)) return w.myPlaylists;
    if (s.kind === "playlist" && !s.own && !(prev?.kind === "playlist" && !prev.own)) return w.saved;
    return null;
  };
  const head = (by: SortKey, text: string) => (
    <th key={by}>
      <button
        type="button"
        title={w.sortBy + " " + text}
        onClick={() => changeView({ ...view, sort: nextSort(view.sort, by) })}
      >
        {text + (view.sort?.by === by ? (view.sort.up ? " ↑" : " ↓") : "")}
      </button>
    </th>
  );
  const filtered = view.filters.fav || view.filters.analysed || view.filters.stems || compatible;
  const sourceEmpty = (): string => {
    switch (source.kind) {
      case "queue":
        return w.queueEmpty;
      case "downloaded":
        return w.noDownloads;
      case "folder":
        return source.folder.missing ? w.missing : w.emptyFolder;
      case "local-playlist":
        return w.emptyPlaylist;
      default:
        return t.empty;
    }
  };
  const empty = filtered && local.length + loaded.length > 0 ? w.nothingMatches : sourceEmpty();
  const decks = engine.decks.map((d) => d.state.track?.id ?? null);
  const showGroups =
    source.kind === "search" && local.length > 0 && loaded.some((r) => !local.some((l) => l.id === r.id));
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
  }, [selectedLine]);

  // The toolbar's download button: pause what runs, resume what waits, else queue what is not there.
  const { serviceRows, running, waiting, missingDownloads } = useMemo(() => {
    const serviceRows = rows.filter((r) => !isLocal(r));
    const statusOf = (r: DjTrack) => downloadOf.get(r.id)?.status;
    return {
      serviceRows,
      running: serviceRows.filter((r) => statusOf(r) === "pending" || statusOf(r) === "downloading"),
      waiting: serviceRows.filter((r) => statusOf(r) === "paused"),
      missingDownloads: serviceRows.filter((r) => statusOf(r) === undefined || statusOf(r) === "failed"),
    };
  }, [rows, downloadOf]);
  const offersDownloadAll =
    serviceRows.length > 0 &&
    (source.kind === "liked" ||
      source.kind === "playlist" ||
      source.kind === "local-playlist" ||
      source.kind === "queue");
  const downloadButton =
    running.length > 0 ? (
      <button type="button" onClick={() => void pauseDownloads(running.map((r) => r.id)).catch(() => {})}>
        {"❚❚ " + w.downloadingAll + " (" + running.length + ")"}
      </button>
    ) : waiting.length > 0 ? (
      <button type="button" onClick={() => void resumeDownloads(waiting.map((r) => r.id)).catch(() => {})}>
        {"▶ " + w.resumeDownload + " (" + waiting.length + ")"}
      </button>
    ) : offersDownloadAll ? (
      <button
        type="button"
        disabled={missingDownloads.length === 0}
        onClick={() => void addTracks(missingDownloads.map(fromDeckTrack)).catch(() => {})}
      >
        {missingDownloads.length === 0
          ? "✓ " + w.allDownloaded
          : "↓ " + w.downloadAll + " (" + missingDownloads.length + ")"}
      </button>
    ) : null;

  // The toolbar's analysis button: the running analyses and their pause, else "Analyse all".
  const analysing = useMemo(() => rows.filter((r) => runs.has(r.id)), [rows, runs]);
  const unqueued = useMemo(() => rows.filter((r) => !queued.has(r.id)), [rows, queued]);
  const analysisButton =
    analysing.length > 0 || (analysisPaused && runs.size > 0) ? (
      <button
        type="button"
        title={analysisPaused ? w.resume : w.pause}
        onClick={() => void pauseAnalysis(!analysisPaused).catch(() => {})}
      >
        {analysisPaused
          ? "▶ " + w.resume + ": " + w.analyse + " (" + runs.size + ")"
          : "❚❚ " + w.analysing + " (" + analysing.length + ")"}
      </button>
    ) : rows.length > 0 ? (
      <button type="button" disabled={unanalysed.length === 0} onClick={() => void analyse(unanalysed).catch(() => {})}>
        {w.analyseAll + (unanalysed.length ? " (" + unanalysed.length + ")" : "")}
      </button>
    ) : null;

  return (
    <div className="dj-browser" data-focus={focus}>
      <nav className="dj-browser__sources" aria-label={t.search}>
        {sources.map((s, i) => (
          <div key={keyOf(s)}>
            {heading(s, i) && <div className="dj-browser__group">{heading(s, i)}</div>}
            {s.kind === "local-playlist" && naming?.id === s.playlist.id ? (
              nameField
            ) : (
              <button
                type="button"
                className="dj-browser__source"
                aria-current={keyOf(s) === sourceKey ? "true" : undefined}
                data-cursor={(focus === "sources" && i === cursor) || undefined}
                data-missing={(s.kind === "folder" && s.folder.missing) || undefined}
                data-queue-drop={s.kind === "queue" ? "" : undefined}
                data-playlist-drop={s.kind === "local-playlist" ? s.playlist.id : undefined}
                onClick={() => open(s)}
                onContextMenu={
                  s.kind === "local-playlist"
                    ? (e) => {
                        e.preventDefault();
                        setMenu({ x: e.clientX, y: e.clientY, items: playlistMenu(s.playlist) });
                      }
                    : undefined
                }
              >
                <span>{label(s)}</span>
                {count(s) !== null && <span className="dj-browser__count">{count(s)}</span>}
              </button>
            )}
            {s.kind === "downloaded" && folderList.length === 0 && <div className="dj-browser__group">{w.folders}</div>}
          </div>
        ))}
        <button type="button" className="dj-browser__add" onClick={() => void addFolder()}>
          {"+ " + w.addFolder}
        </button>
        {naming !== null && naming.id === null ? (
          nameField
        ) : (
          <button
            type="button"
            className="dj-browser__add"
            onClick={() => setNaming({ id: null, name: "", pending: null })}
          >
            {"+ " + w.newPlaylist}
          </button>
        )}
      </nav>
      <div className="dj-browser__main" ref={mainRef}>
        <div className="dj-browser__tools" ref={toolsRef}>
          <button type="button" onClick={() => setFocus("sources")}>
            {"‹ " + t.back}
          </button>
          {source.kind === "search" && (
            <input
              type="search"
              className="dj-browser__search"
              placeholder={t.searchPlaceholder}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          )}
          {liveKey && (
            <button
              type="button"
              aria-pressed={compatible}
              title={t.compatibleHint}
              onClick={() => setCompatible(!compatible)}
            >
              {t.compatible}
            </button>
          )}
          {source.kind === "queue" && queue.length > 0 && (
            <button type="button" onClick={clearQueue}>
              {w.clearQueue}
            </button>
          )}
          {source.kind !== "queue" && rows.length > 0 && (
            <button type="button" disabled={unqueued.length === 0} onClick={() => enqueue(unqueued)}>
              {unqueued.length === 0 ? "✓ " + w.allQueued : "+ " + w.addAllToQueue + " (" + unqueued.length + ")"}
            </button>
          )}
          {(["fav", "analysed", "stems"] as const).map((f) => (
            <button
              key={f}
              type="button"
              aria-pressed={view.filters[f]}
              title={w.filters[f]}
              onClick={() => changeView({ ...view, filters: { ...view.filters, [f]: !view.filters[f] } })}
            >
              {f === "fav" ? "★" : f === "analysed" ? "A" : "S"}
            </button>
          ))}
          {downloadButton}
          {analysisButton}
          {source.kind === "folder" && (
            <>
              <button
                type="button"
                disabled={scan !== null}
                onClick={() => void rescanFolder(source.folder.id).catch(() => {})}
              >
                {w.rescan}
              </button>
              <button
                type="button"
                onClick={() =>
                  void removeFolder(source.folder.id)
                    .then(async () => {
                      setFolders(await listFolders());
                      open({ kind: "downloaded" });
                    })
                    .catch(() => {})
                }
              >
                {w.remove}
              </button>
            </>
          )}
          {/* Sentences take their own direction inside the console's left-to-right layout. */}
          <span className="dj-browser__status" dir="auto">
            {offline
              ? w.offline
              : scan
                ? w.scanning(scan.done, scan.total)
                : status === "loading"
                  ? t.loading
                  : status === "error"
                    ? t.failed
                    : t.hint}
          </span>
        </div>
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
                  queueView={source.kind === "queue"}
                  onA={decks[0] === track.id}
                  onB={decks[1] === track.id}
                  inQueue={queued.has(track.id)}
                  stems={known.stems.has(track.id)}
                  analysedHere={known.analysed.has(track.id)}
                  progress={runs.has(track.id) ? (runs.get(track.id) ?? 0) : null}
                  download={downloadOf.get(track.id)}
                  liveKey={liveKey}
                  words={w}
                  actions={rowActions}
                />
              );
            })}
            {slice.end < items.length && (
              <tr aria-hidden="true" style={{ height: (items.length - slice.end) * ROW_HEIGHT }} />
            )}
          </tbody>
        </table>
        {rows.length === 0 && status === "idle" && (
          <p className="dj-empty" dir="auto">
            {empty}
          </p>
        )}
        <ContextMenu menu={menu} onClose={closeMenu} />
      </div>
    </div>
  );
}
