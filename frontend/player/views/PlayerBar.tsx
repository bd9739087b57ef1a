// The player's views: the bar.
import { ChevronDown, CircleCheck, Download, ListMusic, Maximize2, Share2, SkipForward } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { trackProductEvent } from "../../core/events";
import { resolveTrackDownloadUrl, type TrackLinks } from "../../core/address";
import { ProgressCircle, useSyncTrackDownload } from "../../desktop";
import type { Track } from "../context";
import { backgroundColour, displayPlaybackArtistNames, displayPlaybackTitle, pickImage } from "../display";
import {
  shareDataFor,
  shareEntry,
  swipeOffset,
  swipeOutcome,
  SWIPE_SLIDE_MS,
  useDisplayItem,
  usePlaybackActions,
  usePlaybackCapabilities,
} from "../hooks";
import { playerMessages } from "../messages";
import { Artwork, IconButton } from "./parts";
import { ProgressRow } from "./Scrubber";
import { PlayPause, Transport } from "./Transport";
import { SingControl } from "./Sing";
import { AutoplayToggle, LyricsToggle, TransitionToggle, Volume } from "./Controls";

function ShareButton() {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const item = useDisplayItem();
  const data = shareDataFor(
    item,
    displayPlaybackTitle(item, locale),
    displayPlaybackArtistNames(item, locale),
    t.share.text,
  );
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

export function PlayerBar({
  queueOpen,
  onQueue,
  onFullscreen,
}: {
  queueOpen: boolean;
  onQueue: () => void;
  onFullscreen: () => void;
}) {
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
      <button
        type="button"
        className="flex min-w-0 flex-1 items-center"
        aria-label={t.sheet.openPlayer}
        onClick={onOpen}
      >
        <NowPlaying size={40} />
      </button>
      <PlayPause size={16} />
      <IconButton
        label={t.transport.next}
        disabled={!caps.canNavigate}
        onClick={() => send({ type: "NEXT", cause: "user_skip" })}
      >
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
      style={{
        background: `linear-gradient(180deg, color-mix(in srgb, ${bg} 60%, var(--surface, #121212)), var(--surface, #121212))`,
      }}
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
