// The playlist form's rules: the default title, the track limit field and the
// request body of a create or an edit.
import type { PlaylistBody } from "../library/service";
import type { Rec } from "./tracks";

/** "My Playlist " and the number of the user's playlists plus one when there are any. */
export function defaultPlaylistTitle(playlistCount: number): string {
  return "My Playlist " + (playlistCount > 0 ? String(playlistCount + 1) : "");
}

/** The maximum tracks field: null for empty (unlimited), a whole number of at least 1, else "invalid". */
export function parseMaxTracks(text: string): number | null | "invalid" {
  const t = text.trim();
  if (!t) return null;
  if (!/^\d+$/.test(t)) return "invalid";
  const n = Number(t);
  return n >= 1 && Number.isSafeInteger(n) ? n : "invalid";
}

export interface PlaylistFormValues {
  title: string;
  description: string;
  isPublic: boolean;
  maxTracks: string;
  image: string | null;
}

/** The form's first values: an edit starts from the playlist, a new one from the default title. */
export function initialFormValues(playlist: Rec | null, playlistCount: number): PlaylistFormValues {
  if (!playlist)
    return { title: defaultPlaylistTitle(playlistCount), description: "", isPublic: true, maxTracks: "", image: null };
  const max = playlist.maxTracks;
  return {
    title: String(playlist.title ?? playlist.name ?? ""),
    description: String(playlist.description ?? ""),
    isPublic: playlist.isPublic !== false,
    maxTracks: typeof max === "number" && max >= 1 ? String(max) : "",
    image: null,
  };
}

export type FormProblem = "title" | "maxTracks";

/** The request body, or the field that stops the save. */
export function playlistRequest(
  values: PlaylistFormValues,
  userId: string,
  playlistId?: string,
): PlaylistBody | FormProblem {
  const title = values.title.trim();
  if (!title) return "title";
  const maxTracks = parseMaxTracks(values.maxTracks);
  if (maxTracks === "invalid") return "maxTracks";
  return {
    title,
    description: values.description,
    image: values.image,
    userId,
    maxTracks,
    isPublic: values.isPublic,
    ...(playlistId ? { playlistId } : {}),
  };
}
