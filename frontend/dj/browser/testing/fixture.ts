// The DJ fixture's native side plus named events, for the browser, the
// stems panel and the analysis button.
import { bridgeMock } from "../../testing/fixture";

const listeners = new Map<string, Set<(payload: unknown) => void>>();

/** Delivers an event to every listener of that name. */
export function emit(name: string, payload: unknown = null): void {
  for (const l of listeners.get(name) ?? []) l(payload);
}

export function listening(name: string): number {
  return listeners.get(name)?.size ?? 0;
}

export const desktopBridge = () => ({
  ...bridgeMock(),
  listen: async (name: string, handler: (payload: unknown) => void) => {
    const set = listeners.get(name) ?? new Set();
    listeners.set(name, set);
    set.add(handler);
    return () => set.delete(handler);
  },
});
