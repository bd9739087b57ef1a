// Deleting one of the user's playlists from the page or a card's menu: the
// request, "Playlist deleted" or the failure text, the product event, then
// `after` (the page leaves for "/my-library") and a refreshed user record.
import { toast } from "sonner";
import { postProductEvent } from "../../core/events";
import { deleteOwnedPlaylist } from "./service";

/** Whether the playlist was deleted. */
export async function deletePlaylistNow(
  id: string,
  auth: { userData?: { id?: unknown } | null; revalidateUserData(): Promise<unknown> },
  t: { deleted: string; deleteFailed: string },
  after: () => void = () => {},
): Promise<boolean> {
  try {
    await deleteOwnedPlaylist(id);
    toast.success(t.deleted);
    postProductEvent(String(auth.userData?.id), "playlist_delete", { playlistId: id });
    after();
    await auth.revalidateUserData();
    return true;
  } catch (e) {
    console.error("[DeletePlaylistMenuItem]", e);
    toast.error(t.deleteFailed);
    return false;
  }
}
