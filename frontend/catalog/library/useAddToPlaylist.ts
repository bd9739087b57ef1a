// Adding songs to the user's playlists, and making a new one from them.
import { useCallback } from "react";
import { toast } from "sonner";
import { useMessages } from "../../core/i18n";
import { useAuth } from "../../core/session/AuthProvider";
import { postProductEvent } from "../../core/events";
import { playlistMessages } from "./messages";
import { addResultToast, singleTapToast, sortUserPlaylists, type Row } from "./rules";
import {
  addTracksToUserPlaylist,
  createOrUpdatePlaylist,
  mutateLibrary,
  removeTrackFromPlaylist,
  trackSaveDestinations,
  type SaveDestinations,
} from "./service";

/** The song ids of records: an album stands for its `album_tracks`. */
export function trackIdsOf(records: Row[]): string[] {
  const ids = records.flatMap((r) =>
    r.type === "album" && Array.isArray(r.album_tracks)
      ? (r.album_tracks as Row[]).map((t) => String(t.id))
      : [String(r.id ?? r.trackId ?? "")],
  );
  return [...new Set(ids.filter(Boolean))];
}

export function useAddToPlaylist() {
  const auth = useAuth();
  const t = useMessages(playlistMessages);
  const userId = auth.userData?.id;
  const playlists = sortUserPlaylists(
    (Array.isArray(auth.userData?.playlists) ? auth.userData.playlists : []) as Row[],
  );

  const addTo = useCallback(
    async (playlist: Row, tracks: Row[]) => {
      const name = String(playlist.name ?? playlist.title ?? "");
      try {
        const result = await addTracksToUserPlaylist(trackIdsOf(tracks), String(playlist.id));
        const shown = addResultToast(result, name, t);
        if (shown.ok) toast.success(shown.text);
        else toast.error(shown.text);
        if (result.added)
          postProductEvent(String(userId), "playlist_add", { playlistId: playlist.id, count: result.added });
      } catch (e) {
        console.error("[useAddToPlaylist]", e);
        toast.error(t.addFailed);
      } finally {
        await auth.revalidateUserData();
      }
    },
    [auth, t, userId],
  );

  const createWith = useCallback(
    async (tracks: Row[], title?: string) => {
      if (userId === undefined || userId === null) return;
      const first = tracks[0];
      const name = title ?? String(first?.name ?? first?.trackName ?? "");
      try {
        const id = await createOrUpdatePlaylist({
          title: name || t.newPlaylist,
          description: "",
          image: null,
          userId: String(userId),
          maxTracks: null,
          isPublic: true,
        });
        postProductEvent(String(userId), "playlist_create", { playlistId: id });
        if (tracks.length) await addTo({ id, name: name || t.newPlaylist }, tracks);
        else await auth.revalidateUserData();
        return id;
      } catch (e) {
        console.error("[useAddToPlaylist]", e);
        toast.error(t.createFailed);
      }
    },
    [userId, t, addTo, auth],
  );

  /** One song: a tap on a playlist (or on liked songs, `null`) removes it when there, else adds it. */
  const toggleSingle = useCallback(
    async (track: Row, playlist: Row | null, before: SaveDestinations) => {
      if (userId === undefined || userId === null) return;
      const u = String(userId);
      const trackId = String(track.id);
      const name = playlist ? String(playlist.name ?? playlist.title ?? "") : t.likedSongs;
      const inList = playlist
        ? before.playlists.some((p) => p.id === String(playlist.id) && p.containsTrack)
        : before.likedSongs;
      try {
        if (!playlist) await mutateLibrary(u, { kind: "track", id: trackId }, !inList);
        else if (inList) {
          const answer = await removeTrackFromPlaylist(trackId, String(playlist.id));
          if (answer?.success !== false && !answer?.alreadyPresent)
            postProductEvent(u, "playlist_remove", { playlistId: playlist.id });
        } else {
          await addTracksToUserPlaylist([trackId], String(playlist.id));
          postProductEvent(u, "playlist_add", { playlistId: playlist.id, count: 1 });
        }
        const after = await trackSaveDestinations(u, trackId);
        toast.success(singleTapToast(inList, name, after, t));
      } catch (e) {
        console.error("[useAddToPlaylist]", e);
        toast.error(!playlist ? t.libraryFailed : inList ? t.removeFailed : t.addFailed);
      } finally {
        await auth.revalidateUserData();
      }
    },
    [userId, t, auth],
  );

  return { playlists, addTo, createWith, toggleSingle };
}
