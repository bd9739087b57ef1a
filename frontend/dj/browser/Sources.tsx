// The music browser's tree of sources: search, the play queue, liked and
// downloaded songs, then under their headings the watched folders, this
// computer's playlists, the user's own and other service playlists; with
// the counts each holds, the place the controller's cursor is on, where a
// dragged row may drop, and the fields that name a new or renamed playlist.
import type { MouseEvent, ReactNode } from "react";
import { useMessages } from "../../core/i18n";
import type { Playlist } from "../../desktop";
import { browserWords, djMessages } from "../messages";
import { keyOf } from "./sources";
import type { BrowserState, Source } from "./state";

interface SourcesProps {
  sources: Source[];
  current: string;
  focus: BrowserState["focus"];
  cursor: number;
  naming: BrowserState["naming"];
  /** The field that names a playlist, shown in place of the one being named. */
  nameField: ReactNode;
  queueLength: number;
  downloadedLength: number;
  open(source: Source): void;
  playlistMenu(e: MouseEvent, playlist: Playlist): void;
  addFolder(): void;
  newPlaylist(): void;
}

export function Sources(p: SourcesProps) {
  const w = useMessages(browserWords);
  const t = useMessages(djMessages).browser;
  const { sources } = p;
  const hasFolders = sources.some((s) => s.kind === "folder");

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
    s.kind === "queue" && p.queueLength
      ? p.queueLength
      : s.kind === "downloaded" && p.downloadedLength
        ? p.downloadedLength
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

  return (
    <nav className="dj-browser__sources" aria-label={t.search}>
      {sources.map((s, i) => (
        <div key={keyOf(s)}>
          {heading(s, i) && <div className="dj-browser__group">{heading(s, i)}</div>}
          {s.kind === "local-playlist" && p.naming?.id === s.playlist.id ? (
            p.nameField
          ) : (
            <button
              type="button"
              className="dj-browser__source"
              aria-current={keyOf(s) === p.current ? "true" : undefined}
              data-cursor={(p.focus === "sources" && i === p.cursor) || undefined}
              data-missing={(s.kind === "folder" && s.folder.missing) || undefined}
              data-queue-drop={s.kind === "queue" ? "" : undefined}
              data-playlist-drop={s.kind === "local-playlist" ? s.playlist.id : undefined}
              onClick={() => p.open(s)}
              onContextMenu={
                s.kind === "local-playlist"
                  ? (e) => {
                      e.preventDefault();
                      p.playlistMenu(e, s.playlist);
                    }
                  : undefined
              }
            >
              <span>{label(s)}</span>
              {count(s) !== null && <span className="dj-browser__count">{count(s)}</span>}
            </button>
          )}
          {s.kind === "downloaded" && !hasFolders && <div className="dj-browser__group">{w.folders}</div>}
        </div>
      ))}
      <button type="button" className="dj-browser__add" onClick={p.addFolder}>
        {"+ " + w.addFolder}
      </button>
      {p.naming !== null && p.naming.id === null ? (
        p.nameField
      ) : (
        <button type="button" className="dj-browser__add" onClick={p.newPlaylist}>
          {"+ " + w.newPlaylist}
        </button>
      )}
    </nav>
  );
}
