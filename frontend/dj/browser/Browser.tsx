// The console's library section: the tree of sources (search, the play
// queue, liked songs, downloaded songs, watched folders, local playlists,
// the user's own and other service playlists) beside a sortable, filterable
// track table from which tracks are loaded on the decks, queued, added to
// playlists, favourited, analysed and downloaded. Files dropped from the
// desktop go to the library and where they were dropped. While mounted it is
// the controller's `library` for browsing from a MIDI controller or the
// keyboard. Page event loop only; failed actions leave the view as it was.
//
// This component holds the browser's state and what the parts share; the
// parts a user sees are their own components: the tree (Sources.tsx), the
// toolbar (Toolbar.tsx), the table (TrackTable.tsx, Row.tsx) and the menus
// (menus.ts); where the lists come from is loading.ts.
import { useCallback, useEffect, useMemo, useReducer, useRef, type MouseEvent } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { useAuth } from "../../core/session/AuthProvider";
import { isFavorited } from "../../catalog";
import {
  addFolder as addLibraryFolder,
  addToPlaylist,
  createPlaylist,
  downloadedTrack,
  folders as listFolders,
  isLocal,
  pickFolder,
  renamePlaylist,
  useAnalysisRuns,
  useDownloads,
  useKnown,
  usePlaylists,
  useScan,
  type Item,
  type Playlist,
} from "../../desktop";
import { browserWords, djMessages } from "../messages";
import { useMaster } from "../frame";
import type { BrowserSlotProps } from "../slots";
import type { DjTrack } from "../tracks";
import { arrange, keptOf, shownRows } from "./list";
import { browserReducer, browserSetters, initialBrowserState, type Source } from "./state";
import { dragRow, type DropTarget } from "./drag";
import { useFileDrops } from "./files";
import { useLibraryControl } from "./libraryControl";
import { useFolders, useServiceLibrary, useSourceTracks } from "./loading";
import { ContextMenu } from "./Menu";
import { addTo, playlistMenu, trackMenu, type MenuContext } from "./menus";
import { enqueue, enqueueAt, moveInQueue, useQueue } from "./queue";
import type { RowActions } from "./Row";
import { Sources } from "./Sources";
import { keyOf, splitPlaylists } from "./sources";
import { Toolbar } from "./Toolbar";
import { TrackTable } from "./TrackTable";
import { loadView, saveView, type BrowserView } from "./view";
import "./browser.css";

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

export function Browser({ engine, control, token, onLoad, onListChange }: BrowserSlotProps) {
  const w = useMessages(browserWords);
  const t = useMessages(djMessages).browser;
  const locale = useLocale();
  const userData = useUserData();
  const userId = idOf(userData);
  const queue = useQueue();
  const downloads = useDownloads();
  const known = useKnown();
  const runs = useAnalysisRuns();
  const localLists = usePlaylists();
  useMaster(engine);
  const [browser, dispatch] = useReducer(browserReducer, undefined, () => initialBrowserState(loadView()));
  const { source, text, service, folderList, naming, loaded, local, status, view, selected, focus, cursor } = browser;
  const { scanEnd, offline, compatible, menu } = browser;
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
  const closeMenu = useCallback(() => setMenu(null), [setMenu]);
  const mainRef = useRef<HTMLDivElement>(null);
  const toolsRef = useRef<HTMLDivElement>(null);

  useFolders(setFolders, setScanEnd);
  useServiceLibrary(token, locale, setService, setOffline);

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
  useSourceTracks(
    {
      source,
      sourceKey,
      text,
      service,
      token,
      locale,
      queue,
      localLists,
      completed,
      scanEnd,
      analysedCount: known.analysed.size,
      offline,
    },
    { setStatus, setLoaded, setLocal, setSelected },
  );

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
  useLibraryControl(
    control,
    engine,
    { rows, selected, focus, cursor, sources, onLoad, open },
    { setCursor, setSelected, setFocus },
  );

  const queued = useMemo(() => new Set(queue.map((q) => q.id)), [queue]);
  const openList = source.kind === "local-playlist" ? source.playlist.id : null;
  const menus: MenuContext = {
    words: w,
    localLists,
    openList,
    queued,
    runs,
    known,
    downloadOf,
    load: onLoad,
    startNaming: setNaming,
    leaveList: () => setSource({ kind: "search" }),
  };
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
      setMenu({ x: e.clientX, y: e.clientY, items: trackMenu(menus, track) });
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
  const showGroups =
    source.kind === "search" && local.length > 0 && loaded.some((r) => !local.some((l) => l.id === r.id));

  return (
    <div className="dj-browser" data-focus={focus}>
      <Sources
        sources={sources}
        current={sourceKey}
        focus={focus}
        cursor={cursor}
        naming={naming}
        nameField={nameField}
        queueLength={queue.length}
        downloadedLength={completed.length}
        open={open}
        playlistMenu={(e: MouseEvent, p: Playlist) =>
          setMenu({ x: e.clientX, y: e.clientY, items: playlistMenu(menus, p) })
        }
        addFolder={() => void addFolder()}
        newPlaylist={() => setNaming({ id: null, name: "", pending: null })}
      />
      <div className="dj-browser__main" ref={mainRef}>
        <Toolbar
          toolsRef={toolsRef}
          source={source}
          text={text}
          setText={setText}
          liveKey={liveKey}
          compatible={compatible}
          setCompatible={setCompatible}
          rows={rows}
          queueLength={queue.length}
          queued={queued}
          view={view}
          changeView={changeView}
          downloadOf={downloadOf}
          scan={scan}
          status={status}
          offline={offline}
          onBack={() => setFocus("sources")}
          onFolderRemoved={async () => {
            setFolders(await listFolders());
            open({ kind: "downloaded" });
          }}
        />
        <TrackTable
          rows={rows}
          local={local}
          showGroups={showGroups}
          selected={selected}
          queueView={source.kind === "queue"}
          decks={engine.decks.map((d) => d.state.track?.id ?? null)}
          queued={queued}
          known={known}
          runs={runs}
          downloadOf={downloadOf}
          liveKey={liveKey}
          view={view}
          changeView={changeView}
          actions={rowActions}
          mainRef={mainRef}
          toolsRef={toolsRef}
        />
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
