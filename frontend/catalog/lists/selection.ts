// Selection of songs in one list at a time: the pure rules behind clicks,
// keys and outside presses. The React provider holds one `Selection` value
// and replaces it with the results of these functions.

export interface Selection {
  listId: string | null;
  ids: string[];
  anchor: number | null;
}

export const EMPTY_SELECTION: Selection = Object.freeze({ listId: null, ids: [], anchor: null }) as Selection;

export type SelectMode = "replace" | "toggle" | "range";

export interface RegisteredRow {
  id: string;
  index: number;
}

export function clickMode(e: { shiftKey?: boolean; metaKey?: boolean; ctrlKey?: boolean }): SelectMode {
  if (e.shiftKey) return "range";
  if (e.metaKey || e.ctrlKey) return "toggle";
  return "replace";
}

const OWN_BEHAVIOUR = 'a,button,input,select,textarea,[role="menuitem"],[data-no-select]';
const KEEPS_SELECTION =
  '[data-selectable-row],[data-selection-keep],[role="dialog"],[role="menu"],[role="listbox"],[data-popup-content]';

/** Whether a click on this target selects (false: a link, button, field or opt-out keeps its own behaviour). */
export function clickSelects(target: Element | null): boolean {
  return !target?.closest(OWN_BEHAVIOUR);
}

/** Whether a pointer press on this target clears the selection. */
export function pressClears(target: Element | null): boolean {
  return !target?.closest(KEEPS_SELECTION);
}

function inListOrder(ids: Iterable<string>, rows: readonly RegisteredRow[]): string[] {
  const wanted = new Set(ids);
  const ordered = [...rows].sort((a, b) => a.index - b.index).map((r) => r.id);
  const inRows = ordered.filter((id) => wanted.has(id));
  const known = new Set(ordered);
  return [...inRows, ...[...wanted].filter((id) => !known.has(id))];
}

/** The selection after a click on row (id, index) of `listId`. */
export function applyClick(
  current: Selection,
  listId: string,
  id: string,
  index: number,
  mode: SelectMode,
  rows: readonly RegisteredRow[],
): Selection {
  const base = current.listId === listId ? current : EMPTY_SELECTION;
  if (mode === "toggle") {
    const set = new Set(base.ids);
    if (set.has(id)) set.delete(id);
    else set.add(id);
    const ids = inListOrder(set, rows);
    return { listId, ids, anchor: ids.length ? index : null };
  }
  if (mode === "range" && base.anchor !== null) {
    const lo = Math.min(base.anchor, index);
    const hi = Math.max(base.anchor, index);
    const set = new Set(base.ids);
    for (const r of rows) if (r.index >= lo && r.index <= hi) set.add(r.id);
    return { listId, ids: inListOrder(set, rows), anchor: base.anchor };
  }
  return { listId, ids: [id], anchor: index };
}

/** Ctrl/Cmd + A: every registered row of the selection's list. */
export function selectAll(current: Selection, rows: readonly RegisteredRow[]): Selection {
  if (!current.listId || !current.ids.length) return current;
  return {
    ...current,
    ids: inListOrder(
      rows.map((r) => r.id),
      rows,
    ),
  };
}

export type RunPosition = "none" | "single" | "first" | "middle" | "last";

/** Where a row sits in a run of selected neighbours (by index). */
export function runPosition(selected: (index: number) => boolean, index: number): RunPosition {
  if (!selected(index)) return "none";
  const before = selected(index - 1);
  const after = selected(index + 1);
  if (before && after) return "middle";
  if (before) return "last";
  if (after) return "first";
  return "single";
}
