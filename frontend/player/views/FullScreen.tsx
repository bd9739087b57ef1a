// The player's views: full screen.
import { X } from "lucide-react";
import { useEffect, type KeyboardEvent } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { SaveButton } from "../../catalog";
import { isPodcast } from "../context";
import { displayPlaybackArtistNames, displayPlaybackTitle, pickImage } from "../display";
import { useDisplayItem } from "../hooks";
import { playerMessages } from "../messages";
import { request } from "../../core/api";
import { Artwork } from "./parts";
import { ProgressRow } from "./Scrubber";
import { Transport } from "./Transport";
import { SingControl } from "./Sing";
import { Lyrics } from "./Lyrics";

export function FullScreenPlayer({ onClose }: { onClose: () => void }) {
  const t = useMessages(playerMessages);
  const locale = useLocale();
  const item = useDisplayItem();
  useEffect(() => {
    let lock: { release(): Promise<void> } | null = null;
    const nav = navigator as Navigator & {
      wakeLock?: { request(kind: "screen"): Promise<{ release(): Promise<void> }> };
    };
    const ask = () => {
      if (document.visibilityState !== "visible" || !nav.wakeLock) return;
      nav.wakeLock.request("screen").then(
        (l) => (lock = l),
        () => {},
      );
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
      {art && (
        <img
          src={art}
          alt=""
          aria-hidden
          className="pointer-events-none absolute inset-0 h-full w-full scale-110 object-cover opacity-40 blur-2xl"
        />
      )}
      <div className="relative flex flex-col items-center justify-center gap-6">
        <div className="fullscreen-cover relative">
          <Artwork item={item} size={320} />
          {item && !isPodcast(item) && (
            <SaveButton
              record={{ ...item, type: "track" }}
              className="absolute bottom-2 end-2 bg-black/40 text-white backdrop-blur"
            />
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
