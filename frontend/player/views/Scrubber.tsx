// The player's views: scrubber and progress row.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { formatClock } from "../../core/locale";
import {
  endTimeText,
  scrubKey,
  scrubRatio,
  SCRUB_TAP_SLOP,
  shownDuration,
  useCurrentItem,
  useIsPlaying,
  usePlayback,
  usePlaybackActions,
  usePlaybackCapabilities,
} from "../hooks";
import { crossfadeOf } from "../context";
import { playerMessages } from "../messages";
import { TIME_DISPLAY_KEY } from "./parts";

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
  const drag = useRef<{
    kind: "mouse" | "pen" | "touch";
    startX: number;
    startRatio: number;
    moved: boolean;
    left: number;
    width: number;
  } | null>(null);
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
  const session = usePlayback((c) => crossfadeOf(c)?.status ?? null);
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
