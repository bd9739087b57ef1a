// The player's views: transport.
import { Pause, Play, Repeat, Repeat1, Shuffle, SkipBack, SkipForward } from "lucide-react";
import { useMessages } from "../../core/i18n";
import { usePlaybackClientConfig } from "../clientConfig";
import {
  useCurrentItem,
  useIsLoading,
  useIsPlaying,
  usePlayback,
  usePlaybackActions,
  usePlaybackCapabilities,
} from "../hooks";
import { playerMessages } from "../messages";
import { IconButton } from "./parts";

export function PlayPause({ size = 20, className = "" }: { size?: number; className?: string }) {
  const t = useMessages(playerMessages);
  const playing = useIsPlaying();
  const loading = useIsLoading();
  const wants = usePlayback((c) => c.desiredTransport === "playing");
  const caps = usePlaybackCapabilities();
  const { send } = usePlaybackActions();
  const showPause = playing || (loading && wants);
  return (
    <button
      type="button"
      className={`player-play grid place-items-center rounded-full bg-fg p-2 text-surface disabled:opacity-40 ${loading ? "animate-pulse" : ""} ${className}`}
      aria-label={showPause ? t.transport.pause : t.transport.play}
      title={showPause ? t.transport.pause : t.transport.play}
      disabled={!caps.canPlayPause}
      onClick={() => send({ type: "TOGGLE_PLAY" })}
    >
      {showPause ? <Pause size={size} fill="currentColor" /> : <Play size={size} fill="currentColor" />}
    </button>
  );
}

export function Transport({ large = false }: { large?: boolean }) {
  const t = useMessages(playerMessages);
  const caps = usePlaybackCapabilities();
  const shuffled = usePlayback((c) => c.shuffled);
  const repeat = usePlayback((c) => c.repeatMode);
  const item = useCurrentItem();
  const position = usePlayback((c) => c.position);
  const { send } = usePlaybackActions();
  const podcast = item?.type === "persianPodcast";
  const skip = usePlaybackClientConfig().podcastSkipSeconds;
  const size = large ? 26 : 18;
  return (
    <div className="transport flex items-center justify-center gap-1">
      <IconButton
        label={shuffled ? t.transport.disableShuffle : t.transport.enableShuffle}
        active={shuffled}
        disabled={!caps.canShuffle}
        onClick={() => send({ type: "TOGGLE_SHUFFLE" })}
      >
        <Shuffle size={size - 2} />
      </IconButton>
      <IconButton
        label={podcast ? t.transport.backSeconds(skip) : t.transport.previous}
        disabled={podcast ? !caps.canSeek : !caps.canNavigate}
        onClick={() =>
          podcast
            ? send({ type: "SEEK", position: Math.max(0, position - skip) })
            : send({ type: "PREVIOUS", cause: "user_skip" })
        }
      >
        <SkipBack size={size} className="rtl:-scale-x-100" fill="currentColor" />
      </IconButton>
      <PlayPause size={size} className={large ? "p-3" : ""} />
      <IconButton
        label={podcast ? t.transport.forwardSeconds(skip) : t.transport.next}
        disabled={podcast ? !caps.canSeek : !caps.canNavigate}
        onClick={() =>
          podcast ? send({ type: "SEEK", position: position + skip }) : send({ type: "NEXT", cause: "user_skip" })
        }
      >
        <SkipForward size={size} className="rtl:-scale-x-100" fill="currentColor" />
      </IconButton>
      <IconButton
        label={t.transport.repeat[repeat]}
        active={repeat === "one"}
        disabled={!caps.canRepeat}
        onClick={() => send({ type: "TOGGLE_REPEAT" })}
      >
        {repeat === "one" ? <Repeat1 size={size - 2} /> : <Repeat size={size - 2} />}
      </IconButton>
    </div>
  );
}
