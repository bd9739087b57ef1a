// The player's keyboard shortcuts on the window, with the filters that keep
// them out of text fields, menus and controls that take their own keys.
import type { PlaybackContext } from "./context";
import type { PlaybackEvent } from "./machine";

const EDITABLE =
  "input, textarea, select, [contenteditable=''], [contenteditable='true'], audio, video, [data-playback-shortcuts='off']";
const EDITABLE_ROLES = new Set([
  "textbox",
  "combobox",
  "slider",
  "spinbutton",
  "menu",
  "menuitem",
  "listbox",
  "option",
]);
const BUTTONS = "button, a[href], summary";
const BUTTON_ROLES = new Set(["button", "checkbox", "radio", "switch"]);

function roleOf(el: Element): string {
  return (el.getAttribute("role") ?? "").toLowerCase();
}

function within(el: Element | null, selector: string, roles: Set<string>): boolean {
  if (!el || typeof el.closest !== "function") return false;
  if (el.closest(selector)) return true;
  if ((el as HTMLElement).isContentEditable && selector === EDITABLE) return true;
  for (let x: Element | null = el; x; x = x.parentElement) if (roles.has(roleOf(x))) return true;
  return false;
}

export interface ShortcutTarget {
  active(): boolean;
  snapshot(): Pick<PlaybackContext, "position" | "duration" | "volume">;
  send(e: PlaybackEvent): void;
  /**
   * The page frame already maps Space and the Ctrl chords to the player
   * (through its menu rows); then only the keys it leaves are bound here.
   */
  frameKeys?: boolean;
}

/** The machine event a key press gives, or null. */
export function shortcutEvent(e: KeyboardEvent, t: ShortcutTarget): PlaybackEvent | null {
  if (e.defaultPrevented || e.isComposing || e.altKey || !t.active()) return null;
  const target = e.target as Element | null;
  if (within(target, EDITABLE, EDITABLE_ROLES)) return null;
  const chord = e.ctrlKey || e.metaKey;
  if (!chord && within(target, BUTTONS, BUTTON_ROLES)) return null;
  const c = t.snapshot();
  if (!chord) {
    if (e.code === "Space" && !e.shiftKey && !t.frameKeys) return { type: "TOGGLE_PLAY" };
    if (e.code === "KeyM" && !e.shiftKey) return { type: "TOGGLE_MUTE" };
    return null;
  }
  if (t.frameKeys) return null;
  switch (e.key) {
    case "ArrowRight":
    case "ArrowLeft": {
      const forward = e.key === "ArrowRight";
      if (!e.shiftKey) return { type: forward ? "NEXT" : "PREVIOUS", cause: "user_skip" };
      if (!(c.duration > 0)) return null;
      return { type: "SEEK", position: Math.min(c.duration, Math.max(0, c.position + (forward ? 5 : -5))) };
    }
    case "ArrowUp":
    case "ArrowDown":
      if (e.shiftKey) return null;
      return {
        type: "SET_VOLUME",
        volume: Math.min(1, Math.max(0, Math.round((c.volume + (e.key === "ArrowUp" ? 0.1 : -0.1)) * 100) / 100)),
      };
  }
  if (e.code === "KeyS" && !e.shiftKey) return { type: "TOGGLE_SHUFFLE" };
  if (e.code === "KeyR" && !e.shiftKey) return { type: "TOGGLE_REPEAT" };
  return null;
}

export function bindPlaybackKeyboardShortcuts(win: Window, t: ShortcutTarget): () => void {
  const onKey = (e: KeyboardEvent) => {
    const ev = shortcutEvent(e, t);
    if (!ev) return;
    e.preventDefault();
    if (!e.repeat) t.send(ev);
  };
  win.addEventListener("keydown", onKey);
  return () => win.removeEventListener("keydown", onKey);
}
