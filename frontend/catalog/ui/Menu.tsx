// A floating menu at a point: one open at a time, closed by Escape, an
// outside press or choosing an item.
import { Check } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { claimMenu } from "../lists/menus";

export interface MenuItem {
  label: string;
  onSelect(): void | "keep";
  hidden?: boolean;
  danger?: boolean;
  /** For a choice among several: whether it is the current one (shown with a check mark). */
  checked?: boolean;
  /** Shown but not selectable (a state, such as a running download). */
  disabled?: boolean;
  /** A picture before the label. */
  icon?: ReactNode;
}

export function FloatingMenu({
  x,
  y,
  items,
  onClose,
  header,
}: {
  x: number;
  y: number;
  items: MenuItem[];
  onClose(): void;
  header?: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  useEffect(() => claimMenu(onClose), [onClose]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setPos({ left: Math.min(x, innerWidth - el.offsetWidth - 8), top: Math.min(y, innerHeight - el.offsetHeight - 8) });
  }, [x, y]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    const press = (e: PointerEvent) => !box.current?.contains(e.target as Node) && onClose();
    document.addEventListener("keydown", key);
    document.addEventListener("pointerdown", press, true);
    return () => {
      document.removeEventListener("keydown", key);
      document.removeEventListener("pointerdown", press, true);
    };
  }, [onClose]);
  return createPortal(
    <div
      ref={box}
      role="menu"
      className="context-menu fixed z-[150] min-w-52 rounded-lg bg-raised p-1 text-sm shadow-2xl"
      style={pos}
    >
      {header}
      {items
        .filter((i) => !i.hidden)
        .map((i) => (
          <button
            key={i.label}
            type="button"
            role={i.checked === undefined ? "menuitem" : "menuitemradio"}
            aria-checked={i.checked}
            disabled={i.disabled}
            className={`flex w-full items-center gap-2 rounded px-3 py-2 text-start hover:bg-hover disabled:opacity-40 ${i.danger ? "text-red-400" : ""}`}
            onClick={() => {
              if (i.onSelect() !== "keep") onClose();
            }}
          >
            {i.checked !== undefined &&
              (i.checked ? (
                <Check size={14} aria-hidden className="shrink-0 text-brand" />
              ) : (
                <span className="w-3.5 shrink-0" />
              ))}
            {i.icon}
            {i.label}
          </button>
        ))}
    </div>,
    document.body,
  );
}
