// Pointer rules of drag and drop: when a press becomes a drag, which zone and
// insertion index the pointer names, how fast an edge band scrolls and where
// the preview sits. Pure geometry, shared by the provider and its tests.

export const MOUSE_THRESHOLD = 5;
export const HOLD_DELAY = 220;
export const HOLD_TOLERANCE = 8;
export const CLICK_SUPPRESSION = 300;
export const AUTOSCROLL_MARGIN = 56;
export const AUTOSCROLL_MAX_SPEED = 14;
export const PREVIEW_OFFSET = { x: 12, y: 10 } as const;
export const PREVIEW_MAX_WIDTH = 320;
export const DND_ITEM_ATTRIBUTE = "data-dnd-item";
export const TRACK_DRAG_TYPE = "track";
export const QUEUE_DRAG_TYPE = "queue-track";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type PointerKind = "mouse" | "touch" | "pen";

/** What a pending press has become after it moved or was held. */
export type PressOutcome = "pending" | "drag" | "abandon";

/**
 * The state of a press that may turn into a drag: the mouse needs more than 5 px
 * of movement; touch and pen need 220 ms of holding within 8 px (more movement
 * lets the page scroll instead).
 */
export function pressOutcome(kind: PointerKind, dx: number, dy: number, heldMs: number): PressOutcome {
  const moved = Math.hypot(dx, dy);
  if (kind === "mouse") return moved > MOUSE_THRESHOLD ? "drag" : "pending";
  if (moved > HOLD_TOLERANCE && heldMs < HOLD_DELAY) return "abandon";
  return heldMs >= HOLD_DELAY ? "drag" : "pending";
}

/** Whether a pointer press may begin a drag at all. */
export function pressMayDrag(e: {
  isPrimary?: boolean;
  pointerType?: string;
  button?: number;
  metaKey?: boolean;
  ctrlKey?: boolean;
  shiftKey?: boolean;
}): boolean {
  if (e.isPrimary === false) return false;
  if ((e.pointerType ?? "mouse") === "mouse" && e.button !== 0) return false;
  return !(e.metaKey || e.ctrlKey || e.shiftKey);
}

const contains = (b: Box, x: number, y: number) =>
  x >= b.left && x <= b.left + b.width && y >= b.top && y <= b.top + b.height;

/** The smallest of the boxes that contain the point, or -1. */
export function smallestContaining(boxes: readonly Box[], x: number, y: number): number {
  let best = -1;
  let area = Infinity;
  boxes.forEach((b, i) => {
    const a = b.width * b.height;
    if (contains(b, x, y) && a < area) {
      best = i;
      area = a;
    }
  });
  return best;
}

/** The insertion index in a sortable zone whose items have these boxes (in order). */
export function insertionIndex(
  items: readonly Box[],
  x: number,
  y: number,
  layout: "vertical" | "grid",
  rtl = false,
): number {
  if (layout === "vertical") {
    const i = items.findIndex((b) => b.top + b.height / 2 > y);
    return i < 0 ? items.length : i;
  }
  for (let i = 0; i < items.length; i++) {
    const b = items[i];
    if (b.top + b.height <= y) continue;
    if (b.top > y) return i;
    const middle = b.left + b.width / 2;
    if (rtl ? x > middle : x < middle) return i;
  }
  return items.length;
}

/** Pixels to scroll this frame: negative up, positive down, 0 outside the edge bands. */
export function autoscrollStep(box: { top: number; height: number }, y: number): number {
  const intoTop = box.top + AUTOSCROLL_MARGIN - y;
  if (intoTop > 0 && y >= box.top)
    return -Math.round((AUTOSCROLL_MAX_SPEED * Math.min(intoTop, AUTOSCROLL_MARGIN)) / AUTOSCROLL_MARGIN);
  const bottom = box.top + box.height;
  const intoBottom = y - (bottom - AUTOSCROLL_MARGIN);
  if (intoBottom > 0 && y <= bottom)
    return Math.round((AUTOSCROLL_MAX_SPEED * Math.min(intoBottom, AUTOSCROLL_MARGIN)) / AUTOSCROLL_MARGIN);
  return 0;
}

/** The preview's top-left corner: 12 px left of and 10 px above the pointer, mirrored right to left. */
export function previewPosition(x: number, y: number, width: number, rtl: boolean): { left: number; top: number } {
  const w = Math.min(width, PREVIEW_MAX_WIDTH);
  return { left: rtl ? x - w + PREVIEW_OFFSET.x : x - PREVIEW_OFFSET.x, top: y - PREVIEW_OFFSET.y };
}

export interface DragItem<T = unknown> {
  id: string;
  type: string;
  data: T;
  origin?: string;
}

export interface TrackLike {
  id?: string;
  [field: string]: unknown;
}

export function isTrackDrag(item: DragItem | null | undefined): boolean {
  return item?.type === TRACK_DRAG_TYPE || item?.type === QUEUE_DRAG_TYPE;
}

/** The songs a drag carries: a song row's list or a queue row's song. */
export function tracksFromDrag(item: DragItem | null | undefined): TrackLike[] {
  if (!item) return [];
  const data = item.data as { tracks?: TrackLike[]; track?: TrackLike } | undefined;
  if (item.type === TRACK_DRAG_TYPE) return data?.tracks ?? [];
  if (item.type === QUEUE_DRAG_TYPE) return data?.track ? [data.track] : [];
  return [];
}

/**
 * What a song row drags when the drag begins: the whole selection when the row
 * is part of a selection of two or more songs, else its own song.
 */
export function resolveRowDrag(
  own: TrackLike,
  ownId: string,
  listId: string,
  selection: { listId: string | null; ids: string[] },
  selectedTracks: TrackLike[],
): { tracks: TrackLike[]; listId: string; count: number } {
  const inSelection = selection.listId === listId && selection.ids.includes(ownId) && selection.ids.length >= 2;
  const tracks = inSelection ? selectedTracks : [own];
  return { tracks, listId, count: tracks.length };
}
