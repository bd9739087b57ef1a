// The one selection of song rows on the page, with its row registry,
// keyboard and outside-press rules, and the selection bar.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { useMessages } from "../../core/i18n";
import { listMessages } from "../library/messages";
import { playback } from "../playback";
import {
  applyClick,
  clickMode,
  clickSelects,
  EMPTY_SELECTION,
  pressClears,
  runPosition,
  selectAll,
  type RegisteredRow,
  type Selection,
} from "./selection";

type Track = Record<string, unknown>;

interface Ctx {
  selection: Selection;
  set(s: Selection): void;
  rows: Map<string, Map<string, { index: number; track: Track }>>;
}

const SelectionContext = createContext<Ctx | null>(null);

function registered(ctx: Ctx, listId: string): RegisteredRow[] {
  return [...(ctx.rows.get(listId) ?? new Map()).entries()].map(([id, r]) => ({ id, index: r.index }));
}

function tracksOf(ctx: Ctx): Track[] {
  const list = ctx.rows.get(ctx.selection.listId ?? "");
  return ctx.selection.ids.map((id) => list?.get(id)?.track).filter((t): t is Track => !!t);
}

export function SelectionProvider({ children }: { children: ReactNode }) {
  const [selection, set] = useState<Selection>(EMPTY_SELECTION);
  const rows = useRef(new Map<string, Map<string, { index: number; track: Track }>>()).current;
  const ctx = useMemo(() => ({ selection, set, rows }), [selection, rows]);
  useEffect(() => {
    const press = (e: PointerEvent) => pressClears(e.target as Element) && set(EMPTY_SELECTION);
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") set(EMPTY_SELECTION);
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a" && selection.ids.length) {
        e.preventDefault();
        set(selectAll(selection, registered(ctx, selection.listId!)));
      }
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("keydown", key);
    };
  }, [selection, ctx]);
  return <SelectionContext.Provider value={ctx}>{children}</SelectionContext.Provider>;
}

function useCtx(): Ctx {
  const c = useContext(SelectionContext);
  if (!c) throw new Error("selection outside SelectionProvider");
  return c;
}

export function useSelection() {
  const ctx = useCtx();
  return {
    listId: ctx.selection.listId,
    ids: ctx.selection.ids,
    count: ctx.selection.ids.length,
    tracks: () => tracksOf(ctx),
    clear: () => ctx.set(EMPTY_SELECTION),
    replace: (listId: string, id: string, index: number) => ctx.set({ listId, ids: [id], anchor: index }),
  };
}

export function useRowSelection({
  listId,
  id,
  index,
  track,
  enabled = true,
}: {
  listId: string;
  id: string;
  index: number;
  track: Track;
  enabled?: boolean;
}) {
  const ctx = useCtx();
  useEffect(() => {
    if (!enabled) return;
    let list = ctx.rows.get(listId);
    if (!list) ctx.rows.set(listId, (list = new Map()));
    list.set(id, { index, track });
    return () => void list!.delete(id);
  }, [ctx.rows, listId, id, index, track, enabled]);
  const sel = ctx.selection;
  const mine = sel.listId === listId;
  const isSelected = mine && sel.ids.includes(id);
  const indexes = mine ? new Set(sel.ids.map((i) => ctx.rows.get(listId)?.get(i)?.index)) : new Set<number>();
  const onSelectClick = useCallback(
    (e: React.MouseEvent) => {
      if (!enabled || !clickSelects(e.target as Element)) return;
      e.preventDefault();
      ctx.set(applyClick(ctx.selection, listId, id, index, clickMode(e), registered(ctx, listId)));
    },
    [ctx, listId, id, index, enabled],
  );
  return {
    isSelected,
    runPosition: runPosition((i) => indexes.has(i), index),
    onSelectClick,
    selectedTracks: () => tracksOf(ctx),
    selection: sel,
    clear: () => ctx.set(EMPTY_SELECTION),
  };
}

export function SelectionBar({ onAddToLibrary }: { onAddToLibrary?: (tracks: Track[]) => void }) {
  const s = useSelection();
  const t = useMessages(listMessages);
  if (s.count < 2) return null;
  return (
    <div
      data-selection-keep
      className="selection-bar fixed bottom-[calc(var(--player-bar-height)+12px)] left-1/2 z-40 flex -translate-x-1/2 items-center gap-3 rounded-full bg-raised px-4 py-2 text-sm shadow-xl [html[data-dnd-active]_&]:hidden"
    >
      <span className="font-semibold">{t.selected(s.count)}</span>
      <button
        type="button"
        className="rounded-full px-3 py-1 hover:bg-hover"
        onClick={() => {
          const tracks = s.tracks();
          playback().enqueue(tracks);
          toast.success(tracks.length === 1 ? t.addedToQueueOne : t.addedToQueue(tracks.length));
          s.clear();
        }}
      >
        {t.addToQueue}
      </button>
      {onAddToLibrary && (
        <button
          type="button"
          className="rounded-full px-3 py-1 hover:bg-hover"
          onClick={() => onAddToLibrary(s.tracks())}
        >
          {t.addToLibrary}
        </button>
      )}
      <button type="button" className="rounded-full px-3 py-1 hover:bg-hover" onClick={s.clear}>
        {t.clear}
      </button>
    </div>
  );
}
