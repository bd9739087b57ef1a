// The track table shows only the rows near its scroll box's viewport: every
// row has one fixed height, and the rows above and below the slice are one
// spacer each, so a list of thousands of songs lays out and sorts at the
// cost of a screenful. Page event loop only.
import { useLayoutEffect, useState, type RefObject } from "react";

/** The height of every table row, in CSS pixels (browser.css gives rows this height). */
export const ROW_HEIGHT = 24;
/** Rows rendered beyond each edge of the viewport. */
export const OVERSCAN = 12;
/** The viewport assumed before the box has a size (or where nothing is laid out). */
const UNKNOWN_VIEWPORT = 1200;

export interface RowWindow {
  start: number;
  end: number;
}

/** The rows [start, end) of `count` that a viewport of `height` px shows when scrolled `scrolled` px into the rows. */
export function sliceOf(count: number, scrolled: number, height: number): RowWindow {
  const viewport = height > 0 ? height : UNKNOWN_VIEWPORT;
  const top = Math.max(0, scrolled);
  const start = Math.min(count, Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN));
  const end = Math.min(count, Math.ceil((top + viewport) / ROW_HEIGHT) + OVERSCAN);
  return { start, end: Math.max(start, end) };
}

interface Viewport {
  /** How far the box is scrolled past the first row, in px. */
  scrolled: number;
  height: number;
}

/** Follows the scroll box's scrolling and size; answers the rows to render. */
export function useRowWindow(box: RefObject<HTMLElement | null>, body: RefObject<HTMLElement | null>, count: number) {
  const [view, setView] = useState<Viewport>({ scrolled: 0, height: 0 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const read = () => {
      const rows = body.current;
      const offset = rows ? rows.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop : 0;
      const next = { scrolled: el.scrollTop - offset, height: el.clientHeight };
      setView((v) => (v.scrolled === next.scrolled && v.height === next.height ? v : next));
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    sizes?.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      sizes?.disconnect();
    };
  }, [box, body]);
  return sliceOf(count, view.scrolled, view.height);
}

/** Scrolls the box so the item at `index` is in view, moving as little as it can. */
export function revealRow(box: HTMLElement, body: HTMLElement, index: number, covered = 0): void {
  const offset = body.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  const top = offset + index * ROW_HEIGHT;
  if (top - covered < box.scrollTop) box.scrollTop = top - covered;
  else if (top + ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = top + ROW_HEIGHT - box.clientHeight;
}
