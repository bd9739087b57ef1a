// The user's display preferences in local storage, field by field.
import { createStore } from "../core/store";
const KEY = "morvink:user-preferences";

export const DEFAULT_PREFERENCES = {
  hideRecentlyPlayedHome: false,
  hideRecentlySearch: false,
  showCanvasVideoPlayer: true,
  showPlaylistAnimationCover: true,
  showSvgAnimationCover: true,
};

export type UserPreferences = typeof DEFAULT_PREFERENCES;
type Key = keyof UserPreferences;

export function parsePreferences(text: string | null): UserPreferences {
  let stored: Record<string, unknown> = {};
  try {
    const v: unknown = text ? JSON.parse(text) : {};
    if (v && typeof v === "object") stored = v as Record<string, unknown>;
  } catch {
    // not JSON: defaults
  }
  const out = { ...DEFAULT_PREFERENCES };
  for (const k of Object.keys(out) as Key[]) if (typeof stored[k] === "boolean") out[k] = stored[k] as boolean;
  return out;
}

let cached: UserPreferences | null = null;
/** Counts the preferences' changes, here or in another window. */
const changes = createStore(0);

function read(): string | null {
  try {
    return localStorage.getItem(KEY);
  } catch {
    return null;
  }
}

export function getUserPreferences(): UserPreferences {
  if (!cached) {
    cached = parsePreferences(read());
    if (typeof window !== "undefined")
      window.addEventListener("storage", (e) => {
        if (e.key !== KEY) return;
        cached = parsePreferences(read());
        changes.set(changes.get() + 1);
      });
  }
  return cached;
}

export function setUserPreference(key: Key, value: boolean): void {
  cached = { ...getUserPreferences(), [key]: value };
  try {
    localStorage.setItem(KEY, JSON.stringify(cached));
  } catch {
    // kept for this page load
  }
  changes.set(changes.get() + 1);
}

export const subscribeUserPreferences = changes.subscribe;
