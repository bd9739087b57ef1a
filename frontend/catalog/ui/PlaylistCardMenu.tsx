// The context menu of a playlist card. The user's own playlist: "Add More
// Songs", favourite, pin / "Play", "Shuffle", "Add to Queue" / "Rename / Edit
// Details", "Go to Playlist" / "Delete Playlist" (armed by the first press).
// Another playlist: "Add to Library", favourite, pin / the play items / "Go to
// Playlist". "Go to Playlist" hides on the playlist's own page.
import { useState } from "react";
import { useMessages } from "../../core/i18n";
import { go } from "../../core/router";
import { usePathname } from "../../core/navigation";
import { useAuth } from "../../core/session/AuthProvider";
import { fetchCollectionTracks } from "../collection";
import { deletePlaylistNow } from "../library/deletePlaylist";
import { listMessages, playlistMessages } from "../library/messages";
import { isOwnedPlaylist } from "../library/rules";
import { useLibraryRecord } from "../library/useLibrary";
import { pressArmed, type ArmState } from "../lists/menus";
import { playback } from "../playback";
import { itemLink, type Rec } from "../pages/rules";
import { AddSongsSheet } from "./AddSongsSheet";
import { FloatingMenu, type MenuItem } from "./Menu";
import { formMessages } from "./messages";
import { PlaylistForm } from "./PlaylistForm";
import { playableTrack } from "./tracks";

export function PlaylistCardMenu({
  record,
  name,
  at,
  onClose,
}: {
  record: Rec;
  name: string;
  at: { x: number; y: number } | null;
  onClose(): void;
}) {
  const t = useMessages(listMessages);
  const pt = useMessages(playlistMessages);
  const ft = useMessages(formMessages);
  const auth = useAuth();
  const path = usePathname();
  const lib = useLibraryRecord({ ...record, type: "playlist" });
  const [sheet, setSheet] = useState<"add" | "edit" | null>(null);
  const [arm, setArm] = useState<ArmState>("idle");
  const own = isOwnedPlaylist(record, auth.userData?.id);
  const id = String(record.id ?? "");
  const link = itemLink(record);
  const withTracks = (use: (tracks: Rec[]) => void) =>
    void fetchCollectionTracks({ ...record, type: "playlist" }).then(
      (tracks) => tracks.length && use((tracks as Rec[]).map(playableTrack)),
    );
  const list = (tracks: Rec[]) => ({ id: `playlist:${id}`, name, tracks });
  const signedIn = lib.signedIn;
  const items: MenuItem[] = [
    { label: t.addMoreSongs, hidden: !own, onSelect: () => setSheet("add") },
    {
      label: lib.saved ? t.unsave : t.addPlaylistToLibrary,
      hidden: own || !signedIn,
      onSelect: () => void lib.toggleSaved(),
    },
    { label: lib.favorite ? t.unfavorite : t.favorite, hidden: !signedIn, onSelect: () => void lib.toggleFavorite() },
    {
      label: lib.pinned ? t.unpin : t.pin,
      hidden: !signedIn || !(lib.canPin || lib.pinned) || lib.atLimit,
      onSelect: () => void lib.togglePinned(),
    },
    { label: t.play, onSelect: () => withTracks((tracks) => playback().playList(list(tracks), 0)) },
    {
      label: t.shuffle,
      onSelect: () => withTracks((tracks) => playback().playList(list(tracks), 0, { shuffle: true })),
    },
    { label: t.addToQueueItem, onSelect: () => withTracks((tracks) => playback().enqueue(tracks)) },
    { label: ft.editDetails, hidden: !own, onSelect: () => setSheet("edit") },
    { label: t.goToPlaylist, hidden: path === link, onSelect: () => go(link) },
    {
      label: arm === "idle" ? pt.deletePlaylist : arm === "armed" ? pt.armDelete : pt.deleting,
      hidden: !own,
      danger: true,
      onSelect: () => {
        if (arm === "running") return "keep";
        const step = pressArmed(arm);
        setArm(step.next);
        if (!step.run) return "keep";
        void deletePlaylistNow(id, auth, pt).then((done) => {
          setArm("idle");
          if (done) onClose();
        });
        return "keep";
      },
    },
  ];
  return (
    <>
      {at && <FloatingMenu x={at.x} y={at.y} items={items} onClose={onClose} />}
      {sheet === "add" && <AddSongsSheet playlistId={id} onClose={() => setSheet(null)} />}
      {sheet === "edit" && <PlaylistForm playlist={record} onClose={() => setSheet(null)} />}
    </>
  );
}
