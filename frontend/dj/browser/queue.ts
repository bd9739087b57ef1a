// The DJ play queue: the tracks AutoMix plays first, kept in memory and in
// local storage, each at most once (by id). Read lazily on first use; every
// change is written back and announced to subscribers. Page event loop only.
import { useSyncExternalStore } from "react";
import { Changes } from "../../core/store";
import type { DjTrack } from "../tracks";

export const QUEUE_KEY = "morvink:dj-queue";

const changes = new Changes();
let queue: DjTrack[] | null = null;

/** A stored queue entry that can be played: an object with a text `id` and `link`. */
function playable(value: unknown): value is DjTrack {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === "string" && typeof v.link === "string";
}

/** The stored queue: entries that cannot be played are left out, and a track is kept once. */
export function readStoredQueue(text: string | null): DjTrack[] {
  let parsed: unknown;
  try {
    parsed = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const seen = new Set<string>();
  const out: DjTrack[] = [];
  for (const entry of parsed) {
    if (!playable(entry) || seen.has(entry.id)) continue;
    seen.add(entry.id);
    const e = entry as unknown as Record<string, unknown>;
    out.push({
      ...entry,
      name: typeof e.name === "string" ? e.name : "",
      artist: typeof e.artist === "string" ? e.artist : "",
    });
  }
  return out;
}

function current(): DjTrack[] {
  if (queue === null) {
    let text: string | null = null;
    try {
      text = localStorage.getItem(QUEUE_KEY);
    } catch {
      text = null;
    }
    queue = readStoredQueue(text);
  }
  return queue;
}

function set(next: DjTrack[]): void {
  queue = next;
  try {
    localStorage.setItem(QUEUE_KEY, JSON.stringify(next));
  } catch {
    // A full or refused storage keeps the queue for this page only.
  }
  changes.emit();
}

const clampIndex = (i: number, length: number) => Math.max(0, Math.min(length, Math.trunc(i)));

export function getQueue(): readonly DjTrack[] {
  return current();
}

export function useQueue(): readonly DjTrack[] {
  return useSyncExternalStore(changes.subscribe, current);
}

export function subscribeQueue(listener: () => void): () => void {
  return changes.subscribe(listener);
}

/** Puts the tracks at the end (or the front), in their order; a queued one moves. */
export function enqueue(tracks: DjTrack | DjTrack[], front = false): void {
  const list = (Array.isArray(tracks) ? tracks : [tracks]).filter(playable);
  const ids = new Set(list.map((t) => t.id));
  const fresh = list.filter((t, i) => list.findIndex((u) => u.id === t.id) === i);
  const rest = current().filter((t) => !ids.has(t.id));
  set(front ? [...fresh, ...rest] : [...rest, ...fresh]);
}

export function dequeue(id: string): void {
  const q = current();
  if (q.some((t) => t.id === id)) set(q.filter((t) => t.id !== id));
}

export function clearQueue(): void {
  set([]);
}

export function moveInQueue(from: number, to: number): void {
  const q = current();
  if (from === to || from < 0 || from >= q.length || !Number.isInteger(from)) return;
  const next = [...q];
  const [track] = next.splice(from, 1);
  next.splice(clampIndex(to, next.length), 0, track);
  set(next);
}

/** The first queued track whose id is not excluded, taken out of the queue. */
export function takeNext(excluded: string[]): DjTrack | null {
  const q = current();
  const i = q.findIndex((t) => !excluded.includes(t.id));
  if (i < 0) return null;
  const track = q[i];
  set(q.filter((_, j) => j !== i));
  return track;
}

export function enqueueAt(track: DjTrack, index: number): void {
  if (!playable(track)) return;
  const rest = current().filter((t) => t.id !== track.id);
  const next = [...rest];
  next.splice(clampIndex(index, rest.length), 0, track);
  set(next);
}

/** Forgets the queue read from storage (tests and a new page). */
export function resetQueue(): void {
  queue = null;
}
