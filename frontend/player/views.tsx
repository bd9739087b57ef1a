// The player's views: the bar at the bottom of every page, the mini player
// of narrow screens, the full-screen player with lyrics, the queue panel,
// the Sing control, and the dock that shows them while an entry is current.
// They read the machine through selectors and change it only by events.
import {
  AudioWaveform,
  Blend,
  ChevronDown,
  ChevronUp,
  CircleCheck,
  Download,
  Infinity as AutoplayIcon,
  ListMusic,
  Maximize2,
  MicVocal,
  Pause,
  Play,
  Repeat,
  Repeat1,
  Share2,
  Shuffle,
  SkipBack,
  SkipForward,
  Text,
  Trash2,
  Volume2,
  VolumeX,
  X,
} from "lucide-react";
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { toast } from "sonner";
import { useLocale, useMessages } from "../core/i18n";
import { formatClock } from "../core/locale";
import { go } from "../core/router";
import { usePathname } from "../core/navigation";
import { useAuth } from "../core/session/AuthProvider";
import { trackProductEvent } from "../core/events";
import { usePlaybackClientConfig } from "./clientConfig";
import { DragPreview, playableTrack, playback, QUEUE_DRAG_TYPE, SaveButton, TRACK_DRAG_TYPE, tracksFromDrag, useDraggable, useDropZone } from "../catalog";
import { resolveTrackDownloadUrl, type TrackLinks } from "../core/address";
import { ProgressCircle, useSyncTrackDownload } from "../desktop";
import { getQueueSections, isPodcast, toReorderIndices, type QueueRow, type Track } from "./context";
import {
  activeLyricsIndex,
  backgroundColour,
  displayPlaybackArtistNames,
  displayPlaybackListName,
  displayPlaybackTitle,
  lyricsDirection,
  pickImage,
  textColourFor,
  type LyricsLine,
} from "./display";
import {
  createLyricsScrollReveal,
  endTimeText,
  LYRICS_SCROLL_DELAY_MS,
  lyricsAddress,
  scrubKey,
  scrubRatio,
  SCRUB_TAP_SLOP,
  shareDataFor,
  shareEntry,
  shownDuration,
  swipeOffset,
  swipeOutcome,
  SWIPE_SLIDE_MS,
  useCurrentItem,
  useDisplayItem,
  useIsLoading,
  useIsPlaying,
  useMixer,
  usePlayback,
  usePlaybackActions,
  usePlaybackCapabilities,
} from "./hooks";
import { playerMessages } from "./messages";
import { nextTransitionMode, transitionModeOf } from "./mix/settings";
import { request } from "../core/api";

export const TIME_DISPLAY_KEY = "morvink:player-time-display";

function IconButton({
  label,
  onClick,
  disabled,
  active,
  children,
  className = "",
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  children: ReactNode;
  className?: string;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      aria-pressed={active}
      onClick={onClick}
      className={`rounded-full p-2 text-fg-2 hover:bg-hover hover:text-fg disabled:opacity-40 ${active ? "text-brand" : ""} ${className}`}
    >
      {children}
    </button>
  );
}

function Artwork({ item, size }: { item: Track | null; size: number }) {
  const src = pickImage(item?.images);
  return src ? (
    <img src={src} alt="" width={size} height={size} className="shrink-0 rounded-md object-cover" style={{ width: size, height: size }} />
  ) : (
    <div className="shrink-0 rounded-md bg-hover" style={{ width: size, height: size }} />
  );
}

// ---- scrubber and progress row ---------------------------------------------------------------

export function Scrubber({ className = "" }: { className?: string }) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const item = useCurrentItem();
  const position = usePlayback((c) => c.position);
  const machineDuration = usePlayback((c) => c.duration);
  const caps = usePlaybackCapabilities();
  const playing = useIsPlaying();
  const { send } = usePlaybackActions();
  const duration = shownDuration({ duration: machineDuration }, item);
  const [scrub, setScrub] = useState<number | null>(null);
  const drag = useRef<{ kind: "mouse" | "pen" | "touch"; startX: number; startRatio: number; moved: boolean; left: number; width: number } | null>(null);
  const canSeek = caps.canSeek && duration > 0;
  const clockRatio = duration > 0 ? Math.min(1, (position + (playing ? 0.3 : 0)) / duration) : 0;
  const ratio = scrub ?? clockRatio;
  const rtl = typeof document !== "undefined" && document.documentElement.dir === "rtl";

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (!canSeek || (e.pointerType !== "touch" && e.button !== 0)) return;
    const r = e.currentTarget.getBoundingClientRect();
    const kind = (e.pointerType || "mouse") as "mouse" | "pen" | "touch";
    drag.current = { kind, startX: e.clientX, startRatio: ratio, moved: false, left: r.left, width: r.width };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    if (kind !== "touch") setScrub(scrubRatio(kind, ratio, e.clientX, e.clientX, r.left, r.width, rtl));
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    if (Math.abs(e.clientX - d.startX) > SCRUB_TAP_SLOP) d.moved = true;
    if (d.kind === "touch" && !d.moved) return;
    setScrub(scrubRatio(d.kind, d.startRatio, d.startX, e.clientX, d.left, d.width, rtl));
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    const r =
      d.kind === "touch" && !d.moved
        ? scrubRatio("mouse", 0, 0, e.clientX, d.left, d.width, rtl)
        : scrubRatio(d.kind, d.startRatio, d.startX, e.clientX, d.left, d.width, rtl);
    setScrub(null);
    send({ type: "SEEK", position: r * duration });
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!canSeek) return;
    const to = scrubKey(e.key, position, duration);
    if (to === null) return;
    e.preventDefault();
    e.stopPropagation();
    send({ type: "SEEK", position: to });
  };
  const shownSeconds = scrub !== null ? Math.floor(scrub * duration) : Math.floor(position);
  return (
    <div
      role="slider"
      tabIndex={canSeek ? 0 : -1}
      aria-label={t.progress.seek}
      aria-valuemin={0}
      aria-valuemax={Math.floor(duration)}
      aria-valuenow={shownSeconds}
      aria-valuetext={t.progress.position(formatClock(shownSeconds, locale), formatClock(duration, locale))}
      aria-disabled={!canSeek}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => ((drag.current = null), setScrub(null))}
      onKeyDown={key}
      className={`scrubber group relative h-4 cursor-pointer touch-none ${className}`}
    >
      <div className="absolute inset-x-0 top-1/2 h-1 -translate-y-1/2 overflow-hidden rounded-full bg-white/15">
        <div
          className="scrubber__fill h-full w-full bg-fg"
          style={{
            transform: `translateX(${(rtl ? 1 - ratio : ratio - 1) * 100}%)`,
            transition: scrub === null && playing ? "transform 320ms linear" : "none",
          }}
        />
      </div>
    </div>
  );
}

function readTimeMode(): "total" | "remaining" {
  try {
    return localStorage.getItem(TIME_DISPLAY_KEY) === "remaining" ? "remaining" : "total";
  } catch {
    return "total";
  }
}

export function ProgressRow() {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const item = useCurrentItem();
  const position = usePlayback((c) => c.position);
  const duration = shownDuration({ duration: usePlayback((c) => c.duration) }, item);
  const session = usePlayback((c) => c.crossfade?.status ?? null);
  const [mode, setMode] = useState(readTimeMode);
  const toggle = () => {
    const next = mode === "total" ? "remaining" : "total";
    setMode(next);
    try {
      localStorage.setItem(TIME_DISPLAY_KEY, next);
    } catch {
      // The choice lasts this page only.
    }
  };
  const toggleLabel = mode === "total" ? t.progress.showTimeRemaining : t.progress.showTotalDuration;
  return (
    // The crossfade line has a row of its own under the scrubber, kept while
    // no session runs, so that it never reaches past the bar's bottom edge
    // and the transport above does not jump when it appears.
    <div className="progress-row grid w-full grid-cols-[2.5rem_minmax(0,1fr)_2.5rem] grid-rows-[1rem_0.875rem] items-center gap-x-2 text-[11px] tabular-nums text-fg-2">
      <span className="player-time text-end">{formatClock(position, locale)}</span>
      <Scrubber />
      <button
        type="button"
        onClick={toggle}
        className="player-time-end text-start"
        aria-label={toggleLabel}
        title={toggleLabel}
      >
        {endTimeText(position, duration, mode, locale)}
      </button>
      <span className="progress-session col-start-2 truncate text-center text-[10px] leading-[0.875rem]">
        {session && (session === "pending" ? t.progress.preparing : t.progress.mixing)}
      </span>
    </div>
  );
}

// ---- transport --------------------------------------------------------------------------------

function PlayPause({ size = 20, className = "" }: { size?: number; className?: string }) {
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

function Transport({ large = false }: { large?: boolean }) {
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
        onClick={() => (podcast ? send({ type: "SEEK", position: Math.max(0, position - skip) }) : send({ type: "PREVIOUS", cause: "user_skip" }))}
      >
        <SkipBack size={size} className="rtl:-scale-x-100" fill="currentColor" />
      </IconButton>
      <PlayPause size={size} className={large ? "p-3" : ""} />
      <IconButton
        label={podcast ? t.transport.forwardSeconds(skip) : t.transport.next}
        disabled={podcast ? !caps.canSeek : !caps.canNavigate}
        onClick={() => (podcast ? send({ type: "SEEK", position: position + skip }) : send({ type: "NEXT", cause: "user_skip" }))}
      >
        <SkipForward size={size} className="rtl:-scale-x-100" fill="currentColor" />
      </IconButton>
      <IconButton label={t.transport.repeat[repeat]} active={repeat === "one"} disabled={!caps.canRepeat} onClick={() => send({ type: "TOGGLE_REPEAT" })}>
        {repeat === "one" ? <Repeat1 size={size - 2} /> : <Repeat size={size - 2} />}
      </IconButton>
    </div>
  );
}

// ---- Sing ---------------------------------------------------------------------------------

export const SING_HOLD_MS = 240;
export const SING_HOLD_SLOP = 10;
export const SING_SEND_MS = 140;
export const SING_SEND_STEP = 0.04;
export const SING_TAP_GUARD_MS = 220;

/** The vocal level a hold-and-drag gives: up raises it by the distance over the track height. */
export function singLevel(start: number, startY: number, y: number, large = false): number {
  const span = large ? 168 : 144;
  return Math.min(1, Math.max(0, start + (startY - y) / span));
}

export function SingControl({ large = false }: { large?: boolean }) {
  const t = useMessages(playerMessages);
  const mixer = useMixer();
  const caps = usePlaybackCapabilities();
  const { send } = usePlaybackActions();
  const [level, setLevel] = useState<number | null>(null);
  const hold = useRef<{ timer: ReturnType<typeof setTimeout> | null; x: number; y: number; start: number; volume: boolean; lastSent: number; lastAt: number } | null>(null);
  const heldUntil = useRef(0);
  const on = mixer.status === "enabled";
  const loading = mixer.status === "loading";
  const toggle = () => {
    if (!caps.canUseMixer || loading || performance.now() < heldUntil.current) return;
    send({ type: on ? "DISABLE_MIXER" : "ENABLE_MIXER" });
  };
  const down = (e: PointerEvent<HTMLButtonElement>) => {
    if (!on || loading) return;
    const h = { timer: null as ReturnType<typeof setTimeout> | null, x: e.clientX, y: e.clientY, start: mixer.secondaryVolume, volume: false, lastSent: mixer.secondaryVolume, lastAt: 0 };
    h.timer = setTimeout(() => {
      h.volume = true;
      setLevel(h.start);
    }, SING_HOLD_MS);
    hold.current = h;
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e: PointerEvent<HTMLButtonElement>) => {
    const h = hold.current;
    if (!h) return;
    if (!h.volume) {
      if (Math.hypot(e.clientX - h.x, e.clientY - h.y) >= SING_HOLD_SLOP && h.timer) {
        clearTimeout(h.timer);
        hold.current = null;
      }
      return;
    }
    const v = singLevel(h.start, h.y, e.clientY, large);
    setLevel(v);
    const now = performance.now();
    if (v > 0.9 || now - h.lastAt >= SING_SEND_MS || Math.abs(v - h.lastSent) >= SING_SEND_STEP) {
      h.lastAt = now;
      h.lastSent = v;
      send({ type: "SET_MIXER_VOLUME", volume: v });
      if (v > 0.9) end();
    }
  };
  const end = () => {
    const h = hold.current;
    hold.current = null;
    if (!h) return;
    if (h.timer) clearTimeout(h.timer);
    if (h.volume) {
      heldUntil.current = performance.now() + SING_TAP_GUARD_MS;
      if (level !== null && level <= 0.9) send({ type: "SET_MIXER_VOLUME", volume: level });
    }
    setLevel(null);
  };
  const label = on ? t.sing.holdToSetVolume : t.sing.turnOn;
  return (
    <button
      type="button"
      data-intro-anchor="player.sing"
      className={`sing-control relative rounded-full p-2 hover:bg-hover disabled:opacity-40 ${on ? "text-brand" : "text-fg-2"}`}
      aria-label={label}
      title={label}
      aria-pressed={on}
      aria-busy={loading}
      disabled={!caps.canUseMixer}
      onClick={toggle}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          e.stopPropagation();
          toggle();
        }
      }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={end}
      onPointerCancel={end}
    >
      <MicVocal size={18} className={loading ? "animate-spin" : ""} />
      {level !== null && (
        <span className="absolute -top-8 start-1/2 -translate-x-1/2 rounded bg-surface px-1 text-[10px] tabular-nums">{Math.round(level * 100)}</span>
      )}
    </button>
  );
}

// ---- volume and toggles ----------------------------------------------------------------------

function Volume() {
  const t = useMessages(playerMessages);
  const volume = usePlayback((c) => c.volume);
  const muted = usePlayback((c) => c.muted);
  const caps = usePlaybackCapabilities();
  const { send } = usePlaybackActions();
  return (
    <div className="volume flex items-center gap-1">
      <IconButton label={muted ? t.volume.unmute : t.volume.mute} disabled={!caps.canChangeVolume} onClick={() => send({ type: "TOGGLE_MUTE" })}>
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

function AutoplayToggle() {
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

function TransitionToggle() {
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

function LyricsToggle() {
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

// ---- the bar ---------------------------------------------------------------------------------------

function ShareButton() {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const item = useDisplayItem();
  const data = shareDataFor(item, displayPlaybackTitle(item, locale), displayPlaybackArtistNames(item, locale), t.share.text);
  if (!item || !data) return null;
  const share = typeof navigator !== "undefined" && navigator.share ? (d: ShareData) => navigator.share(d) : undefined;
  if (!share) return null;
  return (
    <IconButton label={t.share.title} onClick={() => void shareEntry(item, data, share, trackProductEvent)}>
      <Share2 size={16} />
    </IconButton>
  );
}

/** The current song in the desktop downloads: shown when it can be downloaded or already is. */
export function DownloadButton() {
  const t = useMessages(playerMessages);
  const item = useDisplayItem();
  const id = item?.id === undefined || item?.id === null ? "" : String(item.id);
  const track = (item ?? {}) as Record<string, unknown>;
  const link = item ? resolveTrackDownloadUrl(item as TrackLinks) : "";
  const d = useSyncTrackDownload({ trackId: id, track, link });
  if (!id || (!d.canDownload && !d.inTrackList)) return null;
  if (d.onDownload)
    return (
      <IconButton label={t.download.downloading} onClick={() => {}} className="player-download">
        <ProgressCircle fraction={d.progress / 100} />
      </IconButton>
    );
  if (d.inTrackList)
    return (
      <IconButton label={t.download.remove} active onClick={() => void d.deleteFile()} className="player-download">
        <CircleCheck size={16} />
      </IconButton>
    );
  return (
    <IconButton label={t.download.download} onClick={() => void d.downloadAndSaveFile()} className="player-download">
      <Download size={16} />
    </IconButton>
  );
}

function NowPlaying({ size = 56 }: { size?: number }) {
  const locale = useLocale();
  const item = useDisplayItem();
  return (
    <div className="now-playing flex min-w-0 items-center gap-3">
      <Artwork item={item} size={size} />
      <div className="min-w-0">
        <p className="player-title truncate text-[13px] font-semibold text-fg">{displayPlaybackTitle(item, locale)}</p>
        <p className="player-artist truncate text-[12px] text-fg-2">{displayPlaybackArtistNames(item, locale)}</p>
      </div>
    </div>
  );
}

export function PlayerBar({ queueOpen, onQueue, onFullscreen }: { queueOpen: boolean; onQueue: () => void; onFullscreen: () => void }) {
  const t = useMessages(playerMessages);
  return (
    <div className="player-bar fixed inset-x-0 bottom-0 z-30 hidden h-[var(--player-bar-height)] grid-cols-[1fr_2fr_1fr] items-center gap-4 border-t border-white/10 bg-[var(--material-player-a90)] px-4 backdrop-blur md:grid">
      <NowPlaying />
      <div className="flex flex-col items-center gap-1">
        <Transport />
        <ProgressRow />
      </div>
      <div className="flex items-center justify-end gap-0.5">
        <SingControl />
        <TransitionToggle />
        <AutoplayToggle />
        <LyricsToggle />
        <IconButton label={queueOpen ? t.queueToggle.hide : t.queueToggle.show} active={queueOpen} onClick={onQueue}>
          <ListMusic size={18} />
        </IconButton>
        <ShareButton />
        <DownloadButton />
        <Volume />
        <IconButton label={t.fullscreen.open} className="fullscreen-open" onClick={onFullscreen}>
          <Maximize2 size={16} />
        </IconButton>
      </div>
    </div>
  );
}

export function MiniPlayer({ onOpen }: { onOpen: () => void }) {
  const t = useMessages(playerMessages);
  const item = useDisplayItem();
  const caps = usePlaybackCapabilities();
  const { send } = usePlaybackActions();
  const bg = backgroundColour(item?.colors ?? item?.color);
  return (
    <div
      className="mini-player fixed inset-x-2 bottom-2 z-30 flex h-[var(--mini-player-height)] items-center gap-2 rounded-xl px-2 md:hidden"
      style={{ background: `color-mix(in srgb, ${bg} 38%, var(--material-player-a90))` }}
    >
      <button type="button" className="flex min-w-0 flex-1 items-center" aria-label={t.sheet.openPlayer} onClick={onOpen}>
        <NowPlaying size={40} />
      </button>
      <PlayPause size={16} />
      <IconButton label={t.transport.next} disabled={!caps.canNavigate} onClick={() => send({ type: "NEXT", cause: "user_skip" })}>
        <SkipForward size={18} className="rtl:-scale-x-100" fill="currentColor" />
      </IconButton>
    </div>
  );
}

/** The narrow screens' player: the artwork swipes between entries. */
export function PlayerSheet({ onClose }: { onClose: () => void }) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const item = useDisplayItem();
  const caps = usePlaybackCapabilities();
  const { send } = usePlaybackActions();
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; at: number } | null>(null);
  const [offset, setOffset] = useState(0);
  const [animate, setAnimate] = useState(false);
  const can = caps.canNavigate;
  const width = () => box.current?.clientWidth ?? 0;
  useEffect(() => {
    const esc = (e: globalThis.KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, [onClose]);
  const release = (x: number) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    const w = width();
    const outcome = swipeOutcome(x - d.x, w, performance.now() - d.at, can, can);
    setAnimate(true);
    if (!outcome) return setOffset(0);
    setOffset(outcome === "next" ? -w : w);
    setTimeout(() => {
      send({ type: outcome === "next" ? "NEXT" : "PREVIOUS", cause: "user_skip" });
      setAnimate(false);
      setOffset(0);
    }, SWIPE_SLIDE_MS);
  };
  const bg = backgroundColour(item?.colors ?? item?.color);
  return (
    <div
      className="player-sheet fixed inset-x-0 bottom-0 top-[var(--chrome-line,0px)] z-40 flex flex-col gap-4 overflow-y-auto bg-surface p-5 md:hidden"
      role="dialog"
      aria-label={t.sheet.nowPlaying}
      style={{ background: `linear-gradient(180deg, color-mix(in srgb, ${bg} 60%, var(--surface, #121212)), var(--surface, #121212))` }}
    >
      <header className="flex items-center justify-between">
        <IconButton label={t.sheet.collapse} onClick={onClose}>
          <ChevronDown size={22} />
        </IconButton>
        <p className="text-[12px] font-semibold uppercase tracking-wide text-fg-2">{t.sheet.nowPlaying}</p>
        <ShareButton />
      </header>
      <div
        ref={box}
        className="player-sheet-art mx-auto aspect-square w-full shrink-0 touch-pan-y select-none"
        style={{
          maxWidth: "min(420px, 42vh)",
          transform: `translateX(${offset}px)`,
          transition: animate ? `transform ${SWIPE_SLIDE_MS}ms ease-out` : "none",
        }}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          drag.current = { x: e.clientX, at: performance.now() };
          setAnimate(false);
        }}
        onPointerMove={(e) => drag.current && setOffset(swipeOffset(e.clientX - drag.current.x, width(), can, can))}
        onPointerUp={(e) => release(e.clientX)}
        onPointerCancel={() => {
          drag.current = null;
          setAnimate(true);
          setOffset(0);
        }}
      >
        <SheetArtwork item={item} />
      </div>
      <div className="min-w-0">
        <p className="truncate text-[20px] font-bold text-fg">{displayPlaybackTitle(item, locale)}</p>
        <p className="truncate text-fg-2">{displayPlaybackArtistNames(item, locale)}</p>
      </div>
      <ProgressRow />
      <div className="flex items-center justify-center gap-2">
        <Transport large />
        <SingControl large />
      </div>
    </div>
  );
}

function SheetArtwork({ item }: { item: Track | null }) {
  const src = pickImage(item?.images);
  return src ? (
    <img src={src} alt="" draggable={false} className="h-full w-full rounded-xl object-cover shadow-2xl" />
  ) : (
    <div className="h-full w-full rounded-xl bg-hover" />
  );
}

// ---- queue ------------------------------------------------------------------------------------------

export const QUEUE_LIMIT = 50;

type QueueSectionKey = "queued" | "upcoming" | "autoplay";

/**
 * The list index a drop at `position` (the insertion index among the section's
 * rows) names: the entry at that position, else after the section's last
 * entry, else (an empty section) after the current entry and the entries of
 * the sections before it.
 */
export function queueDropIndex(rows: readonly { index: number }[], position: number, currentIndex: number, before: number): number {
  if (position < rows.length) return rows[Math.max(0, position)].index;
  if (rows.length) return rows[rows.length - 1].index + 1;
  return currentIndex + 1 + before;
}

/**
 * The event a queue row dropped into a section sends: a move from `from` to
 * the drop index, marking the entry manual in "Next in queue" and unmarking it
 * elsewhere; null when nothing would change.
 */
export function queueMove(
  from: number,
  fromSection: QueueSectionKey | null,
  to: number,
  toSection: QueueSectionKey,
): { type: "REORDER_QUEUE"; from: number; to: number; manual: boolean } | null {
  const r = toReorderIndices(from, to);
  if (!r && fromSection === toSection) return null;
  return { type: "REORDER_QUEUE", from, to: r?.to ?? from, manual: toSection === "queued" };
}

interface QueueRowData {
  track: Track;
  index: number;
  section: QueueSectionKey | null;
}

function QueueRowView({ r, section, sectionKey }: { r: QueueRow; section: QueueRow[]; sectionKey: QueueSectionKey | null }) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const list = usePlayback((c) => c.playlist);
  const index = usePlayback((c) => c.currentIndex);
  const playing = useIsPlaying();
  const { send } = usePlaybackActions();
  const title = displayPlaybackTitle(r.track, locale);
  const current = r.index === index;
  const at = section.findIndex((x) => x.index === r.index);
  const data: QueueRowData = { track: r.track, index: r.index, section: sectionKey };
  const { dragProps, isDragging } = useDraggable({
    id: `queue:${r.track.id}`,
    type: QUEUE_DRAG_TYPE,
    data,
    origin: "queue",
    disabled: current || !sectionKey,
    preview: <DragPreview track={r.track as unknown as Record<string, unknown>} count={1} />,
  });
  const move = (step: number) => {
    const target = section[at + step];
    if (target) send({ type: "REORDER_QUEUE", from: r.index, to: target.index, manual: sectionKey === "queued" });
  };
  return (
    <li
      {...(current ? {} : dragProps)}
      data-dragging={isDragging ? "" : undefined}
      title={current ? undefined : t.queue.holdToReorder(title)}
      className={`queue-row group flex select-none items-center gap-2 rounded-md px-2 py-1.5 hover:bg-hover ${current ? "bg-active" : ""} ${isDragging ? "opacity-50" : ""}`}
    >
      <button
        type="button"
        className="flex min-w-0 flex-1 items-center gap-2 text-start"
        aria-label={current && playing ? t.queue.pauseTrack(title) : t.queue.playTrack(title)}
        onClick={() =>
          current ? send({ type: "TOGGLE_PLAY" }) : list && send({ type: "SELECT_TRACK", playlist: list, index: r.index, autoplay: true, source: "queue" })
        }
        onKeyDown={(e) => {
          if (!e.altKey) return;
          if (e.key === "ArrowUp") (e.preventDefault(), move(-1));
          if (e.key === "ArrowDown") (e.preventDefault(), move(1));
        }}
      >
        <Artwork item={r.track} size={36} />
        <span className="min-w-0">
          <span className="block truncate text-[13px] text-fg">{title}</span>
          <span className="block truncate text-[11px] text-fg-2">{displayPlaybackArtistNames(r.track, locale)}</span>
        </span>
      </button>
      {!current && (
        <span className="flex opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
          <IconButton label={t.queue.moveUp} disabled={at <= 0} onClick={() => move(-1)}>
            <ChevronUp size={14} />
          </IconButton>
          <IconButton label={t.queue.moveDown} disabled={at >= section.length - 1} onClick={() => move(1)}>
            <ChevronDown size={14} />
          </IconButton>
          <IconButton label={t.queue.remove} onClick={() => send({ type: "REMOVE_QUEUE_ITEM", index: r.index })}>
            <Trash2 size={14} />
          </IconButton>
        </span>
      )}
    </li>
  );
}

const QUEUE_ACCEPTS = [QUEUE_DRAG_TYPE, TRACK_DRAG_TYPE];
const SONGS_ONLY = [TRACK_DRAG_TYPE];

/**
 * One section of the queue panel, a sortable drop zone: queue rows dropped
 * here move to the drop index; songs dragged in from a list play next
 * wherever they land. "Now playing" takes only songs from lists.
 */
function QueueSection({
  title,
  rows,
  sectionKey,
  before,
  action,
  hint,
}: {
  title: string;
  rows: QueueRow[];
  sectionKey: QueueSectionKey | null;
  before: number;
  action?: ReactNode;
  hint?: string;
}) {
  const index = usePlayback((c) => c.currentIndex);
  const { send } = usePlaybackActions();
  const zone = useDropZone({
    id: `queue:${sectionKey ?? "now"}`,
    accepts: sectionKey ? QUEUE_ACCEPTS : SONGS_ONLY,
    sortable: !!sectionKey,
    layout: "vertical",
    onDrop: ({ item, target }) => {
      if (item.type === TRACK_DRAG_TYPE) {
        const tracks = tracksFromDrag(item);
        if (tracks.length) playback().playNext(tracks.map(playableTrack));
        return;
      }
      const data = item.data as QueueRowData;
      if (!sectionKey || index === null) return;
      const to = queueDropIndex(rows, target.index ?? rows.length, index, before);
      const ev = queueMove(data.index, data.section, to, sectionKey);
      if (ev) send(ev);
    },
  });
  const line = zone.isOver && zone.activeItem?.type === QUEUE_DRAG_TYPE ? zone.insertIndex : null;
  if (!rows.length && !hint) return null;
  return (
    <section className="queue-section flex flex-col gap-1" data-queue-section={sectionKey ?? "now"}>
      <header className="flex items-center justify-between px-2 pt-3 text-[12px] font-semibold text-fg-2">
        <h3>{title}</h3>
        {rows.length > 0 && action}
      </header>
      <ul ref={zone.ref} className={`rounded-md ${zone.isOver && zone.activeItem?.type === TRACK_DRAG_TYPE ? "bg-hover" : ""}`}>
        {rows.map((r, i) => (
          <Fragment key={`${r.track.id}`}>
            {line === i && <li aria-hidden className="queue-drop-line mx-2 h-0.5 rounded bg-brand" />}
            <QueueRowView r={r} section={rows} sectionKey={sectionKey} />
          </Fragment>
        ))}
        {line !== null && line >= rows.length && rows.length > 0 && <li aria-hidden className="queue-drop-line mx-2 h-0.5 rounded bg-brand" />}
        {!rows.length && hint && (
          <li className={`queue-drop-hint rounded-md border border-dashed px-3 py-3 text-[12px] text-fg-2 ${zone.isActive ? "border-brand" : "border-white/15"}`}>{hint}</li>
        )}
      </ul>
    </section>
  );
}

export function QueuePanel({ onClose }: { onClose: () => void }) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const list = usePlayback((c) => c.playlist);
  const index = usePlayback((c) => c.currentIndex);
  const manual = usePlayback((c) => c.manualQueueIds);
  const appended = usePlayback((c) => c.continuation.appendedIds);
  const { send } = usePlaybackActions();
  const s = getQueueSections(list, index, manual, QUEUE_LIMIT, appended);
  const listName = displayPlaybackListName(list, locale);
  return (
    <aside
      data-selection-keep
      className="queue-panel fixed bottom-[var(--player-bar-height)] end-0 top-[var(--chrome-line,0px)] z-20 flex w-80 flex-col overflow-y-auto border-s border-white/10 bg-[var(--material-player-a90)] p-2 backdrop-blur"
    >
      <header className="flex items-center justify-between px-2">
        <h2 className="text-[15px] font-bold text-fg">{t.queue.title}</h2>
        <IconButton label={t.queueToggle.hide} onClick={onClose}>
          <X size={16} />
        </IconButton>
      </header>
      {!s.nowPlaying && <p className="p-4 text-fg-2">{t.queue.nothingPlaying}</p>}
      {s.nowPlaying && (
        <>
          <QueueSection title={t.queue.nowPlaying} rows={[s.nowPlaying]} sectionKey={null} before={0} />
          <QueueSection
            title={t.queue.nextInQueue}
            rows={s.queued}
            sectionKey="queued"
            before={0}
            hint={t.queue.dropHint}
            action={
              <button type="button" className="text-brand" onClick={() => send({ type: "CLEAR_MANUAL_QUEUE" })}>
                {t.queue.clearQueue}
              </button>
            }
          />
          <QueueSection title={listName ? t.queue.nextFrom(listName) : t.queue.upNext} rows={s.upcoming} sectionKey="upcoming" before={s.queued.length} />
          <QueueSection title={t.queue.autoplay} rows={s.autoplay} sectionKey="autoplay" before={s.queued.length + s.upcoming.length} />
        </>
      )}
    </aside>
  );
}

// ---- lyrics -------------------------------------------------------------------------------------------

interface LyricsAnswer {
  lines: LyricsLine[];
  language?: string;
  isRtlLanguage?: boolean;
}

function useLyrics(item: Track | null): LyricsAnswer | null {
  const [answer, setAnswer] = useState<LyricsAnswer | null>(null);
  const id = item && item.type !== "ad" ? item.id : null;
  useEffect(() => {
    setAnswer(null);
    if (id === null || !item) return;
    let gone = false;
    request(lyricsAddress(item))
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
      .then((body: { lyrics?: LyricsAnswer; lines?: LyricsLine[]; language?: string; isRtlLanguage?: boolean }) => {
        if (gone) return;
        const l = body.lyrics ?? body;
        setAnswer(Array.isArray(l.lines) ? { lines: l.lines, language: l.language, isRtlLanguage: l.isRtlLanguage } : null);
      })
      .catch((e) => {
        console.error("Error fetching lyrics:", e);
        if (!gone) setAnswer(null);
      });
    return () => {
      gone = true;
    };
    // The request follows the entry's id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  return answer;
}

/**
 * Keeps the active line in the middle of the box, 100 ms after it changes;
 * the user scrolling up shows the passed lines for 3 s (the returned flag)
 * and holds the following meanwhile.
 */
function useLyricsAutoScroll(box: React.RefObject<HTMLDivElement | null>, active: number, enabled: boolean): boolean {
  const [revealed, setRevealed] = useState(false);
  const reveal = useRef<ReturnType<typeof createLyricsScrollReveal> | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!enabled || !el) return;
    const r = createLyricsScrollReveal((fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    }, setRevealed);
    reveal.current = r;
    const onScroll = () => r.scrolled(el.scrollTop, performance.now());
    const onWheel = (e: WheelEvent) => e.deltaY < 0 && r.userUp();
    el.addEventListener("scroll", onScroll, { passive: true });
    el.addEventListener("wheel", onWheel, { passive: true });
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", onWheel);
      r.dispose();
      reveal.current = null;
      setRevealed(false);
    };
  }, [box, enabled]);
  useLayoutEffect(() => {
    if (!enabled || active < 0 || revealed) return;
    const timer = setTimeout(() => {
      const el = box.current?.querySelector<HTMLElement>(`[data-line="${active}"]`);
      if (!el) return;
      // A smooth scroll takes a while; until then the box's scrolling is ours.
      reveal.current?.following(performance.now() + 1000);
      el.scrollIntoView?.({ block: "center", behavior: "smooth" });
    }, LYRICS_SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [active, enabled, revealed, box]);
  return revealed;
}

export function Lyrics({ autoScroll = false }: { autoScroll?: boolean }) {
  const t = useMessages(playerMessages);
  const item = useCurrentItem();
  const position = usePlayback((c) => c.position);
  const { send } = usePlaybackActions();
  const lyrics = useLyrics(item);
  const box = useRef<HTMLDivElement>(null);
  const lines = lyrics?.lines ?? [];
  const active = activeLyricsIndex(lines, position * 1000);
  const bg = backgroundColour(item?.colors ?? item?.color);
  const fg = textColourFor(bg);
  const dir = lyricsDirection(lines, lyrics?.language, lyrics?.isRtlLanguage);
  const revealed = useLyricsAutoScroll(box, active, autoScroll);
  if (!lines.length)
    return (
      <div className="lyrics lyrics--empty grid h-full place-items-center rounded-xl p-8 text-center" style={{ background: bg, color: fg }}>
        <div>
          <p className="text-[22px] font-bold">{t.lyrics.noLyrics}</p>
          <p className="opacity-70">{t.lyrics.enjoy}</p>
        </div>
      </div>
    );
  return (
    <div
      ref={box}
      className="lyrics flex h-full flex-col gap-4 overflow-y-auto rounded-xl p-8 text-[26px] font-bold"
      dir={dir}
      style={{ background: bg, color: fg }}
    >
      {lines.map((l, i) => (
        <button
          key={i}
          type="button"
          data-line={i}
          className="lyrics-line text-start transition hover:!opacity-100"
          style={{
            opacity: i < active ? (revealed ? 0.6 : 0.42) : i === active ? 1 : 0.72,
            filter: i < active && revealed ? "blur(0.6px)" : undefined,
            transform: i === active ? "scale(1.035)" : undefined,
            transformOrigin: dir === "rtl" ? "right" : "left",
          }}
          onClick={() => send({ type: "SEEK", position: Number(l.startTimeMs) / 1000 })}
        >
          {l.words}
        </button>
      ))}
    </div>
  );
}

export function LyricsPage() {
  return (
    <div className="lyrics-page h-[calc(100vh-var(--player-bar-height)-4rem)] p-6">
      <Lyrics autoScroll />
    </div>
  );
}

// ---- full screen ------------------------------------------------------------------------------------------

export function FullScreenPlayer({ onClose }: { onClose: () => void }) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const item = useDisplayItem();
  useEffect(() => {
    let lock: { release(): Promise<void> } | null = null;
    const nav = navigator as Navigator & { wakeLock?: { request(kind: "screen"): Promise<{ release(): Promise<void> }> } };
    const ask = () => {
      if (document.visibilityState !== "visible" || !nav.wakeLock) return;
      nav.wakeLock.request("screen").then((l) => (lock = l), () => {});
    };
    ask();
    document.addEventListener("visibilitychange", ask);
    document.documentElement.requestFullscreen?.().catch(() => {});
    const esc = (e: globalThis.KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", esc);
    return () => {
      document.removeEventListener("visibilitychange", ask);
      window.removeEventListener("keydown", esc);
      void lock?.release().catch(() => {});
      if (document.fullscreenElement) void document.exitFullscreen?.().catch(() => {});
    };
  }, [onClose]);
  const art = pickImage(item?.images);
  return (
    // The player covers the page up to the window's edges, but the drawn
    // window line stays on top of it: everything of its own, the close button
    // first, starts under that line, away from the window's close button and
    // (right to left) from the menu and the arrows.
    <div
      className="fullscreen-player fixed inset-0 z-50 grid grid-cols-1 gap-8 overflow-hidden bg-surface p-10 pt-[calc(var(--chrome-line,0px)+2.5rem)] md:grid-cols-2"
      role="dialog"
      aria-label={t.fullscreen.title}
    >
      {art && <img src={art} alt="" aria-hidden className="pointer-events-none absolute inset-0 h-full w-full scale-110 object-cover opacity-40 blur-2xl" />}
      <div className="relative flex flex-col items-center justify-center gap-6">
        <div className="fullscreen-cover relative">
          <Artwork item={item} size={320} />
          {item && !isPodcast(item) && (
            <SaveButton record={{ ...item, type: "track" }} className="absolute bottom-2 end-2 bg-black/40 text-white backdrop-blur" />
          )}
        </div>
        <div className="w-full max-w-[420px] text-center">
          <p className="truncate text-[22px] font-bold text-fg">{displayPlaybackTitle(item, locale)}</p>
          <p className="truncate text-fg-2">{displayPlaybackArtistNames(item, locale)}</p>
        </div>
        <div className="w-full max-w-[420px]">
          <ProgressRow />
        </div>
        <div className="flex items-center gap-2">
          <Transport large />
          <SingControl large />
        </div>
      </div>
      <div className="relative hidden min-h-0 md:block">
        <Lyrics autoScroll />
      </div>
      <button
        type="button"
        className="fullscreen-close absolute end-4 top-[calc(var(--chrome-line,0px)+0.75rem)] rounded-full p-2 text-fg hover:bg-hover"
        aria-label={t.fullscreen.close}
        title={t.fullscreen.closeTitle}
        onClick={onClose}
      >
        <X size={22} />
      </button>
    </div>
  );
}

// ---- the dock ---------------------------------------------------------------------------------------

export function PlayerDock() {
  const { isAuthenticated } = useAuth();
  const item = useCurrentItem();
  const [queue, setQueue] = useState(false);
  const [full, setFull] = useState(false);
  const [sheet, setSheet] = useState(false);
  const shown = isAuthenticated && !!item;
  useEffect(() => {
    const root = document.documentElement;
    if (shown) root.setAttribute("data-player-active", "true");
    else root.removeAttribute("data-player-active");
    return () => root.removeAttribute("data-player-active");
  }, [shown]);
  if (!shown) return null;
  return (
    <>
      <PlayerBar queueOpen={queue} onQueue={() => setQueue((q) => !q)} onFullscreen={() => setFull(true)} />
      <MiniPlayer onOpen={() => setSheet(true)} />
      {queue && <QueuePanel onClose={() => setQueue(false)} />}
      {sheet && <PlayerSheet onClose={() => setSheet(false)} />}
      {full && <FullScreenPlayer onClose={() => setFull(false)} />}
    </>
  );
}
