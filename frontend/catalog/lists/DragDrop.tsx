// Drag and drop for the catalogue: pointer presses become drags by the
// thresholds of ./drag, zones are measured at the start and on change, the
// smallest zone under the pointer is the target, edge bands scroll, and a
// preview follows the pointer.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type ReactNode,
  type RefCallback,
} from "react";
import {
  autoscrollStep,
  CLICK_SUPPRESSION,
  DND_ITEM_ATTRIBUTE,
  HOLD_DELAY,
  insertionIndex,
  pressMayDrag,
  pressOutcome,
  previewPosition,
  smallestContaining,
  type DragItem,
  type PointerKind,
} from "./drag";

export interface DropTarget {
  zoneId: string;
  index: number | null;
}

export interface ZoneOptions {
  id: string;
  accepts: string[];
  sortable?: boolean;
  layout?: "vertical" | "grid";
  disabled?: boolean;
  onDrop(args: { item: DragItem; target: DropTarget }): void;
}

interface Zone extends ZoneOptions {
  el: HTMLElement;
}

interface DragState {
  item: DragItem;
  preview: ReactNode;
  x: number;
  y: number;
  target: DropTarget | null;
}

interface Ctx {
  register(zone: Zone): () => void;
  begin(item: DragItem, preview: ReactNode, x: number, y: number, pointerId: number): void;
  state: DragState | null;
  suppressUntil: { current: number };
}

const DndContext = createContext<Ctx | null>(null);

function closedRegion(el: Element): boolean {
  return !!el.closest("[inert],[aria-hidden='true'],[data-state='closed']");
}

export function DragDropProvider({ children }: { children: ReactNode }) {
  const zones = useRef(new Set<Zone>());
  const [state, setState] = useState<DragState | null>(null);
  const live = useRef<DragState | null>(null);
  const suppressUntil = useRef(0);

  const register = useCallback((zone: Zone) => {
    zones.current.add(zone);
    return () => void zones.current.delete(zone);
  }, []);

  const targetAt = useCallback((item: DragItem, x: number, y: number): DropTarget | null => {
    const usable = [...zones.current].filter(
      (z) => !z.disabled && z.accepts.includes(item.type) && z.el.isConnected && !closedRegion(z.el),
    );
    const boxes = usable.map((z) => z.el.getBoundingClientRect());
    const i = smallestContaining(boxes, x, y);
    if (i < 0) return null;
    const zone = usable[i];
    if (!zone.sortable) return { zoneId: zone.id, index: null };
    const items = [...zone.el.querySelectorAll(`[${DND_ITEM_ATTRIBUTE}]`)].map((e) => e.getBoundingClientRect());
    const rtl = getComputedStyle(zone.el).direction === "rtl";
    return { zoneId: zone.id, index: insertionIndex(items, x, y, zone.layout ?? "vertical", rtl) };
  }, []);

  const begin = useCallback(
    (item: DragItem, preview: ReactNode, x: number, y: number, pointerId: number) => {
      const root = document.documentElement;
      root.setAttribute("data-dnd-active", item.type);
      getSelection()?.removeAllRanges();
      document.body.style.cursor = "grabbing";
      document.body.style.userSelect = "none";
      let frame = 0;
      const update = (nx: number, ny: number) => {
        const next = { item, preview, x: nx, y: ny, target: targetAt(item, nx, ny) };
        live.current = next;
        setState(next);
      };
      update(x, y);
      const end = (drop: boolean) => {
        cancelAnimationFrame(frame);
        window.removeEventListener("pointermove", move, true);
        window.removeEventListener("pointerup", up, true);
        window.removeEventListener("pointercancel", cancel, true);
        window.removeEventListener("keydown", key, true);
        window.removeEventListener("blur", cancel);
        root.removeAttribute("data-dnd-active");
        document.body.style.cursor = "";
        document.body.style.userSelect = "";
        const s = live.current;
        live.current = null;
        setState(null);
        suppressUntil.current = performance.now() + CLICK_SUPPRESSION;
        if (drop && s?.target)
          [...zones.current].find((z) => z.id === s.target!.zoneId)?.onDrop({ item, target: s.target });
      };
      const move = (e: PointerEvent) => e.pointerId === pointerId && update(e.clientX, e.clientY);
      const up = (e: PointerEvent) => e.pointerId === pointerId && end(true);
      const cancel = () => end(false);
      const key = (e: KeyboardEvent) => e.key === "Escape" && end(false);
      window.addEventListener("pointermove", move, true);
      window.addEventListener("pointerup", up, true);
      window.addEventListener("pointercancel", cancel, true);
      window.addEventListener("keydown", key, true);
      window.addEventListener("blur", cancel);
      const scroll = () => {
        const s = live.current;
        if (!s) return;
        let el = document.elementFromPoint(s.x, s.y) as HTMLElement | null;
        while (el && !(el.scrollHeight > el.clientHeight && /auto|scroll/.test(getComputedStyle(el).overflowY)))
          el = el.parentElement;
        if (el) {
          const step = autoscrollStep(el.getBoundingClientRect(), s.y);
          if (step) {
            el.scrollTop += step;
            update(s.x, s.y);
          }
        }
        frame = requestAnimationFrame(scroll);
      };
      frame = requestAnimationFrame(scroll);
    },
    [targetAt],
  );

  const rtl = typeof document !== "undefined" && document.documentElement.dir === "rtl";
  const pos = state ? previewPosition(state.x, state.y, 320, rtl) : null;
  return (
    <DndContext.Provider value={{ register, begin, state, suppressUntil }}>
      {children}
      {state && pos && (
        <div
          className="drag-preview pointer-events-none fixed z-[200] max-w-[320px]"
          style={{ left: pos.left, top: pos.top }}
        >
          {state.preview}
        </div>
      )}
    </DndContext.Provider>
  );
}

/** The running drag, if any: its item and target. */
export function useDragState(): { item: DragItem; target: DropTarget | null } | null {
  return useContext(DndContext)?.state ?? null;
}

function useDnd(): Ctx {
  const c = useContext(DndContext);
  if (!c) throw new Error("useDnd outside DragDropProvider");
  return c;
}

export function useDropZone(options: ZoneOptions) {
  const { register, state } = useDnd();
  const [el, setEl] = useState<HTMLElement | null>(null);
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    if (!el) return;
    const zone: Zone = {
      get id() {
        return latest.current.id;
      },
      get accepts() {
        return latest.current.accepts;
      },
      get sortable() {
        return latest.current.sortable;
      },
      get layout() {
        return latest.current.layout;
      },
      get disabled() {
        return latest.current.disabled;
      },
      onDrop: (a) => latest.current.onDrop(a),
      el,
    };
    return register(zone);
  }, [el, register]);
  const ref: RefCallback<HTMLElement> = useCallback((node) => setEl(node), []);
  const isActive = !!state && options.accepts.includes(state.item.type) && !options.disabled;
  const isOver = isActive && state?.target?.zoneId === options.id;
  return {
    ref,
    activeItem: isActive ? state!.item : null,
    isActive,
    isOver,
    insertIndex: isOver ? (state!.target!.index ?? null) : null,
  };
}

/** Registers an element outside React's tree (a sidebar link) as a zone. */
export function useExternalZone(el: HTMLElement | null, zone: ZoneOptions | null) {
  const { register } = useDnd();
  const latest = useRef(zone);
  latest.current = zone;
  useEffect(() => {
    if (!el || !latest.current) return;
    const s = latest.current;
    return register({ ...s, onDrop: (a) => latest.current?.onDrop(a), el });
  }, [el, register, zone?.id]);
}

export interface DraggableOptions {
  id: string;
  type: string;
  data: unknown;
  origin?: string;
  disabled?: boolean;
  preview: ReactNode;
  /** Replaces data and preview as the drag begins. */
  resolve?(): { data: unknown; preview: ReactNode };
}

export function useDraggable(options: DraggableOptions) {
  const { begin, state, suppressUntil } = useDnd();
  const latest = useRef(options);
  latest.current = options;
  const onPointerDown = useCallback(
    (e: React.PointerEvent<HTMLElement>) => {
      if (latest.current.disabled || !pressMayDrag(e.nativeEvent)) return;
      const el = (e.currentTarget as HTMLElement).closest(`[${DND_ITEM_ATTRIBUTE}]`) as HTMLElement | null;
      if (!el || !el.isConnected || closedRegion(el)) return;
      const kind = (e.pointerType || "mouse") as PointerKind;
      const x0 = e.clientX;
      const y0 = e.clientY;
      const t0 = performance.now();
      const id = e.pointerId;
      let timer = 0;
      const stop = () => {
        clearTimeout(timer);
        window.removeEventListener("pointermove", move, true);
        window.removeEventListener("pointerup", stop, true);
        window.removeEventListener("pointercancel", stop, true);
      };
      const start = (x: number, y: number) => {
        stop();
        const s = latest.current;
        const r = s.resolve?.() ?? { data: s.data, preview: s.preview };
        begin({ id: s.id, type: s.type, data: r.data, origin: s.origin }, r.preview, x, y, id);
      };
      const move = (ev: PointerEvent) => {
        if (ev.pointerId !== id) return;
        const out = pressOutcome(kind, ev.clientX - x0, ev.clientY - y0, performance.now() - t0);
        if (out === "drag") start(ev.clientX, ev.clientY);
        else if (out === "abandon") stop();
      };
      window.addEventListener("pointermove", move, true);
      window.addEventListener("pointerup", stop, true);
      window.addEventListener("pointercancel", stop, true);
      if (kind !== "mouse") timer = window.setTimeout(() => start(x0, y0), HOLD_DELAY);
    },
    [begin],
  );
  const onClickCapture = useCallback(
    (e: React.MouseEvent) => {
      if (performance.now() < suppressUntil.current) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    [suppressUntil],
  );
  const isDragging = state?.item.id === options.id;
  return {
    dragProps: {
      [DND_ITEM_ATTRIBUTE]: "",
      onPointerDown,
      // no text selection starts from a press that may become a drag
      onMouseDown: (e: React.MouseEvent) => {
        if (!latest.current.disabled && e.button === 0 && !(e.target as Element).closest("input,textarea"))
          e.preventDefault();
      },
      onClickCapture,
      onDragStart: (e: React.DragEvent) => e.preventDefault(),
      "aria-roledescription": "Draggable item",
    },
    isDragging,
    dragState: state,
  };
}
