// Requests that change the user's library and playlists on the service,
// through the service client; GET changes bypass the web view's cache.
// Each operation resolves with what the caller shows, or throws an Error
// whose message is the service's own text where it gave one.
import { buildApiRoute, buildFavoriteRoute, buildPinRoute, ownedPlaylistAddress } from "../../core/address";
import { call as send, request, type Answer } from "../../core/api";
import { forgetCollectionTracks } from "../collection";
import { URLS } from "../../core/urls";
import type { AddResult, LibraryKind, LibraryTarget, Row } from "./rules";

type Body = Record<string, unknown> | null;

async function call(method: "GET" | "POST", url: string, body?: unknown): Promise<Answer<NonNullable<Body>>> {
  // Changes travel as GET requests too, and the web view would answer a
  // repeated one from its cache without asking: GETs bypass it.
  if (method === "GET") return send(url, { cache: "no-store" });
  return send(url, { method, body: body === undefined ? undefined : JSON.stringify(body) });
}

const SAVE_ROUTES: Record<LibraryKind, [string, string, string]> = {
  track: [URLS.SAVE_TRACK, URLS.DELETE_TRACK, "trackId"],
  album: [URLS.SAVE_ALBUM, URLS.DELETE_ALBUM, "albumId"],
  playlist: [URLS.SAVE_PLAYLIST, URLS.DELETE_PLAYLIST, "playlistId"],
  artist: [URLS.SAVE_ARTIST, URLS.DELETE_ARTIST, "artistId"],
  podcast: [URLS.SAVE_PERSIAN_PODCAST, URLS.DELETE_PERSIAN_PODCAST, "persianPodcastId"],
};

/** Saves or removes one library item; a refusal throws "Library mutation rejected" or the status. */
export async function mutateLibrary(userId: string, target: LibraryTarget, save: boolean): Promise<void> {
  const [on, off, field] = SAVE_ROUTES[target.kind];
  const r = await call("GET", buildApiRoute(save ? on : off, { userId, [field]: target.id }));
  if (!r.ok) throw new Error(`Library mutation failed (${r.status})`);
  if (r.body?.error || r.body?.success === false) throw new Error("Library mutation rejected");
}

/**
 * Saves or removes each target in turn; a failure of one is logged and the
 * next is tried. The user record is refreshed once at the end.
 */
export async function mutateLibraryBatch(
  userId: string,
  targets: LibraryTarget[],
  save: boolean,
  refresh: () => unknown,
  onDone?: (target: LibraryTarget) => void,
): Promise<number> {
  let done = 0;
  for (const target of targets) {
    try {
      await mutateLibrary(userId, target, save);
      done++;
      onDone?.(target);
    } catch (e) {
      console.error("[actions/library]", e);
    }
  }
  await refresh();
  return done;
}

export async function setFavorite(userId: string, target: LibraryTarget, on: boolean): Promise<void> {
  const r = await call("GET", buildFavoriteRoute(target.kind, { userId, id: target.id }, on));
  if (!r.ok) throw new Error(`Favorite failed (${r.status})`);
}

/** "ok", or "limit" when the service refuses with the reason "limit-reached". */
export async function setPinned(userId: string, target: LibraryTarget, on: boolean): Promise<"ok" | "limit"> {
  const r = await call("GET", buildPinRoute(target.kind, { userId, id: target.id }, on));
  if (r.ok) return "ok";
  if (r.body?.reason === "limit-reached") return "limit";
  throw new Error(`Pin failed (${r.status})`);
}

export async function reorderPins(userId: string, order: LibraryTarget[]): Promise<void> {
  const r = await call("POST", URLS.PINS_REORDER, { userId, order });
  if (!r.ok) throw new Error(`Reorder failed (${r.status})`);
}

export function playlistIdentity(id: string): Row {
  return { id, kind: "playlistMorvink", type: "playlist" };
}

/** Adds songs (unique ids) to an owned playlist and forgets its kept track list. */
export async function addTracksToUserPlaylist(trackIds: string[], playlistId: string): Promise<AddResult> {
  const unique = [...new Set(trackIds.map(String))];
  const r = await call("POST", URLS.ADD_TO_PLAYLIST, { playlistId, trackIds: unique });
  if (!r.ok || r.body?.success === false) throw new Error(String(r.body?.error ?? "Failed to add tracks to playlist"));
  forgetCollectionTracks(playlistIdentity(playlistId));
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { added: n(r.body?.added), duplicates: n(r.body?.duplicates), failed: n(r.body?.failed) };
}

export async function removeTrackFromPlaylist(trackId: string, playlistId: string): Promise<Body> {
  const r = await call("GET", buildApiRoute(URLS.REMOVE_FROM_PLAYLIST, { trackId, playlistId }));
  if (!r.ok || r.body?.error) throw new Error(String(r.body?.error ?? `Remove failed (${r.status})`));
  forgetCollectionTracks(playlistIdentity(playlistId));
  return r.body;
}

export interface PlaylistBody {
  title: string;
  description: string;
  image: string | null;
  userId: string;
  maxTracks: number | null;
  isPublic: boolean;
  playlistId?: string;
}

/** Creates or edits a playlist; the id of the playlist. */
export async function createOrUpdatePlaylist(body: PlaylistBody): Promise<string> {
  const r = await call("POST", URLS.CREATE_PLAYLIST, body);
  if (!r.ok || r.body?.success === false) throw new Error(String(r.body?.error ?? "Could not save playlist"));
  const id = (r.body?.playlist as Row | undefined)?.id ?? r.body?.id ?? body.playlistId;
  if (id === undefined || id === null || id === "") throw new Error("Create playlist returned no id");
  if (body.playlistId) forgetCollectionTracks(playlistIdentity(body.playlistId));
  return String(id);
}

export async function deleteOwnedPlaylist(id: string): Promise<void> {
  const r = await call("POST", URLS.DELETE_OWNED_PLAYLIST, { id });
  if (!r.ok || !r.body?.success) throw new Error(String(r.body?.error ?? `Delete failed (${r.status})`));
  forgetCollectionTracks(playlistIdentity(id));
}

export async function updatePlaylistSort(playlistId: string, sortOrder: string): Promise<void> {
  const r = await call("POST", URLS.PLAYLIST_UPDATE_SORT, { playlistId, sortOrder });
  if (!r.ok) throw new Error("Failed to update sort order");
  forgetCollectionTracks(playlistIdentity(playlistId));
}

export async function submitDownloadRequest(spotifyUri: string): Promise<{ status: number; body: Body }> {
  const r = await call("POST", URLS.DOWNLOAD_REQUEST, { spotifyUri });
  return { status: r.status, body: r.body };
}

export interface SaveDestinations {
  likedSongs: boolean;
  playlists: { id: string; containsTrack: boolean }[];
}

/** Where a song is saved: liked songs and the user's playlists that hold it. */
export async function trackSaveDestinations(userId: string, trackId: string): Promise<SaveDestinations> {
  const r = await call("GET", buildApiRoute(URLS.TRACK_SAVE_DESTINATIONS, { userId, trackId }));
  if (!r.ok) throw new Error("Failed to load save destinations");
  const lists = Array.isArray(r.body?.playlists) ? (r.body!.playlists as Row[]) : [];
  return {
    likedSongs: r.body?.likedSongs === true,
    playlists: lists.map((p) => ({ id: String(p.id), containsTrack: p.containsTrack === true })),
  };
}

/** Reports a song's political content: "already" when it was flagged before. */
export async function reportPoliticalTrack(trackId: string): Promise<"already" | "sent"> {
  const r = await call("POST", "/api/report/track", { trackId });
  if (!r.ok) throw new Error(`Report failed (${r.status})`);
  return r.body?.status === "already_flagged" ? "already" : "sent";
}

/** Removes a song's file from the service (administrators only). */
export async function removeFromServer(trackId: string): Promise<void> {
  const r = await call("GET", buildApiRoute(URLS.SPOT_REMOVE_MP3, { id: trackId }));
  if (!r.ok || r.body?.success === false) throw new Error(String(r.body?.error ?? `Remove failed (${r.status})`));
}

/** What the cover generator starts from: the playlist's name and its last song ({artistImage, artist, name}). */
export async function loadCoverSource(playlistId: string): Promise<{ name: string; track: Row | null }> {
  const list = await call("GET", ownedPlaylistAddress(playlistId, { all: true }));
  if (!list.ok) throw new Error(`Playlist failed (${list.status})`);
  const last = await call("GET", `/api/playlist/last-track/${encodeURIComponent(playlistId)}`);
  if (!last.ok) throw new Error(`Last track failed (${last.status})`);
  const playlist = ((list.body?.playlist as Row | undefined) ?? list.body ?? {}) as Row;
  const track = last.body?.track;
  return {
    name: String(playlist.name ?? playlist.title ?? ""),
    track: track && typeof track === "object" ? (track as Row) : null,
  };
}

/** The generated picture of a cover request. */
export async function generateCover(body: Record<string, unknown>): Promise<Blob> {
  let r: Response;
  try {
    r = await request("/api/image/generate", { method: "POST", body: JSON.stringify(body) });
  } catch (e) {
    throw new Error(e instanceof Error ? e.message : String(e));
  }
  if (r.status < 200 || r.status >= 300) throw new Error(`Image generation failed (${r.status})`);
  // A Blob of the page's own kind, whichever fetch answered.
  return new Blob([await r.arrayBuffer()], { type: r.headers.get("content-type") ?? "" });
}

/** Makes a picture (data URL) the playlist's cover. */
export async function updatePlaylistCover(playlistId: string, coverImage: string): Promise<void> {
  const r = await call("POST", `${URLS.PLAYLIST_UPDATE_COVER}/${encodeURIComponent(playlistId)}`, { coverImage });
  if (!r.ok || !r.body?.success) throw new Error(String(r.body?.error ?? `Cover update failed (${r.status})`));
}

/** Adds one song to an owned playlist (the playlist page's own sheet); fails with the service's text. */
export async function addTrackToPlaylist(trackId: string, playlistId: string): Promise<void> {
  const r = await call("GET", buildApiRoute(URLS.ADD_TO_PLAYLIST, { trackId, playlistId }));
  if (!r.ok || r.body?.success === false || r.body?.error)
    throw new Error(String(r.body?.error ?? `Add failed (${r.status})`));
  forgetCollectionTracks(playlistIdentity(playlistId));
}
