// Forwards the window's key-downs to the controller's keyboard map. A key the
// controller used acts once: its default is stopped on key-down, and its
// key-up is stopped too, because a focused button is activated by Space on
// key-up and would otherwise be pressed as well.
import type { ConsoleController } from "../slots";

type KeyTarget = Pick<ConsoleController, "handleKey" | "state">;

/** Fields where keys type text or move a value: the keyboard map leaves them alone. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.getAttribute("role") === "slider";
}

/** Installs the forwarding on `target` (capture phase); returns the function that removes it. */
export function forwardKeys(controller: KeyTarget, isPreview: () => boolean, target: Window = window): () => void {
  const used = new Set<string>();
  const down = (e: KeyboardEvent) => {
    if (isPreview()) return;
    if (
      controller.state.learning?.source !== "keyboard" &&
      (e.metaKey || e.ctrlKey || e.altKey || isTypingTarget(e.target))
    )
      return;
    if (!controller.handleKey(e)) return;
    e.preventDefault();
    used.add(e.code || e.key);
  };
  const up = (e: KeyboardEvent) => {
    if (used.delete(e.code || e.key)) e.preventDefault();
  };
  target.addEventListener("keydown", down, true);
  target.addEventListener("keyup", up, true);
  return () => {
    target.removeEventListener("keydown", down, true);
    target.removeEventListener("keyup", up, true);
  };
}
