// The console's own controls: knobs, reset dots, the level meter and the XY
// effect pad, plus the small text rules the panels share. Every control only
// reports a value; the deck and engine operations make the engine messages.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { DjDeck } from "../deck";
import { useMessages } from "../../core/i18n";
import { snapFraction, useDeckValue, useDevicePixels, useFrame } from "../frame";
import { panelMessages } from "./messages";

export interface KnobProps {
  label: string;
  value: number;
  min?: number;
  max?: number;
  center?: number;
  accent?: boolean;
  title?: string;
  disabled?: boolean;
  onChange: (value: number) => void;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The value after a vertical drag: 120 px cover half the range, upwards increases. */
export function dragValue(startValue: number, startY: number, y: number, min: number, max: number): number {
  return clamp(startValue + ((startY - y) / 120) * ((max - min) / 2), min, max);
}

/** The value after an arrow key, or null for other keys. */
export function keyValue(key: string, value: number, min: number, max: number): number | null {
  const step = (max - min) / 40;
  if (key === "ArrowUp" || key === "ArrowRight") return clamp(value + step, min, max);
  if (key === "ArrowDown" || key === "ArrowLeft") return clamp(value - step, min, max);
  return null;
}

/** Whether a reset dot may act: the value sits more than 0.4 % of the range off its centre. */
export function resetActive(value: number, center: number, min: number, max: number): boolean {
  return Math.abs(value - center) > (max - min) * 0.004;
}

/** Glides from one value to another over `ms`, smoothstepped, one step per animation frame. */
export function smoothTo(from: number, to: number, set: (value: number) => void, ms = 250): () => void {
  const start = performance.now();
  let id = 0;
  const step = (t: number) => {
    const c = clamp((t - start) / ms, 0, 1);
    set(from + (to - from) * c * c * (3 - 2 * c));
    if (c < 1) id = requestAnimationFrame(step);
  };
  id = requestAnimationFrame(step);
  return () => cancelAnimationFrame(id);
}

export function ResetDot({ active, label, onReset }: { active: boolean; label: string; onReset: () => void }) {
  const t = useMessages(panelMessages);
  return (
    <button
      type="button"
      className="dj-reset"
      aria-label={t.reset(label)}
      title={t.reset(label)}
      disabled={!active}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={onReset}
    />
  );
}

export function Knob({ label, value, min = -1, max = 1, center = 0, accent, title, disabled, onChange }: KnobProps) {
  const drag = useRef<{ y: number; value: number } | null>(null);
  const set = (v: number) => onChange(clamp(v, min, max));
  const angle = -135 + ((value - min) / (max - min)) * 270;
  const down = (e: PointerEvent<HTMLButtonElement>) => {
    if (disabled) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, value };
  };
  const move = (e: PointerEvent<HTMLButtonElement>) => {
    if (drag.current) set(dragValue(drag.current.value, drag.current.y, e.clientY, min, max));
  };
  const up = () => (drag.current = null);
  const key = (e: KeyboardEvent<HTMLButtonElement>) => {
    const next = keyValue(e.key, value, min, max);
    if (next === null) return;
    e.preventDefault();
    set(next);
  };
  const reset = () => smoothTo(value, center, set);
  const active = resetActive(value, center, min, max);
  return (
    <div
      className="dj-knob"
      data-accent={accent || undefined}
      data-active={(accent && active) || undefined}
      title={title}
    >
      <button
        type="button"
        role="slider"
        className="dj-knob__dial"
        aria-label={label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={value}
        disabled={disabled}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
        onKeyDown={key}
        onDoubleClick={reset}
      >
        <span className="dj-knob__mark" style={{ transform: `rotate(${angle}deg)` }} />
      </button>
      <span className="dj-knob__label">{label}</span>
      <ResetDot active={active && !disabled} label={label} onReset={reset} />
    </div>
  );
}

/** Meter level 0..1 of a peak on a 48 dB scale. */
export function meterLevel(peak: number): number {
  const p = Math.abs(peak) || 0.00001;
  return clamp((20 * Math.log10(p) + 48) / 48, 0, 1);
}

export const CLIP_PEAK = 0.99;
export const CLIP_HOLD_MS = 1000;

export interface MeterSource {
  readonly fftSize: number;
  getFloatTimeDomainData(buffer: Float32Array): void;
}

/** Reads a meter source once: the level and whether the clip mark is lit at time `t`. */
export class MeterReader {
  private buffer: Float32Array;
  private clipAt = -Infinity;
  constructor(private source: MeterSource) {
    this.buffer = new Float32Array(source.fftSize);
  }
  read(t: number, clip: boolean): { level: number; clipped: boolean } {
    this.source.getFloatTimeDomainData(this.buffer);
    let p = 0;
    for (let i = 0; i < this.buffer.length; i++) p = Math.max(p, Math.abs(this.buffer[i]));
    if (clip && p >= CLIP_PEAK) this.clipAt = t;
    return { level: meterLevel(p), clipped: clip && t - this.clipAt < CLIP_HOLD_MS };
  }
}

export function Meter({ analyser, className, clip }: { analyser: MeterSource; className?: string; clip?: boolean }) {
  const fill = useRef<HTMLDivElement>(null);
  const mark = useRef<HTMLDivElement>(null);
  const reader = useRef<MeterReader | null>(null);
  const shown = useRef("");
  const rows = useDevicePixels(fill, "height");
  if (!reader.current) reader.current = new MeterReader(analyser);
  useFrame((t) => {
    const { level, clipped } = reader.current!.read(t, !!clip);
    const inset = `inset(${snapFraction(1 - level, rows.current) * 100}% 0 0 0)`;
    if (fill.current && shown.current !== inset) fill.current.style.clipPath = shown.current = inset;
    if (mark.current) mark.current.toggleAttribute("data-lit", clipped);
  });
  return (
    <div className={"dj-meter " + (className ?? "")}>
      <div className="dj-meter__fill" ref={fill} style={{ clipPath: "inset(100% 0 0 0)" }} />
      {clip && <div className="dj-meter__clip" ref={mark} />}
    </div>
  );
}

/** A loop size as text: whole beats from 1 up, else "1/n". */
export function loopLabel(beats: number): string {
  return beats >= 1 ? String(beats) : "1/" + Math.round(1 / beats);
}

/** The loop size the "Size" knob stands for (log2 of beats, rounded). */
export function sizeBeats(knob: number): number {
  return Math.pow(2, Math.round(knob));
}

/** The XY pad's axes from a pointer position inside its box. */
export function padPoint(x: number, y: number, width: number, height: number): { x: number; amount: number } {
  return { x: clamp(x / width, 0, 1), amount: clamp(1 - y / height, 0, 1) };
}

export function FxPad({ deck, last }: { deck: DjDeck; last: string }) {
  const t = useMessages(panelMessages);
  const effect = useDeckValue(deck, (d) => d.state.effect);
  const x = useDeckValue(deck, (d) => d.state.effectX);
  const amount = useDeckValue(deck, (d) => d.state.effectAmount);
  const down = useRef(false);
  const [, redraw] = useState(0);
  const apply = (e: PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const p = padPoint(e.clientX - r.left, e.clientY - r.top, r.width || 1, r.height || 1);
    deck.setEffectPad(p.x, p.amount);
  };
  const reset = () => {
    deck.setEffect(null);
    const from = { x: deck.state.effectX, amount: deck.state.effectAmount };
    smoothTo(0, 1, (s) => deck.setEffectPad(from.x + (0.5 - from.x) * s, from.amount + (0.5 - from.amount) * s));
    redraw((n) => n + 1);
  };
  return (
    <div className="dj-xy">
      <div
        className="dj-xy__pad"
        data-testid="fx-pad"
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          down.current = true;
          apply(e);
          if (!deck.state.effect) deck.setEffect(last);
        }}
        onPointerMove={(e) => down.current && apply(e)}
        onPointerUp={() => (down.current = false)}
        onPointerCancel={() => (down.current = false)}
      >
        <span className="dj-xy__dot" style={{ left: x * 100 + "%", bottom: amount * 100 + "%" }} />
      </div>
      <ResetDot active={!!effect} label={t.tabs.fx} onReset={reset} />
    </div>
  );
}
