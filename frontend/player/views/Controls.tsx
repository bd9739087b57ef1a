// The player's views: volume and toggles.
import { AudioWaveform, Blend, Infinity as AutoplayIcon, Text, Volume2, VolumeX } from "lucide-react";
import { useRef } from "react";
import { toast } from "sonner";
import { useMessages } from "../../core/i18n";
import { go } from "../../core/router";
import { usePathname } from "../../core/navigation";
import { usePlayback, usePlaybackActions, usePlaybackCapabilities } from "../hooks";
import { playerMessages } from "../messages";
import { nextTransitionMode, transitionModeOf } from "../mix/settings";
import { IconButton } from "./parts";

export function Volume() {
  const t = useMessages(playerMessages);
  const volume = usePlayback((c) => c.volume);
  const muted = usePlayback((c) => c.muted);
  const caps = usePlaybackCapabilities();
  const { send } = usePlaybackActions();
  return (
    <div className="volume flex items-center gap-1">
      <IconButton
        label={muted ? t.volume.unmute : t.volume.mute}
        disabled={!caps.canChangeVolume}
        onClick={() => send({ type: "TOGGLE_MUTE" })}
      >
        {muted || volume === 0 ? <VolumeX size={18} /> : <Volume2 size={18} />}
      </IconButton>
      <input
        type="range"
        min={0}
        max={1}
        step={0.01}
        value={muted ? 0 : volume}
        aria-label={muted ? t.volume.unmute : t.volume.mute}
        disabled={!caps.canChangeVolume}
        onChange={(e) => {
          const v = Number(e.target.value);
          send({ type: "SET_VOLUME", volume: v });
          if (muted && v > 0) send({ type: "TOGGLE_MUTE" });
        }}
        className="h-1 w-24 accent-[var(--color-brand)]"
      />
    </div>
  );
}

export function AutoplayToggle() {
  const t = useMessages(playerMessages);
  const enabled = usePlayback((c) => c.autoplayEnabled);
  const { send } = usePlaybackActions();
  return (
    <span data-intro-anchor="player.autoplay" className="inline-flex">
      <IconButton
        label={enabled ? t.autoplay.disable : t.autoplay.enable}
        active={enabled}
        onClick={() => {
          send({ type: "SET_AUTOPLAY_ENABLED", enabled: !enabled });
          toast(enabled ? t.autoplay.turnedOff : t.autoplay.turnedOn, { duration: 5000 });
        }}
      >
        <AutoplayIcon size={18} />
      </IconButton>
    </span>
  );
}

export function TransitionToggle() {
  const t = useMessages(playerMessages);
  const mode = usePlayback(transitionModeOf);
  const { send } = usePlaybackActions();
  const label = `${t.transitionMode.title}: ${t.transitionMode[mode]}`;
  return (
    <span data-intro-anchor="player.crossfade" className="inline-flex">
      <IconButton
        className="transition-toggle"
        label={label}
        active={mode !== "off"}
        onClick={() => {
          const next = nextTransitionMode(mode);
          send({ type: "SET_TRANSITION_MODE", mode: next });
          toast(`${t.transitionMode.title}: ${t.transitionMode[next]}`, {
            duration: 5000,
            action: { label: t.crossfade.moreSettings, onClick: () => go("/profile/playback") },
          });
        }}
      >
        {mode === "automix" ? <AudioWaveform size={18} /> : <Blend size={18} />}
      </IconButton>
    </span>
  );
}

export function LyricsToggle() {
  const t = useMessages(playerMessages);
  const path = usePathname();
  const opened = useRef(false);
  const open = path === "/lyrics";
  return (
    <IconButton
      className="lyrics-toggle"
      label={open ? t.lyricsToggle.hide : t.lyricsToggle.show}
      active={open}
      onClick={() => {
        if (open && opened.current) {
          opened.current = false;
          history.back();
        } else if (!open) {
          opened.current = true;
          go("/lyrics");
        }
      }}
    >
      <Text size={18} />
    </IconButton>
  );
}
