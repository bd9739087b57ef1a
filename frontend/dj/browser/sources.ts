// Which service playlists are the user's own, and the browser's sources.
import type { DjPlaylist } from "../tracks";
import type { Source } from "./state";

/** A source's name in the tree: one key per folder and playlist. */
export const keyOf = (s: Source) =>
  s.kind === "folder"
    ? "folder:" + s.folder.id
    : s.kind === "local-playlist"
      ? "local-playlist:" + s.playlist.id
      : s.kind === "playlist"
        ? "playlist:" + s.collection.id
        : s.kind;

/**
 * A service playlist is the user's own when its identifier names an own
 * playlist and the identifier's last segment begins with exactly the
 * user's id followed by "_" (user 12 does not own "112_…").
 */
export function ownsPlaylist(raw: Record<string, unknown>, userId: string | number | null | undefined): boolean {
  if (userId === null || userId === undefined || String(userId) === "") return false;
  const value = raw.originalId ?? raw.id;
  if (typeof value !== "string" && typeof value !== "number") return false;
  const text = String(value);
  if (!text.includes("playlistMorvink")) return false;
  const bare = text.slice(text.lastIndexOf(":") + 1);
  const cut = bare.indexOf("_");
  return cut > 0 && bare.slice(0, cut) === String(userId);
}

/** Own playlists first, then the others, each in the order given. */
export function splitPlaylists(playlists: DjPlaylist[], userId: string | number | null | undefined) {
  const own = playlists.filter((p) => ownsPlaylist(p.raw, userId));
  return { own, others: playlists.filter((p) => !own.includes(p)) };
}
