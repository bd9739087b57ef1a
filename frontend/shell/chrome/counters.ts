// Navigation counters of the window frame: how far back and forward the
// user can go, kept across the full page loads of the DJ page.
import { createStore } from "../../core/store";
export const KEY = "morvink:chrome-history";
export const MAC = typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

interface Pair {
  at: number;
  furthest: number;
}

let pair: Pair = { at: 0, furthest: 0 };
/** Counts the changes of the pair (a replaced entry changes none of it). */
const changes = createStore(0);

export function counters(): Pair {
  return pair;
}

export const countersVersion = changes.get;

export const subscribeCounters = changes.subscribe;

function notify(): void {
  changes.set(changes.get() + 1);
}

function save(): void {
  try {
    sessionStorage.setItem(KEY, JSON.stringify(pair));
  } catch {
    // ignored
  }
}

function saved(): Pair | null {
  try {
    const v = JSON.parse(sessionStorage.getItem(KEY) ?? "null") as Partial<Pair> | null;
    return v && typeof v.at === "number" && typeof v.furthest === "number" ? { at: v.at, furthest: v.furthest } : null;
  } catch {
    return null;
  }
}

function stamp(state: unknown, at: number): Record<string, unknown> {
  return state && typeof state === "object"
    ? { ...(state as Record<string, unknown>), __chrome: at }
    : { __chrome: at };
}

function indexOf(state: unknown): number | null {
  const v = (state as { __chrome?: unknown } | null)?.__chrome;
  return typeof v === "number" ? v : null;
}

let installed = false;

/** Installed while the bundle loads, before the start-up sequence. */
export function installNavCounters(): void {
  if (installed) return;
  installed = true;
  const last = saved();
  const here = indexOf(history.state);
  if (here !== null) pair = { at: here, furthest: Math.max(here, last?.furthest ?? here) };
  else if (last && history.length > 1) pair = { at: last.at + 1, furthest: last.at + 1 };
  else pair = { at: 0, furthest: 0 };
  const push = history.pushState.bind(history);
  const replace = history.replaceState.bind(history);
  history.pushState = (state: unknown, unused: string, url?: string | URL | null) => {
    pair = { at: pair.at + 1, furthest: pair.at + 1 };
    push(stamp(state, pair.at), unused, url);
    save();
    notify();
  };
  history.replaceState = (state: unknown, unused: string, url?: string | URL | null) => {
    replace(stamp(state, pair.at), unused, url);
    notify();
  };
  replace(stamp(history.state, pair.at), "");
  save();
  window.addEventListener("popstate", (e) => {
    const at = indexOf(e.state);
    if (at !== null) pair = { ...pair, at };
    save();
    notify();
  });
}
