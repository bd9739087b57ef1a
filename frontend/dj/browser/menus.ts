// The music browser's context menus: a track's (playlists, decks, queue,
// analysis, download, stems, removal from the open playlist) and a local
// playlist's (rename, delete). Failed actions leave the view as it was.
import { invoke } from "../../core/bridge";
import {
  addToPlaylist,
  addTracks,
  analyse,
  deletePlaylist,
  fromDeckTrack,
  isLocal,
  lastPlaylist,
  pauseDownloads,
  removeFromPlaylist,
  resumeDownloads,
  type Item,
  type Playlist,
  type useAnalysisRuns,
  type useKnown,
} from "../../desktop";
import type { DjTrack } from "../tracks";
import type { MenuItem } from "./Menu";
import { dequeue, enqueue } from "./queue";
import { hasTempo, type Words } from "./Row";
import type { Naming } from "./state";

export interface MenuContext {
  words: Words;
  localLists: Playlist[];
  /** The local playlist the list shows, if any. */
  openList: number | null;
  queued: Set<string>;
  runs: ReturnType<typeof useAnalysisRuns>;
  known: ReturnType<typeof useKnown>;
  downloadOf: Map<string, Item>;
  load(deck: number, track: DjTrack): void;
  startNaming(naming: Naming): void;
  /** The open playlist was deleted. */
  leaveList(): void;
}

export const addTo = (id: number, track: DjTrack) => void addToPlaylist(id, [track]).catch(() => {});

function downloadItems(c: MenuContext, track: DjTrack): MenuItem[] {
  const w = c.words;
  if (isLocal(track)) return [];
  const entry = c.downloadOf.get(track.id);
  if (entry?.status === "pending" || entry?.status === "downloading")
    return [{ label: w.pauseDownload, onSelect: () => void pauseDownloads([track.id]).catch(() => {}) }];
  if (entry?.status === "paused")
    return [{ label: w.resumeDownload, onSelect: () => void resumeDownloads([track.id]).catch(() => {}) }];
  if (entry?.status === "completed") return [];
  return [{ label: w.download, onSelect: () => void addTracks([fromDeckTrack(track)]).catch(() => {}) }];
}

export function trackMenu(c: MenuContext, track: DjTrack): MenuItem[] {
  const w = c.words;
  const { openList } = c;
  const otherLists = c.localLists.filter((p) => p.id !== openList);
  const last = lastPlaylist(c.localLists);
  const analysed = hasTempo(track) || c.known.analysed.has(track.id);
  return [
    ...(last && last.id !== openList ? [{ label: w.addToLast(last.name), onSelect: () => addTo(last.id, track) }] : []),
    {
      label: w.addToPlaylist,
      items: [
        ...otherLists.map((p) => ({ label: p.name, hint: String(p.tracks), onSelect: () => addTo(p.id, track) })),
        ...(otherLists.length ? ["-" as const] : []),
        { label: "+ " + w.newPlaylist + "…", onSelect: () => c.startNaming({ id: null, name: "", pending: track }) },
      ],
    },
    "-",
    { label: w.loadA, onSelect: () => c.load(0, track) },
    { label: w.loadB, onSelect: () => c.load(1, track) },
    "-",
    ...(c.queued.has(track.id)
      ? [{ label: w.removeFromQueue, onSelect: () => dequeue(track.id) }]
      : [
          { label: w.playNextItem, onSelect: () => enqueue(track, true) },
          { label: w.addToQueue, onSelect: () => enqueue(track) },
        ]),
    "-",
    {
      label: analysed ? w.analyseAgain : w.analyse,
      disabled: c.runs.has(track.id),
      onSelect: () => void analyse([track]).catch(() => {}),
    },
    ...downloadItems(c, track),
    ...(c.known.stems.has(track.id)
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
}

export function playlistMenu(c: MenuContext, p: Playlist): MenuItem[] {
  const w = c.words;
  return [
    { label: w.rename, onSelect: () => c.startNaming({ id: p.id, name: p.name, pending: null }) },
    {
      label: w.deletePlaylist,
      danger: true,
      onSelect: () =>
        void deletePlaylist(p.id).then(
          () => c.openList === p.id && c.leaveList(),
          () => {},
        ),
    },
  ];
}
