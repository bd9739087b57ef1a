// The catalogue's views of the desktop downloads queue: the song menu's
// download items, the list header's "Download all" button and the
// "Downloaded" mark of a song row. All of them follow the queue as the
// "downloads" events change it; a rejected queue action shows the native
// text as an error toast.
import { CircleCheck, Download } from "lucide-react";
import { useMemo, useSyncExternalStore } from "react";
import { toast } from "sonner";
import { useMessages } from "../../core/i18n";
import { go } from "../../core/router";
import {
  addTracks,
  downloadsStore,
  ProgressCircle,
  toNewItem,
  useDownloads,
  useSaveToDevice,
  useSyncTrackDownload,
  type Item,
} from "../../desktop";
import type { MenuItem } from "./Menu";
import { downloadMessages } from "./messages";
import type { Rec } from "./tracks";

const reported = (p: Promise<unknown>) =>
  void p.catch((e: unknown) => toast.error(String(e instanceof Error ? e.message : e)));

const idOf = (track: Rec) => String(track.id ?? track.trackId ?? "");

/**
 * The song menu's download items for the entry of `track`: a completed
 * entry is removed or saved to the Downloads folder; a running one shows
 * its progress; otherwise a downloadable song is queued.
 */
export function useSongDownloadItems(track: Rec | undefined): MenuItem[] {
  const t = useMessages(downloadMessages);
  const song = track ?? {};
  const id = idOf(song);
  const d = useSyncTrackDownload({ trackId: id, track: song });
  const { handleSave } = useSaveToDevice();
  if (!track || !id) return [];
  if (d.inTrackList)
    return [
      { label: t.removeFromLocal, onSelect: () => reported(d.deleteFile()) },
      { label: t.saveToDevice, onSelect: () => void handleSave(id) },
    ];
  if (d.onDownload)
    return [
      {
        label: t.downloading,
        disabled: true,
        icon: <ProgressCircle fraction={d.progress / 100} />,
        onSelect: () => "keep",
      },
    ];
  if (!d.canDownload) return [];
  return [
    {
      label: d.isAuthenticated ? t.downloadToLocal : t.saveToDevice,
      onSelect: () => reported(d.downloadAndSaveFile()),
    },
  ];
}

/**
 * The state of a list's downloadable songs: "done" when every one is
 * completed, "running" (with the mean progress, a song without an entry
 * counting 0) while any is pending or downloading, else "idle"; null when
 * none can be downloaded.
 */
export function useListDownload(
  tracks: Rec[],
): { state: "done" | "running" | "idle"; progress: number; downloadable: Rec[] } | null {
  const queue = useDownloads();
  const downloadable = useMemo(() => tracks.filter((t) => toNewItem(t) !== null), [tracks]);
  return useMemo(() => {
    if (!downloadable.length) return null;
    const byId = new Map(queue.map((e) => [e.id, e]));
    const entries = downloadable.map((t) => byId.get(idOf(t)));
    const progress = entries.reduce((sum, e) => sum + (e?.progress ?? 0), 0) / entries.length;
    const running = entries.some((e) => e?.status === "pending" || e?.status === "downloading");
    const state = entries.every((e) => e?.status === "completed") ? "done" : running ? "running" : "idle";
    return { state, progress: Math.round(progress * 100), downloadable };
  }, [queue, downloadable]);
}

/** The list header's "Download all": queues the list's songs, or leads to "/downloads" once they are queued. */
export function DownloadAllButton({ tracks }: { tracks: Rec[] }) {
  const t = useMessages(downloadMessages);
  const list = useListDownload(tracks);
  if (!list) return null;
  const icon =
    list.state === "done" ? (
      <CircleCheck size={18} aria-hidden className="text-brand" />
    ) : list.state === "running" ? (
      <ProgressCircle fraction={list.progress / 100} size={18} />
    ) : (
      <Download size={18} aria-hidden />
    );
  return (
    <button
      type="button"
      data-action="download-all"
      data-download-state={list.state}
      onClick={() =>
        list.state === "idle" ? reported(addTracks(list.downloadable).then(() => go("/downloads"))) : go("/downloads")
      }
      className="flex items-center gap-2 rounded-full px-4 py-2 text-sm hover:bg-hover"
    >
      {icon}
      {t.downloadAll}
    </button>
  );
}

// The ids of the completed entries, once per queue value for all rows.
const completedOf = new WeakMap<Item[], Set<string>>();
function completedIds(queue: Item[]): Set<string> {
  let ids = completedOf.get(queue);
  if (!ids) completedOf.set(queue, (ids = new Set(queue.filter((e) => e.status === "completed").map((e) => e.id))));
  return ids;
}

/** The mark beside a song whose download is complete; it renders again only when that changes. */
export function DownloadedMark({ trackId }: { trackId: string }) {
  const t = useMessages(downloadMessages);
  const done = useSyncExternalStore(downloadsStore.subscribe, () => completedIds(downloadsStore.get()).has(trackId));
  if (!done) return null;
  return (
    <span
      role="img"
      aria-label={t.inDownloads}
      title={t.inDownloads}
      className="downloaded-mark inline-flex shrink-0 text-brand"
    >
      <CircleCheck size={14} aria-hidden />
    </span>
  );
}
