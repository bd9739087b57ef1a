// The console's timeline: both decks scrolling around a fixed playhead, deck
// A above and deck B below, zoomable, scratched or nudged with the pointer.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import type { DjDeck } from "../deck";
import { DRAG_TYPE } from "../../core/drag";
import type { DjTrack } from "../tracks";
import type { DjEngine } from "../engine";
import { djMarks } from "../messages";
import { useCanvasFrame, useMasterValue } from "../frame";
import { playheadSpan, stripRows } from "./scroll";
import { SEAM, clampZoom, drawClash, drawPlan, drawStrip, sameView, stripFrame, type StripDrawn } from "./strip";

interface Gesture {
  deck: DjDeck;
  startX: number;
  startPosition: number;
  bend: boolean;
  lastX: number;
}

/** The fixed playhead: a white bar this many CSS px wide in the middle. */
const PLAYHEAD_WIDTH = 1.5;

function playhead(g: CanvasRenderingContext2D, cx: number, top: number, height: number): void {
  g.fillStyle = "#fff";
  g.fillRect(cx - PLAYHEAD_WIDTH / 2, top, PLAYHEAD_WIDTH, height);
}

/**
 * Moves the pixels of rows y0..y1 left by `shift` device pixels (right when
 * negative), through `scratch`: a canvas drawn onto itself is copied whole
 * first, into new memory, in every frame.
 */
function slide(
  g: CanvasRenderingContext2D,
  c: HTMLCanvasElement,
  scratch: HTMLCanvasElement,
  shift: number,
  y0: number,
  y1: number,
): void {
  if (scratch.width !== c.width || scratch.height !== c.height) {
    scratch.width = c.width;
    scratch.height = c.height;
  }
  const s = scratch.getContext("2d");
  if (!s) return;
  const w = c.width - Math.abs(shift);
  const h = y1 - y0;
  s.drawImage(c, Math.max(0, shift), y0, w, h, 0, y0, w, h);
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.drawImage(scratch, 0, y0, w, h, Math.max(0, -shift), y0, w, h);
  g.restore();
}

export function Timeline({ engine }: { engine: DjEngine }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const zoom = useRef(70);
  const [, setShown] = useState(70);
  const gesture = useRef<Gesture | null>(null);
  const showGrid = useMasterValue(engine, (m) => m.settings.showGrid);
  const showVocals = useMasterValue(engine, (m) => m.settings.showVocals);

  // Setting a canvas's size blanks it, even to the same size: every reset is counted.
  const generation = useRef(0);
  useEffect(() => {
    const c = canvas.current;
    if (!c || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      const ratio = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(c.clientWidth * ratio));
      const h = Math.max(1, Math.round(c.clientHeight * ratio));
      if (c.width === w && c.height === h) return;
      c.width = w;
      c.height = h;
      generation.current++;
    });
    ro.observe(c);
    return () => ro.disconnect();
  }, []);

  // Each strip's picture slides while its deck plays: the pixels drawn move
  // and only the columns that came in are drawn (see scroll.ts). A paused
  // console paints nothing, so the web view has nothing to raster and
  // composite for it.
  const drawn = useRef<(StripDrawn | null)[]>([null, null]);
  const seamDrawn = useRef<unknown[] | null>(null);
  const scratch = useRef<HTMLCanvasElement | null>(null);
  useCanvasFrame(() => {
    const c = canvas.current;
    const g = c?.getContext("2d");
    if (!c || !g) return false;
    const ratio = window.devicePixelRatio || 1;
    const width = c.width / ratio;
    const cx = width / 2;
    const z = zoom.current;
    const rows = stripRows(c.height, SEAM, ratio);
    const geometry = {
      zoom: z,
      columns: c.width,
      rows: c.height,
      ratio,
      cx,
      showGrid,
      showVocals,
      playhead: playheadSpan(cx, PLAYHEAD_WIDTH, ratio),
      generation: generation.current,
    };
    const positions: [number, number] = [0, 0];
    let changed = false;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    engine.decks.forEach((deck, i) => {
      const frame = stripFrame(engine, i, drawn.current[i], geometry);
      positions[i] = frame.position;
      drawn.current[i] = frame.drawn;
      const { step } = frame;
      if (!step.full && !step.shift) return;
      changed = true;
      const [y0, y1] = i === 0 ? rows.a : rows.b;
      if (step.shift) slide(g, c, (scratch.current ??= document.createElement("canvas")), step.shift, y0, y1);
      const top = y0 / ratio;
      const height = (y1 - y0) / ratio;
      g.save();
      g.beginPath();
      for (const [a, b] of step.full ? [[0, c.width]] : step.spans) g.rect(a / ratio, top, (b - a) / ratio, height);
      g.clip();
      drawStrip(g, deck, {
        height,
        width,
        cx,
        zoom: z,
        showGrid,
        showVocals,
        ratio,
        top,
        flip: i === 1,
        position: frame.position,
      });
      drawPlan(g, engine, { tops: [rows.a[0] / ratio, rows.b[0] / ratio], height, cx, zoom: z, positions, only: i });
      g.restore();
      playhead(g, cx, top, height);
    });
    const seamTop = rows.seam[0] / ratio;
    const seamHeight = (rows.seam[1] - rows.seam[0]) / ratio;
    const seam = showVocals
      ? [positions[0], positions[1], ...engine.decks.map((d) => d.state.vocals), z, width, c.height]
      : [width, c.height];
    if (!sameView(seamDrawn.current, seam)) {
      seamDrawn.current = seam;
      changed = true;
      g.clearRect(0, seamTop, width, seamHeight);
      if (showVocals) drawClash(g, engine, { top: seamTop, width, cx, zoom: z, positions });
      playhead(g, cx, seamTop, seamHeight);
    }
    return changed;
  });
  const setZoom = (factor: number) => {
    zoom.current = clampZoom(zoom.current * factor);
    setShown(zoom.current);
  };
  const deckAt = (e: PointerEvent<HTMLCanvasElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    return engine.decks[e.clientY - r.top < r.height / 2 ? 0 : 1];
  };
  const down = (e: PointerEvent<HTMLCanvasElement>) => {
    const deck = deckAt(e);
    if (deck.state.status !== "ready") return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const bend = deck.state.playing && !deck.state.vinyl;
    const position = deck.position();
    gesture.current = { deck, startX: e.clientX, startPosition: position, bend, lastX: e.clientX };
    if (!bend) deck.scrubStart(position);
  };
  const move = (e: PointerEvent<HTMLCanvasElement>) => {
    const gs = gesture.current;
    if (!gs) return;
    if (gs.bend) gs.deck.bend(Math.min(0.15, Math.max(-0.15, (gs.lastX - e.clientX) * 0.01)));
    else gs.deck.scrubMove(gs.startPosition - ((e.clientX - gs.startX) / zoom.current) * gs.deck.rate());
    gs.lastX = e.clientX;
  };
  const up = () => {
    const gs = gesture.current;
    gesture.current = null;
    if (!gs) return;
    if (gs.bend) gs.deck.bend(0);
    else gs.deck.scrubEnd();
  };

  // A drop loads the deck of the half it lands on.
  const drop = (e: React.DragEvent<HTMLCanvasElement>) => {
    const data = e.dataTransfer?.getData(DRAG_TYPE);
    if (!data) return;
    let track: DjTrack;
    try {
      track = JSON.parse(data) as DjTrack;
    } catch {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    void engine.decks[e.clientY - r.top < r.height / 2 ? 0 : 1].load(track);
  };

  return (
    <div className="dj-timeline" data-timeline-drop="">
      <canvas
        ref={canvas}
        className="dj-timeline__canvas"
        data-testid="timeline"
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
        onWheel={(e) => setZoom(e.deltaY < 0 ? 1.12 : 0.89)}
        onDragOver={(e) => e.preventDefault()}
        onDrop={drop}
      />
      <span className="dj-timeline__letter" data-strip="a">
        {djMarks.decks[0]}
      </span>
      <span className="dj-timeline__letter" data-strip="b">
        {djMarks.decks[1]}
      </span>
      <div className="dj-timeline__zoom">
        <button type="button" className="dj-button" aria-label={djMarks.zoomOut} onClick={() => setZoom(0.75)}>
          −
        </button>
        <button type="button" className="dj-button" aria-label={djMarks.zoomIn} onClick={() => setZoom(1.33)}>
          +
        </button>
      </div>
    </div>
  );
}
