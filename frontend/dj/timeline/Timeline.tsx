// The console's timeline: both decks scrolling around a fixed playhead, deck
// A above and deck B below, zoomable, scratched or nudged with the pointer.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import type { DjDeck } from "../deck";
import { DRAG_TYPE } from "../../core/drag";
import type { DjTrack } from "../tracks";
import type { DjEngine } from "../engine";
import { djMarks } from "../messages";
import { useFrame, useMasterValue } from "../frame";
import { SEAM, clampZoom, drawClash, drawPlan, drawStrip, sameView, timelineView } from "./strip";

interface Gesture {
  deck: DjDeck;
  startX: number;
  startPosition: number;
  bend: boolean;
  lastX: number;
}

export function Timeline({ engine }: { engine: DjEngine }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const zoom = useRef(70);
  const [, setShown] = useState(70);
  const gesture = useRef<Gesture | null>(null);
  const showGrid = useMasterValue(engine, (m) => m.settings.showGrid);
  const showVocals = useMasterValue(engine, (m) => m.settings.showVocals);

  useEffect(() => {
    const c = canvas.current;
    if (!c || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      const ratio = window.devicePixelRatio || 1;
      c.width = Math.max(1, Math.round(c.clientWidth * ratio));
      c.height = Math.max(1, Math.round(c.clientHeight * ratio));
    });
    ro.observe(c);
    return () => ro.disconnect();
  }, []);

  // A paused console paints the same picture: the canvas is left alone, so
  // the web view has nothing to raster and composite for it.
  const drawn = useRef<unknown[] | null>(null);
  useFrame(() => {
    const c = canvas.current;
    const g = c?.getContext("2d");
    if (!c || !g) return;
    const view = timelineView(engine, zoom.current, c.width, c.height, showGrid, showVocals);
    if (sameView(drawn.current, view)) return;
    drawn.current = view;
    const ratio = window.devicePixelRatio || 1;
    const width = c.width / ratio;
    const height = c.height / ratio;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const strip = (height - SEAM) / 2;
    const cx = width / 2;
    const common = { height: strip, width, cx, zoom: zoom.current, showGrid, showVocals, ratio };
    drawStrip(g, engine.decks[0], { ...common, top: 0, flip: false });
    drawStrip(g, engine.decks[1], { ...common, top: strip + SEAM, flip: true });
    drawPlan(g, engine, { tops: [0, strip + SEAM], height: strip, cx, zoom: zoom.current });
    if (showVocals) drawClash(g, engine, { top: strip, width, cx, zoom: zoom.current });
    g.fillStyle = "#fff";
    g.fillRect(cx - 0.75, 0, 1.5, height);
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
