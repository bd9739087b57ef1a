// The play controls of a detail page's header: play the page's songs from
// the first, shuffle them, queue them at the end or play them next.
import { ListEnd, ListStart, Play, Shuffle } from "lucide-react";
import { toast } from "sonner";
import { useMessages } from "../../core/i18n";
import { listMessages } from "../library/messages";
import { pageMessages } from "../pages/messages";
import { playback, type PlayableList } from "../playback";
import { playList } from "./TrackList";
import { playableTrack } from "./tracks";

export function PlayControls({ list }: { list: PlayableList }) {
  const t = useMessages(listMessages);
  const pt = useMessages(pageMessages);
  const n = list.tracks.length;
  const queue = (how: "enqueue" | "playNext") => {
    playback()[how](list.tracks.map(playableTrack));
    toast.success(n === 1 ? t.addedToQueueOne : t.addedToQueue(n));
  };
  const small = "rounded-full p-2 hover:bg-hover disabled:opacity-40";
  return (
    <>
      <button
        type="button"
        aria-label={pt.play}
        data-action="play"
        disabled={!n}
        onClick={() => playList(list)}
        className="rounded-full bg-brand p-4 text-white shadow-lg"
      >
        <Play size={22} aria-hidden />
      </button>
      {n > 1 && (
        <button
          type="button"
          aria-label={t.shuffle}
          title={t.shuffle}
          data-action="shuffle"
          onClick={() => playList(list, 0, { shuffle: true })}
          className={small}
        >
          <Shuffle size={22} aria-hidden />
        </button>
      )}
      <button
        type="button"
        aria-label={t.playNext}
        title={t.playNext}
        data-action="play-next"
        disabled={!n}
        onClick={() => queue("playNext")}
        className={small}
      >
        <ListStart size={22} aria-hidden />
      </button>
      <button
        type="button"
        aria-label={t.addToQueueItem}
        title={t.addToQueueItem}
        data-action="queue"
        disabled={!n}
        onClick={() => queue("enqueue")}
        className={small}
      >
        <ListEnd size={22} aria-hidden />
      </button>
    </>
  );
}
