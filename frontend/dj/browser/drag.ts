// Moving rows with the pointer: the drop target under a point, its
// highlight, and the row drag with its ghost. Page event loop only.
export type DropTarget =
  | { kind: "deck"; deck: 0 | 1 }
  | { kind: "queue-row"; index: number }
  | { kind: "queue" }
  | { kind: "playlist"; id: number }
  | { kind: "library" }
  | null;

export const DRAG_START_PX = 5;
const DROP_ATTRIBUTES = [
  "data-deck-drop",
  "data-timeline-drop",
  "data-queue-row",
  "data-queue-drop",
  "data-playlist-drop",
];
const SELECTOR = DROP_ATTRIBUTES.map((a) => "[" + a + "]").join(",");

/** The drop target at a point of the window. */
export function targetAt(x: number, y: number): DropTarget {
  const el = document.elementFromPoint(x, y);
  if (!el) return null;
  const deck = el.closest("[data-deck-drop]");
  if (deck) return { kind: "deck", deck: deck.getAttribute("data-deck-drop") === "1" ? 1 : 0 };
  const timeline = el.closest("[data-timeline-drop]");
  if (timeline) {
    const r = timeline.getBoundingClientRect();
    return { kind: "deck", deck: y < r.top + r.height / 2 ? 0 : 1 };
  }
  const row = el.closest("[data-queue-row]");
  if (row) return { kind: "queue-row", index: Number(row.getAttribute("data-queue-row")) };
  if (el.closest("[data-queue-drop]")) return { kind: "queue" };
  const playlist = el.closest("[data-playlist-drop]");
  if (playlist) return { kind: "playlist", id: Number(playlist.getAttribute("data-playlist-drop")) };
  if (el.closest(".dj-browser")) return { kind: "library" };
  return null;
}

let lit: Element | null = null;

/** Marks the drop element at the point; null clears the mark. */
export function light(x: number | null, y?: number): void {
  const el = x === null || y === undefined ? null : (document.elementFromPoint(x, y)?.closest(SELECTOR) ?? null);
  if (el === lit) return;
  lit?.removeAttribute("data-drop-over");
  el?.setAttribute("data-drop-over", "");
  lit = el;
}

/** Starts a row drag on a pointer-down; the drop is told only when the pointer moved 5 px or more. */
export function dragRow(
  event: PointerEvent | React.PointerEvent,
  track: { name: string; artist: string },
  onDrop: (target: DropTarget) => void,
): void {
  if (event.button !== 0) return;
  const start = event.target as Element | null;
  if (start?.closest("button, input, a")) return;
  event.preventDefault();
  const owner = (event.currentTarget ?? start) as HTMLElement | null;
  const id = event.pointerId;
  owner?.setPointerCapture?.(id);
  const x0 = event.clientX;
  const y0 = event.clientY;
  let ghost: HTMLElement | null = null;
  const place = (x: number, y: number) => {
    if (ghost) ghost.style.transform = "translate(" + (x + 12) + "px, " + (y + 10) + "px)";
  };
  const move = (e: PointerEvent) => {
    if (e.pointerId !== id) return;
    if (!ghost) {
      if (Math.hypot(e.clientX - x0, e.clientY - y0) < DRAG_START_PX) return;
      ghost = document.createElement("div");
      ghost.className = "dj-drag-ghost";
      ghost.textContent = track.artist ? track.name + " — " + track.artist : track.name;
      document.body.append(ghost);
      document.body.setAttribute("data-dragging", "");
    }
    place(e.clientX, e.clientY);
    light(e.clientX, e.clientY);
  };
  const end = (e: PointerEvent, drop: boolean) => {
    if (e.pointerId !== id) return;
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("pointercancel", cancel, true);
    owner?.removeEventListener("lostpointercapture", cancel);
    if (owner?.hasPointerCapture?.(id)) owner.releasePointerCapture(id);
    light(null);
    document.body.removeAttribute("data-dragging");
    const began = ghost !== null;
    ghost?.remove();
    ghost = null;
    if (drop && began) onDrop(targetAt(e.clientX, e.clientY));
  };
  const up = (e: PointerEvent) => end(e, true);
  const cancel = (e: PointerEvent) => end(e, false);
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("pointercancel", cancel, true);
  owner?.addEventListener("lostpointercapture", cancel);
}
