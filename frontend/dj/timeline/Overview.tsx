// A whole song in one line: the played part, the hot cues and the vocal
// regions; a click or drag seeks.
import { useEffect, useRef, type PointerEvent } from "react";
import type { DjDeck } from "../deck";
import { snapFraction, useDeckValue, useDevicePixels, useFrame } from "../frame";
import { HOT_CUE_COLORS } from "../pads";

export const SEEK_EVERY_MS = 80;

/** Seeks of an overview drag: the first at once, then at most one per 80 ms, one more on release. */
export class SeekThrottle {
  private last = -Infinity;
  private dragging = false;
  constructor(private readonly seek: (fraction: number) => void) {}
  down(fraction: number, time: number): void {
    this.dragging = true;
    this.last = time;
    this.seek(fraction);
  }
  move(fraction: number, time: number): void {
    if (!this.dragging || time - this.last < SEEK_EVERY_MS) return;
    this.last = time;
    this.seek(fraction);
  }
  up(fraction: number): void {
    if (!this.dragging) return;
    this.dragging = false;
    this.seek(fraction);
  }
  cancel(): void {
    this.dragging = false;
  }
}

export function paintOverview(
  g: CanvasRenderingContext2D,
  low: Uint8Array,
  mid: Uint8Array,
  width: number,
  height: number,
  colour: string,
  vocals: { startMs: number; endMs: number }[] | null,
  duration: number,
): void {
  g.clearRect(0, 0, width, height);
  const waveHeight = vocals ? height - 4 : height;
  const h = waveHeight / 2;
  const n = low.length;
  g.fillStyle = colour;
  for (let c = 0; c < width; c++) {
    const from = Math.floor((c / width) * n);
    const to = Math.max(from + 1, Math.floor(((c + 1) / width) * n));
    let v = 0;
    for (let i = from; i < to && i < n; i += 4) v = Math.max(v, low[i], mid[i]);
    const half = Math.max(0.5, (v / 255) * h);
    g.fillRect(c, h - half, 1, 2 * half);
  }
  if (vocals && duration > 0) {
    g.fillStyle = "#ff5c9a";
    for (const r of vocals) {
      const x = (r.startMs / 1000 / duration) * width;
      g.fillRect(x, height - 3, Math.max(1, ((r.endMs - r.startMs) / 1000 / duration) * width), 3);
    }
  }
}

export function Overview({ deck, showVocals }: { deck: DjDeck; showVocals: boolean }) {
  const peaks = useDeckValue(deck, (d) => d.state.peaks);
  const vocals = useDeckValue(deck, (d) => d.state.vocals);
  const duration = useDeckValue(deck, (d) => d.state.duration);
  const hotCues = useDeckValue(deck, (d) => d.state.hotCues);
  const canvas = useRef<HTMLCanvasElement>(null);
  const played = useRef<HTMLDivElement>(null);
  const shown = useRef("");
  const box = useRef<HTMLDivElement>(null);
  const throttle = useRef<SeekThrottle | null>(null);
  throttle.current ??= new SeekThrottle((f) => deck.seek(f * deck.state.duration));

  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const draw = () => {
      const ratio = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(c.clientWidth * ratio));
      const h = Math.max(1, Math.round(c.clientHeight * ratio));
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      if (!g) return;
      if (!peaks) return g.clearRect(0, 0, w, h);
      paintOverview(
        g,
        peaks.low,
        peaks.mid,
        w,
        h,
        deck.index === 0 ? "#d1fe17" : "#4fd8ff",
        showVocals ? (vocals ?? []) : null,
        duration,
      );
    };
    draw();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(draw);
    ro.observe(c);
    return () => ro.disconnect();
  }, [peaks, vocals, duration, showVocals, deck]);

  const columns = useDevicePixels(box, "width");
  useFrame(() => {
    const d = deck.state.duration;
    const width = (d > 0 ? snapFraction(deck.position() / d, columns.current) * 100 : 0) + "%";
    if (played.current && shown.current !== width) played.current.style.width = shown.current = width;
  });

  const fraction = (e: PointerEvent) => {
    const r = box.current!.getBoundingClientRect();
    return r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
  };
  const ready = peaks !== null && duration > 0;
  return (
    <div
      ref={box}
      className="dj-overview"
      data-testid={"overview-" + deck.index}
      onPointerDown={(e) => {
        if (!ready) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        throttle.current!.down(fraction(e), e.timeStamp);
      }}
      onPointerMove={(e) => throttle.current!.move(fraction(e), e.timeStamp)}
      onPointerUp={(e) => throttle.current!.up(fraction(e))}
      onPointerCancel={() => throttle.current!.cancel()}
    >
      <canvas ref={canvas} className="dj-overview__wave" />
      <div ref={played} className="dj-overview__played" />
      {duration > 0 &&
        hotCues.map((c, i) =>
          c === null ? null : (
            <span
              key={i}
              className="dj-overview__cue"
              style={{ left: (c / duration) * 100 + "%", background: HOT_CUE_COLORS[i] }}
            >
              {i + 1}
            </span>
          ),
        )}
    </div>
  );
}
