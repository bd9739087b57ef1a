// Keyboard shortcuts of the Windows frame, mapped to menu item ids.
export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey?: boolean;
  repeat?: boolean;
}

/** An input, text area, select or editable element takes its own keys. */
export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== "function") return false;
  if (el.isContentEditable) return true;
  return !!el.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']");
}

type Row = { c?: boolean; alt?: boolean; ctrlAlt?: boolean; s?: boolean; keys: string[]; id: string; text?: boolean };

// `c`: Ctrl without Alt; `alt`: Alt without Ctrl; `ctrlAlt`: both.
// `s`: Shift must be held (true) or not (false). `text`: also in text fields.
const ROWS: Row[] = [
  { c: true, s: false, keys: [","], id: "settings", text: true },
  { c: true, s: true, keys: ["w"], id: "log-out", text: true },
  { c: true, s: false, keys: ["l"], id: "search", text: true },
  { c: true, s: true, keys: ["d"], id: "downloads", text: true },
  { c: true, s: false, keys: ["d"], id: "dj", text: true },
  { c: true, s: false, keys: ["o"], id: "add-folder", text: true },
  { c: true, s: false, keys: ["0"], id: "zoom-reset", text: true },
  { c: true, s: false, keys: ["=", "+"], id: "zoom-in", text: true },
  { c: true, s: false, keys: ["-"], id: "zoom-out", text: true },
  { alt: true, keys: ["ArrowLeft"], id: "back", text: true },
  { alt: true, keys: ["ArrowRight"], id: "forward", text: true },
  { ctrlAlt: true, s: false, keys: ["ArrowLeft"], id: "back", text: true },
  { ctrlAlt: true, s: false, keys: ["ArrowRight"], id: "forward", text: true },
  { c: true, s: true, keys: ["ArrowRight"], id: "seek-forward" },
  { c: true, s: true, keys: ["ArrowLeft"], id: "seek-backward" },
  { c: true, s: false, keys: ["ArrowRight"], id: "next" },
  { c: true, s: false, keys: ["ArrowLeft"], id: "previous" },
  { c: true, s: false, keys: ["s"], id: "shuffle" },
  { c: true, s: false, keys: ["r"], id: "repeat" },
  { c: true, s: false, keys: ["ArrowUp"], id: "volume-up" },
  { c: true, s: true, keys: ["ArrowDown"], id: "mute" },
  { c: true, s: false, keys: ["ArrowDown"], id: "volume-down" },
];

/** The menu id of a key press with Ctrl or Alt held, or null. */
export function shortcutFor(e: KeyPress, inTextField: boolean): string | null {
  if (!e.ctrlKey && !e.altKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const c = e.ctrlKey && !e.altKey;
  const alt = e.altKey && !e.ctrlKey;
  const ctrlAlt = e.ctrlKey && e.altKey;
  for (const row of ROWS) {
    if (row.c && !c) continue;
    if (row.alt && !alt) continue;
    if (row.ctrlAlt && !ctrlAlt) continue;
    if (row.s !== undefined && row.s !== e.shiftKey) continue;
    if (!row.keys.includes(key)) continue;
    if (inTextField && !row.text) continue;
    return row.id;
  }
  return null;
}

/** Whether Space toggles the web player for this press. */
export function spaceToggles(e: KeyPress, target: EventTarget | null, path: string): boolean {
  if (e.code !== "Space" || e.repeat || e.metaKey || e.ctrlKey || e.altKey) return false;
  if (isTextField(target) || path === "/dj") return false;
  const el = target as Element | null;
  if (el && typeof el.closest === "function" && el.closest("button, [role='button'], [role='slider']")) return false;
  return true;
}

export const SEEK_SECONDS = 10;
export const VOLUME_STEP = 0.1;
