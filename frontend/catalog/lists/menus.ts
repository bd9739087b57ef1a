// Context menus of records: at most one open at a time, the multi-song form
// when a right click lands on a row of a larger selection, and the two-step
// delete item.

type Closer = () => void;
let openCloser: Closer | null = null;

/** Registers a menu as the open one, closing the one before; returns its release. */
export function claimMenu(close: Closer): () => void {
  if (openCloser && openCloser !== close) openCloser();
  openCloser = close;
  return () => {
    if (openCloser === close) openCloser = null;
  };
}

export function closeOpenMenu(): void {
  const c = openCloser;
  openCloser = null;
  c?.();
}

export function isMenuOpen(): boolean {
  return openCloser !== null;
}

/**
 * The songs a menu opened on a row acts on: the selection when the row is in a
 * selection of two or more songs of the same list; otherwise the row alone,
 * which also becomes the only selected row (`reselect` true).
 */
export function menuTargets<T>(
  rowId: string,
  listId: string,
  selection: { listId: string | null; ids: string[] },
  selectedTracks: T[],
  own: T,
): { tracks: T[]; multi: boolean; reselect: boolean } {
  const multi = selection.listId === listId && selection.ids.length >= 2 && selection.ids.includes(rowId);
  return multi ? { tracks: selectedTracks, multi, reselect: false } : { tracks: [own], multi, reselect: true };
}

/** The two-step delete: the first press arms, the second runs. */
export type ArmState = "idle" | "armed" | "running";

export function pressArmed(state: ArmState): { next: ArmState; run: boolean } {
  if (state === "idle") return { next: "armed", run: false };
  if (state === "armed") return { next: "running", run: true };
  return { next: state, run: false };
}

export type MenuKind = "song" | "album" | "artist" | "ownPlaylist" | "playlist" | "podcast" | "likedSongs" | "user";
