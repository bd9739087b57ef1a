// The console's library section: the tree of sources (search, the play
// queue, liked songs, watched folders, the user's own and other service
// playlists) beside a sortable, filterable track table from which tracks are
// loaded on the decks and queued. While mounted it is the controller's
// `library` for browsing from a MIDI controller or the keyboard.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen } from "../../app/bridge";
import { useLocale, useMessages } from "../../app/i18n";
import { useAuth } from "../../catalog/auth/AuthProvider";
import type { LibraryControl } from "../controller/surface";
import { clock, useMaster } from "../frame";
import { browserWords, djMessages } from "../messages";
import { trackKey } from "../rules";
import type { BrowserSlotProps } from "../slots";
import { fetchCollection, fetchFeatures, fetchLibrary, searchTracks, type DjPlaylist, type DjTrack } from "../tracks";
import {
  addFolder as addLibraryFolder,
  addToPlaylist,
  analyse,
  createPlaylist,
  folders as listFolders,
  folderTracks,
  isLocal,
  pickFolder,
  playlistTracks,
  removeFromPlaylist,
  rescanFolder,
  searchLocal,
  useAnalysisRuns,
  useKnown,
  usePlaylists,
  withAnalysis,
  type LibraryFolder,
  type Playlist,
} from "../../desktop/library";
import { filterTracks, shownRows, sortTracks } from "./list";
import { dragRow, type DropTarget } from "./drag";
import { ContextMenu, type MenuItem } from "./Menu";
import { clearQueue, dequeue, enqueue, enqueueAt, moveInQueue, useQueue } from "./queue";
import { splitPlaylists } from "./sources";
import { loadView, nextSort, saveView, type BrowserView, type SortKey } from "./view";
import "./browser.css";

export const SEARCH_DELAY_MS = 350;
/** Service tracks asked for their features at once. */
export const FEATURE_GROUP = 24;

const hasTempo = (t: DjTrack) => typeof t.features?.bpm === "number";

type Source =
  | { kind: "search" }
  | { kind: "queue" }
  | { kind: "liked" }
  | { kind: "folder"; folder: LibraryFolder }
  | { kind: "local-playlist"; playlist: Playlist }
  | { kind: "playlist"; collection: DjPlaylist; own: boolean };

const keyOf = (s: Source) =>
  s.kind === "folder"
    ? "folder:" + s.folder.id
    : s.kind === "local-playlist"
      ? "local-playlist:" + s.playlist.id
      : s.kind === "playlist"
        ? "playlist:" + s.collection.id
        : s.kind;

/** The signed-in user's id, or null outside a sign-in. */
function useUserId(): string | null {
  let id: unknown = null;
  try {
    id = (useAuth().userData as { id?: unknown } | null)?.id;
  } catch {
    id = null;
  }
  return typeof id === "string" || typeof id === "number" ? String(id) : null;
}

export function Browser({ engine, control, token, onLoad, onListChange }: BrowserSlotProps) {
  const w = useMessages(browserWords);
  const t = useMessages(djMessages).browser;
  const locale = useLocale();
  const userId = useUserId();
  const queue = useQueue();
  const known = useKnown();
  const localLists = usePlaylists();
  useMaster(engine);
  const [source, setSource] = useState<Source>({ kind: "search" });
  const [text, setText] = useState("");
  const [service, setService] = useState<{ liked: DjTrack[]; playlists: DjPlaylist[] } | null>(null);
  const [folderList, setFolders] = useState<LibraryFolder[]>([]);
  const [naming, setNaming] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<DjTrack[]>([]);
  const [local, setLocal] = useState<DjTrack[]>([]);
  const [status, setStatus] = useState<"idle" | "loading" | "error">("idle");
  const [view, setView] = useState<BrowserView>(loadView);
  const [selected, setSelected] = useState(0);
  const [focus, setFocus] = useState<"tracks" | "sources">("tracks");
  const [cursor, setCursor] = useState(0);
  const [scanEnd, setScanEnd] = useState(0);
  const [offline, setOffline] = useState(false);
  const [compatible, setCompatible] = useState(false);
  const runs = useAnalysisRuns();
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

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
  }, []);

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
  }, [token, locale]);

  const playlists = useMemo(() => splitPlaylists(service?.playlists ?? [], userId), [service, userId]);
  const sources: Source[] = useMemo(
    () => [
      { kind: "search" },
      { kind: "queue" },
      { kind: "liked" },
      ...folderList.map((folder): Source => ({ kind: "folder", folder })),
      ...localLists.map((playlist): Source => ({ kind: "local-playlist", playlist })),
      ...playlists.own.map((collection): Source => ({ kind: "playlist", collection, own: true })),
      ...playlists.others.map((collection): Source => ({ kind: "playlist", collection, own: false })),
    ],
    [folderList, localLists, playlists],
  );

  const sourceKey = keyOf(source);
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
            if (found.size > 0) setLoaded((list) => list.map((t) => (found.get(t.id) ? { ...t, features: found.get(t.id) } : t)));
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
  }, [
    sourceKey,
    text,
    service,
    token,
    locale,
    source.kind === "queue" ? queue : null,
    source.kind === "local-playlist" ? localLists : null,
    scanEnd,
    known.analysed.size,
  ]);

  const liveDeck = engine.liveDeck();
  const liveKey = liveDeck?.displayKey() ?? null;
  const rows = useMemo(
    () =>
      sortTracks(
        filterTracks(shownRows(local, loaded), {
          filters: view.filters,
          liveKey,
          compatible,
          favorite: () => false,
          analysed: known.analysed,
          stems: known.stems,
        }),
        view.sort,
      ),
    [local, loaded, view, liveKey, known, compatible],
  );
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
    setCursor(Math.max(0, sources.findIndex((x) => keyOf(x) === keyOf(s))));
    setFocus("tracks");
  };
  const addFolder = async () => {
    try {
      const path = await pickFolder();
      if (!path) return;
      const id = await addLibraryFolder(path);
      const list = await listFolders();
      setFolders(list);
      const folder = list.find((f) => f.id === id);
      if (folder) open({ kind: "folder", folder });
    } catch (e) {
      console.error("[dj] add folder", e);
    }
  };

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
  }, [control, engine]);

  const queued = new Set(queue.map((q) => q.id));
  const analysedRow = (t: DjTrack) => hasTempo(t) || known.analysed.has(t.id);
  const otherLists = localLists.filter((p) => !(source.kind === "local-playlist" && source.playlist.id === p.id));
  const trackMenu = (track: DjTrack): MenuItem[] => [
    ...(otherLists.length
      ? [
          {
            label: w.addToPlaylist,
            items: otherLists.map((p) => ({
              label: p.name,
              hint: String(p.tracks),
              onSelect: () => void addToPlaylist(p.id, [track]).catch(() => {}),
            })),
          },
          "-" as const,
        ]
      : []),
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
    ...(known.stems.has(track.id)
      ? [{ label: w.clearStems, danger: true, onSelect: () => void invoke("stems_clear", { track: track.id }).catch(() => {}) }]
      : []),
    ...(source.kind === "local-playlist"
      ? [
          "-" as const,
          {
            label: w.removeFromPlaylist,
            danger: true,
            onSelect: () => void removeFromPlaylist(source.playlist.id, [track.id]).catch(() => {}),
          },
        ]
      : []),
  ];
  const unanalysed = rows.filter((t) => !analysedRow(t) && !runs.has(t.id));
  const dropRow = (track: DjTrack, index: number, target: DropTarget) => {
    if (!target) return;
    if (target.kind === "deck") onLoad(target.deck, track);
    else if (target.kind === "queue-row") {
      if (source.kind === "queue") moveInQueue(index, target.index);
      else enqueueAt(track, target.index);
    } else if (target.kind === "queue") enqueue(track);
    else if (target.kind === "playlist") void addToPlaylist(target.id, [track]).catch(() => {});
  };
  const commitName = async () => {
    const name = (naming ?? "").trim();
    setNaming(null);
    if (!name) return;
    try {
      const id = await createPlaylist(name);
      open({ kind: "local-playlist", playlist: { id, name, tracks: 0 } });
    } catch {
      // A playlist that could not be made leaves the tree as it was.
    }
  };
  const label = (s: Source) =>
    s.kind === "search"
      ? t.search
      : s.kind === "queue"
        ? w.queue
        : s.kind === "liked"
          ? w.songs
          : s.kind === "folder"
            ? s.folder.name
            : s.kind === "local-playlist"
              ? s.playlist.name
              : s.collection.name;
  const count = (s: Source) =>
    s.kind === "queue" && queue.length
      ? queue.length
      : s.kind === "folder"
        ? s.folder.tracks
        : s.kind === "local-playlist"
          ? s.playlist.tracks
          : null;
  const heading = (s: Source, i: number) => {
    const prev = sources[i - 1];
    if (s.kind === "folder" && prev?.kind !== "folder") return w.folders;
    if (s.kind === "local-playlist" && prev?.kind !== "local-playlist") return w.localPlaylists;
    if (s.kind === "playlist" && s.own && !(prev?.kind === "playlist" && prev.own)) return t.playlists;
    if (s.kind === "playlist" && !s.own && !(prev?.kind === "playlist" && !prev.own)) return w.saved;
    return null;
  };
  const head = (by: SortKey, text: string) => (
    <th key={by}>
      <button type="button" title={w.sortBy + " " + text} onClick={() => changeView({ ...view, sort: nextSort(view.sort, by) })}>
        {text + (view.sort?.by === by ? (view.sort.up ? " ↑" : " ↓") : "")}
      </button>
    </th>
  );
  const empty =
    source.kind === "queue"
      ? w.queueEmpty
      : source.kind === "folder"
        ? source.folder.missing
          ? w.missing
          : w.emptyFolder
        : source.kind === "local-playlist"
          ? w.emptyPlaylist
          : "";
  const decks = engine.decks.map((d) => d.state.track?.id ?? null);
  const showGroups = source.kind === "search" && local.length > 0 && loaded.some((r) => !local.some((l) => l.id === r.id));
  const localIds = new Set(local.map((l) => l.id));

  return (
    <div className="dj-browser" data-focus={focus}>
      <nav className="dj-browser__sources" aria-label={t.search}>
        {sources.map((s, i) => (
          <div key={keyOf(s)}>
            {heading(s, i) && <div className="dj-browser__group">{heading(s, i)}</div>}
            <button
              type="button"
              className="dj-browser__source"
              aria-current={keyOf(s) === sourceKey ? "true" : undefined}
              data-cursor={(focus === "sources" && i === cursor) || undefined}
              data-missing={(s.kind === "folder" && s.folder.missing) || undefined}
              data-queue-drop={s.kind === "queue" ? "" : undefined}
              data-playlist-drop={s.kind === "local-playlist" ? s.playlist.id : undefined}
              onClick={() => open(s)}
            >
              <span>{label(s)}</span>
              {count(s) !== null && <span className="dj-browser__count">{count(s)}</span>}
            </button>
            {s.kind === "liked" && folderList.length === 0 && <div className="dj-browser__group">{w.folders}</div>}
          </div>
        ))}
        <button type="button" className="dj-browser__add" onClick={() => void addFolder()}>
          {"+ " + w.addFolder}
        </button>
        {naming === null ? (
          <button type="button" className="dj-browser__add" onClick={() => setNaming("")}>
            {"+ " + w.newPlaylist}
          </button>
        ) : (
          <input
            className="dj-browser__search"
            autoFocus
            maxLength={120}
            placeholder={w.playlistName}
            value={naming}
            onChange={(e) => setNaming(e.target.value)}
            onBlur={() => void commitName()}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter") void commitName();
              else if (e.key === "Escape") setNaming(null);
            }}
          />
        )}
      </nav>
      <div className="dj-browser__main">
        <div className="dj-browser__tools">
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
            <button type="button" aria-pressed={compatible} title={t.compatibleHint} onClick={() => setCompatible(!compatible)}>
              {t.compatible}
            </button>
          )}
          {source.kind === "queue" && queue.length > 0 && (
            <button type="button" onClick={clearQueue}>
              {w.clearQueue}
            </button>
          )}
          {source.kind !== "queue" && rows.length > 0 && (
            <button type="button" disabled={rows.every((r) => queued.has(r.id))} onClick={() => enqueue(rows.filter((r) => !queued.has(r.id)))}>
              {rows.every((r) => queued.has(r.id))
                ? "✓ " + w.allQueued
                : "+ " + w.addAllToQueue + " (" + rows.filter((r) => !queued.has(r.id)).length + ")"}
            </button>
          )}
          {(["analysed", "stems"] as const).map((f) => (
            <button
              key={f}
              type="button"
              aria-pressed={view.filters[f]}
              title={w.filters[f]}
              onClick={() => changeView({ ...view, filters: { ...view.filters, [f]: !view.filters[f] } })}
            >
              {f === "analysed" ? "A" : "S"}
            </button>
          ))}
          {rows.length > 0 && (
            <button type="button" disabled={unanalysed.length === 0} onClick={() => void analyse(unanalysed).catch(() => {})}>
              {w.analyseAll + (unanalysed.length ? " (" + unanalysed.length + ")" : "")}
            </button>
          )}
          {source.kind === "folder" && (
            <button type="button" onClick={() => void rescanFolder(source.folder.id).catch(() => {})}>
              {w.rescan}
            </button>
          )}
          <span className="dj-browser__status">
            {offline ? w.offline : status === "loading" ? t.loading : status === "error" ? t.failed : t.hint}
          </span>
        </div>
        <table className="dj-browser__table">
          <thead>
            <tr>
              <th />
              {head("name", t.name)}
              {head("artist", t.artist)}
              {head("bpm", t.bpm)}
              {head("key", t.key)}
              {head("time", t.time)}
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((track, i) => {
              const key = trackKey(track.features);
              const bpm = typeof track.features?.bpm === "number" ? Math.round(track.features.bpm) : null;
              const inQueue = queued.has(track.id);
              return [
                showGroups && i === 0 && localIds.has(track.id) ? (
                  <tr key="group-local" className="dj-browser__grouprow">
                    <td colSpan={7}>{w.onThisMac}</td>
                  </tr>
                ) : null,
                showGroups && !localIds.has(track.id) && (i === 0 || localIds.has(rows[i - 1].id)) ? (
                  <tr key="group-service" className="dj-browser__grouprow">
                    <td colSpan={7}>Morvink</td>
                  </tr>
                ) : null,
                <tr
                  key={track.id}
                  className="dj-browser__row"
                  aria-selected={i === selected}
                  data-queue-row={source.kind === "queue" ? i : undefined}
                  title={source.kind === "queue" ? w.dragToReorder : undefined}
                  onClick={() => setSelected(i)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setSelected(i);
                    setFocus("tracks");
                    setMenu({ x: e.clientX, y: e.clientY, items: trackMenu(track) });
                  }}
                  onDragStart={(e) => e.preventDefault()}
                  onPointerDown={(e) => dragRow(e, track, (target) => dropRow(track, i, target))}
                >
                  <td className="dj-browser__load">
                    {[0, 1].map((d) => (
                      <button
                        key={d}
                        type="button"
                        data-on={decks[d] === track.id || undefined}
                        aria-label={"Load " + track.name + " on deck " + (d === 0 ? "A" : "B")}
                        onClick={() => onLoad(d, track)}
                      >
                        {d === 0 ? "A" : "B"}
                      </button>
                    ))}
                  </td>
                  <td>
                    {track.name}
                    {known.stems.has(track.id) && (
                      <span className="dj-browser__tag" title={w.stems}>
                        S
                      </span>
                    )}
                  </td>
                  <td>{track.artist}</td>
                  <td>{bpm ?? "—"}</td>
                  <td style={key ? { color: "hsl(" + key.hue + " 80% 70%)" } : undefined}>{key?.label ?? "—"}</td>
                  <td>{typeof track.durationMs === "number" ? clock(track.durationMs / 1000) : "—"}</td>
                  <td className="dj-browser__actions">
                    {runs.has(track.id) ? (
                      <span className="dj-browser__tag" title={w.analysing}>
                        {Math.round((runs.get(track.id) ?? 0) * 100) + "%"}
                      </span>
                    ) : !analysedRow(track) ? (
                      <button type="button" title={w.analyse} onClick={() => void analyse([track]).catch(() => {})}>
                        A
                      </button>
                    ) : known.analysed.has(track.id) ? (
                      <span className="dj-browser__muted" title={w.analysed}>
                        A
                      </span>
                    ) : null}
                    <button
                      type="button"
                      title={source.kind === "queue" || inQueue ? w.removeFromQueue : w.addToQueue + " · " + w.playNext}
                      onClick={(e) => (source.kind === "queue" || inQueue ? dequeue(track.id) : enqueue(track, e.shiftKey))}
                    >
                      {source.kind === "queue" ? "×" : inQueue ? "✓" : "+"}
                    </button>
                  </td>
                </tr>,
              ];
            })}
          </tbody>
        </table>
        {rows.length === 0 && status === "idle" && empty && <p className="dj-empty">{empty}</p>}
        <ContextMenu menu={menu} onClose={closeMenu} />
      </div>
    </div>
  );
}
