// The player's views: Sing.
import { MicVocal } from "lucide-react";
import { useRef, useState, type PointerEvent } from "react";
import { useMessages } from "../../core/i18n";
import { useMixer, usePlaybackActions, usePlaybackCapabilities } from "../hooks";
import { playerMessages } from "../messages";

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
  const hold = useRef<{
    timer: ReturnType<typeof setTimeout> | null;
    x: number;
    y: number;
    start: number;
    volume: boolean;
    lastSent: number;
    lastAt: number;
  } | null>(null);
  const heldUntil = useRef(0);
  const on = mixer.status === "enabled";
  const loading = mixer.status === "loading";
  const toggle = () => {
    if (!caps.canUseMixer || loading || performance.now() < heldUntil.current) return;
    send({ type: on ? "DISABLE_MIXER" : "ENABLE_MIXER" });
  };
  const down = (e: PointerEvent<HTMLButtonElement>) => {
    if (!on || loading) return;
    const h = {
      timer: null as ReturnType<typeof setTimeout> | null,
      x: e.clientX,
      y: e.clientY,
      start: mixer.secondaryVolume,
      volume: false,
      lastSent: mixer.secondaryVolume,
      lastAt: 0,
    };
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
        <span className="absolute -top-8 start-1/2 -translate-x-1/2 rounded bg-surface px-1 text-[10px] tabular-nums">
          {Math.round(level * 100)}
        </span>
      )}
    </button>
  );
}
