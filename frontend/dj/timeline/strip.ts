// Drawing the timeline: both decks as scrolling strips around a fixed
// playhead, their beat grids, loops, cues, vocals, the vocal overlap and the
// planned mix. Pure drawing on a 2D context in CSS pixels; main thread only.
import type { DjDeck } from "../deck";
import type { DjEngine } from "../engine";
import { beatIndexAt } from "../rules";
import { HOT_CUE_COLORS } from "../pads";
import { originPosition, stripOrigin, stripStep, type Span, type StripStep } from "./scroll";
import { COLORS, drawWave } from "./wave";

export const ZOOM_MIN = 15;
export const ZOOM_MAX = 300;
export const SEAM = 10;

export function clampZoom(zoom: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
}

export interface StripOptions {
  top: number;
  height: number;
  width: number;
  cx: number;
  zoom: number;
  showGrid: boolean;
  showVocals: boolean;
  flip: boolean;
  ratio?: number;
  /** The song time at the centre (the deck's position unless given). */
  position?: number;
}

/** x of a track time on a deck's strip. */
export function stripX(t: number, position: number, rate: number, cx: number, zoom: number): number {
  return cx + ((t - position) / rate) * zoom;
}

export interface BeatLine {
  x: number;
  down: boolean;
  bar: number | null;
}

/** The beat lines between the strip's edges; only downbeats where beats are under 7 px apart. */
export function beatLines(
  beatsMs: number[],
  downbeats: Set<number>,
  bpm: number | null,
  position: number,
  rate: number,
  cx: number,
  width: number,
  zoom: number,
): BeatLine[] {
  if (!beatsMs.length) return [];
  const onlyDown = (60 / (bpm || 120) / rate) * zoom < 7;
  const left = position - (cx / zoom) * rate;
  const right = position + ((width - cx) / zoom) * rate;
  const lines: BeatLine[] = [];
  for (let i = Math.max(0, beatIndexAt(beatsMs, left * 1000)); i < beatsMs.length; i++) {
    const t = beatsMs[i] / 1000;
    if (t > right) break;
    const down = downbeats.has(beatsMs[i]);
    if (onlyDown && !down) continue;
    const number = Math.floor(i / 4) + 1;
    lines.push({
      x: stripX(t, position, rate, cx, zoom),
      down,
      bar: down && zoom >= 50 && number % 4 === 1 ? number : null,
    });
  }
  return lines;
}

const downbeatSets = new WeakMap<number[], Set<number>>();
export function downbeatsOf(list: number[]): Set<number> {
  let set = downbeatSets.get(list);
  if (!set) downbeatSets.set(list, (set = new Set(list)));
  return set;
}

export function sameView(a: unknown[] | null, b: unknown[]): boolean {
  return !!a && a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

/** What a strip's picture was drawn from. */
export interface StripDrawn {
  /** Everything but the position: an unchanged key lets the picture slide. */
  key: unknown[];
  origin: number;
}

export interface StripGeometry {
  zoom: number;
  /** The canvas's backing size, device pixels. */
  columns: number;
  rows: number;
  ratio: number;
  /** Centre, CSS px. */
  cx: number;
  showGrid: boolean;
  showVocals: boolean;
  playhead: Span;
  /** Counts the canvas's resets (a new backing store is blank). */
  generation: number;
}

/**
 * This frame's work on deck `index`'s strip: the step from what was drawn,
 * the new record of it, and the song time to draw at the centre.
 */
export function stripFrame(
  engine: DjEngine,
  index: number,
  drawn: StripDrawn | null,
  o: StripGeometry,
): { step: StripStep; drawn: StripDrawn; position: number } {
  const deck = engine.decks[index];
  const rate = deck.rate();
  const origin = stripOrigin(deck.position(), rate, o.zoom, o.ratio, o.cx);
  // the planned mix's box on this strip: the outgoing deck's, or the incoming one's while it is stopped; a plan
  // made anew at the same place draws the same box
  const { plan, outgoing, mixing } = engine.state.auto;
  let box = "";
  if (plan && outgoing !== null && !mixing) {
    if (outgoing === index) box = `out ${plan.outStartMs} ${plan.seconds}`;
    else if (!deck.state.playing) box = `in ${plan.inCueMs} ${plan.seconds}`;
  }
  const key = [deck.state, box, o.zoom, o.columns, o.rows, o.ratio, o.showGrid, o.showVocals, o.generation];
  const step = stripStep(drawn && sameView(drawn.key, key) ? drawn.origin : null, origin, o.columns, o.playhead);
  return { step, drawn: { key, origin }, position: originPosition(origin, rate, o.zoom, o.ratio, o.cx) };
}

export function drawStrip(g: CanvasRenderingContext2D, deck: DjDeck, o: StripOptions): void {
  g.fillStyle = "#0d0e10";
  g.fillRect(0, o.top, o.width, o.height);
  const s = deck.state;
  if (s.status !== "ready" || !s.peaks) return;
  const position = o.position ?? deck.position();
  const rate = deck.rate();
  const x = (t: number) => stripX(t, position, rate, o.cx, o.zoom);
  const band = o.showVocals ? 5 : 0;
  const waveTop = o.flip ? o.top + band : o.top;
  const waveHeight = o.height - band;
  if (s.loop) {
    g.fillStyle = "rgba(255,160,40,.16)";
    g.fillRect(x(s.loop.start), o.top, ((s.loop.end - s.loop.start) / rate) * o.zoom, o.height);
  }
  drawWave(g, s.peaks, COLORS[deck.index], {
    position,
    centre: o.cx,
    secondsPerPixel: rate / o.zoom,
    width: o.width,
    top: waveTop,
    height: waveHeight,
    duration: s.duration,
    ratio: o.ratio ?? 1,
  });
  if (o.showGrid && s.beatsMs.length) {
    const lines = beatLines(s.beatsMs, downbeatsOf(s.downbeatsMs), s.bpm, position, rate, o.cx, o.width, o.zoom);
    g.font = "9px ui-monospace, monospace";
    for (const l of lines) {
      g.fillStyle = l.down ? "rgba(255,255,255,.75)" : "rgba(255,255,255,.22)";
      const w = l.down ? 1.25 : 1;
      g.fillRect(l.x - w / 2, waveTop, w, waveHeight);
      if (l.bar !== null) {
        g.fillStyle = "rgba(255,255,255,.6)";
        g.fillText(String(l.bar), l.x + 3, waveTop + 9);
      }
    }
  }
  if (o.showVocals) {
    const bandTop = o.flip ? o.top : o.top + o.height - band;
    g.fillStyle = "#1a1c20";
    g.fillRect(0, bandTop, o.width, band);
    g.fillStyle = "#ff5c9a";
    for (const v of s.vocals ?? []) {
      const a = x(v.startMs / 1000);
      const b = x(v.endMs / 1000);
      if (b >= 0 && a <= o.width) g.fillRect(a, bandTop, b - a, band);
    }
  }
  g.font = "700 8px ui-monospace, monospace";
  const marker = (t: number, colour: string, label: string | null) => {
    const mx = x(t);
    if (mx < -10 || mx > o.width + 10) return;
    g.fillStyle = colour;
    g.fillRect(mx - 0.75, o.top, 1.5, o.height);
    if (label === null) return;
    const fy = o.flip ? o.top + o.height - 10 : o.top;
    g.fillRect(mx, fy, 9, 10);
    g.fillStyle = "#000";
    g.fillText(label, mx + 2.2, fy + 8);
  };
  marker(s.cue, "#ff8a00", null);
  s.hotCues.forEach((c, i) => c !== null && marker(c, HOT_CUE_COLORS[i], String(i + 1)));
}

export interface PlanOptions {
  tops: [number, number];
  height: number;
  cx: number;
  zoom: number;
  /** Each deck's song time at the centre (the decks' positions unless given). */
  positions?: [number, number];
  /** Only this deck's strip. */
  only?: number;
}

const centreTime = (deck: DjDeck, positions?: [number, number]) => positions?.[deck.index] ?? deck.position();

export function drawPlan(g: CanvasRenderingContext2D, engine: DjEngine, o: PlanOptions): void {
  const { plan, outgoing, mixing } = engine.state.auto;
  if (!plan || outgoing === null || mixing) return;
  const box = (deck: DjDeck, ms: number, label: string) => {
    if (o.only !== undefined && deck.index !== o.only) return;
    const x = stripX(ms / 1000, centreTime(deck, o.positions), deck.rate(), o.cx, o.zoom);
    const top = o.tops[deck.index];
    g.fillStyle = "rgba(255,255,255,.1)";
    g.fillRect(x, top, plan.seconds * o.zoom, o.height);
    g.fillStyle = "#fff";
    g.fillRect(x, top, 2, o.height);
    g.font = "600 10px system-ui, sans-serif";
    g.fillText(label, x + 5, top + 22);
  };
  const out = engine.decks[outgoing];
  box(out, plan.outStartMs, "MIX ▸");
  const inc = engine.decks[1 - outgoing];
  if (!inc.state.playing) box(inc, plan.inCueMs, "IN ▸");
}

export function drawClash(
  g: CanvasRenderingContext2D,
  engine: DjEngine,
  o: { top: number; width: number; cx: number; zoom: number; positions?: [number, number] },
): void {
  g.fillStyle = "#17181b";
  g.fillRect(0, o.top, o.width, SEAM);
  const [a, b] = engine.decks.map((d) =>
    (d.state.vocals ?? [])
      .map((v) => [
        stripX(v.startMs / 1000, centreTime(d, o.positions), d.rate(), o.cx, o.zoom),
        stripX(v.endMs / 1000, centreTime(d, o.positions), d.rate(), o.cx, o.zoom),
      ])
      .filter(([x0, x1]) => x1 >= 0 && x0 <= o.width),
  );
  if (!a.length || !b.length) return;
  g.fillStyle = "#ff3b47";
  for (const [a0, a1] of a)
    for (const [b0, b1] of b) {
      const from = Math.max(a0, b0);
      const to = Math.min(a1, b1);
      if (to > from) g.fillRect(from, o.top + 2, to - from, SEAM - 4);
    }
}
