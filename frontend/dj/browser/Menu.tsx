// The browser's right-click menus: a list kept 6 px inside the window, its
// submenus beside their item (on the other side when there is no room), and
// the closing rules of an open menu.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

export const MENU_MARGIN = 6;

export type MenuItem =
  | "-"
  | { label: string; hint?: string; disabled?: boolean; danger?: boolean; onSelect?: () => void; items?: MenuItem[] };

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where a menu of this size opened at (x, y) goes so it stays inside the window. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  window: { width: number; height: number },
  beside: Box | null = null,
): { left: number; top: number } {
  let left = x;
  let top = y;
  if (x + width > window.width - MENU_MARGIN)
    left = beside
      ? Math.max(MENU_MARGIN, beside.left - width + 2)
      : Math.max(MENU_MARGIN, window.width - width - MENU_MARGIN);
  if (y + height > window.height - MENU_MARGIN) top = Math.max(MENU_MARGIN, window.height - height - MENU_MARGIN);
  return { left, top };
}

export function List({
  items,
  x,
  y,
  beside,
  onDone,
}: {
  items: MenuItem[];
  x: number;
  y: number;
  beside?: Box | null;
  onDone: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [open, setOpen] = useState<{ index: number; x: number; y: number; beside: Box } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(
      placeMenu(x, y, r.width, r.height, { width: window.innerWidth, height: window.innerHeight }, beside ?? null),
    );
  }, [x, y, beside]);
  const openSub = (index: number, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    setOpen({
      index,
      x: r.right - 2,
      y: r.top - 5,
      beside: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
    });
  };
  return (
    <div
      ref={ref}
      className="dj-menu"
      role="menu"
      style={{
        position: "fixed",
        left: place?.left ?? x,
        top: place?.top ?? y,
        visibility: place ? "visible" : "hidden",
      }}
    >
      {items.map((item, i) =>
        item === "-" ? (
          <hr key={i} />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            disabled={item.disabled}
            data-danger={item.danger || undefined}
            onPointerEnter={(e) => (item.items && !item.disabled ? openSub(i, e.currentTarget) : setOpen(null))}
            onClick={(e) => {
              if (item.items) return openSub(i, e.currentTarget);
              onDone();
              item.onSelect?.();
            }}
          >
            <span>{item.label}</span>
            {item.hint && <span className="dj-menu__hint">{item.hint}</span>}
            {item.items && <span>▸</span>}
          </button>
        ),
      )}
      {open && typeof items[open.index] === "object" && (
        <List
          items={(items[open.index] as { items: MenuItem[] }).items}
          x={open.x}
          y={open.y}
          beside={open.beside}
          onDone={onDone}
        />
      )}
    </div>
  );
}

export function ContextMenu({
  menu,
  onClose,
}: {
  menu: { x: number; y: number; items: MenuItem[] } | null;
  onClose: () => void;
}) {
  useEffect(() => {
    if (!menu) return;
    const outside = (e: Event) => {
      if (!(e.target instanceof Element && e.target.closest(".dj-menu"))) onClose();
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("wheel", outside, true);
    window.addEventListener("keydown", key);
    window.addEventListener("blur", onClose);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("wheel", outside, true);
      window.removeEventListener("keydown", key);
      window.removeEventListener("blur", onClose);
      window.removeEventListener("resize", onClose);
    };
  }, [menu, onClose]);
  if (!menu) return null;
  return <List key={menu.x + ":" + menu.y} items={menu.items} x={menu.x} y={menu.y} onDone={onClose} />;
}
