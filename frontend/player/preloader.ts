// The preload worker's work, kept free of the worker global so it runs in
// tests: the song lookup in the browser database and the background
// preloader that keeps the next songs of the queue there. One download runs
// at a time; a new window aborts it and advances the generation, which stops
// the loop at its next step.
import { openDB, type IDBPDatabase } from "idb";
import type { FromWorker, PreloadWindow, ToWorker } from "./sources";
import { request } from "../core/api";

export const DB_NAME = "morvink";
export const DB_VERSION = 2;
export const LAST_USED_KEY = "__lastUsedAt__";
export const MAX_PRELOADED = 4;

export function openPreloadDb(): Promise<IDBPDatabase> {
  return openDB(DB_NAME, DB_VERSION, {
    upgrade(db) {
      for (const store of ["download", "downloadList", "preload"])
        if (!db.objectStoreNames.contains(store)) db.createObjectStore(store);
    },
  });
}

/** The type of a song from its first bytes, or null when it is no audio this player knows. */
export function sniffAudioType(b: Uint8Array): string | null {
  const text = (at: number, s: string) => [...s].every((c, i) => b[at + i] === c.charCodeAt(0));
  if (text(4, "ftyp")) return "audio/mp4";
  if (text(0, "ID3")) return "audio/mpeg";
  if (text(0, "OggS")) return "audio/ogg";
  if (text(0, "fLaC")) return "audio/flac";
  if (text(0, "RIFF") && text(8, "WAVE")) return "audio/wav";
  if (b.length >= 2 && b[0] === 0xff && (b[1] & 0xf6) === 0xf0) return "audio/aac";
  if (
    b.length >= 3 &&
    b[0] === 0xff &&
    (b[1] & 0xe0) === 0xe0 &&
    (b[1] & 0x06) !== 0 &&
    (b[1] & 0x18) !== 0x08 &&
    (b[2] & 0xf0) !== 0xf0 &&
    (b[2] & 0x0c) !== 0x0c
  )
    return "audio/mpeg";
  return null;
}

export class DownloadError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
  }
}

export async function downloadAudio(
  url: string,
  signal: AbortSignal,
  headers: Record<string, string> = {},
): Promise<Blob> {
  const r = await request(url, { signal, headers });
  if (!r.ok || r.status === 206) throw new DownloadError(`Audio download failed: ${r.status}`, r.status);
  if (!r.body) throw new DownloadError("Audio download has no body");
  const bytes = new Uint8Array(await r.arrayBuffer());
  if (!bytes.length) throw new DownloadError("Audio download is empty");
  const type = sniffAudioType(bytes.subarray(0, 16));
  if (!type) throw new DownloadError("Audio download format is invalid");
  return new Blob([bytes], { type });
}

type LastUsed = Record<string, number>;

async function readLastUsed(db: IDBPDatabase): Promise<LastUsed> {
  const rec = (await db.get("preload", LAST_USED_KEY)) as { entries?: LastUsed } | undefined;
  return { ...(rec?.entries ?? {}) };
}

async function touch(db: IDBPDatabase, id: string, now: number): Promise<void> {
  const entries = await readLastUsed(db);
  entries[id] = now;
  await db.put("preload", { entries }, LAST_USED_KEY);
}

/**
 * Keeps at most `MAX_PRELOADED` songs: the least recently used outside the
 * keep set go first; kept songs are never deleted.
 */
export async function prunePreloads(db: IDBPDatabase, keep: Set<string>, max = MAX_PRELOADED): Promise<void> {
  const keys = (await db.getAllKeys("preload")).map(String).filter((k) => k !== LAST_USED_KEY);
  const used = await readLastUsed(db);
  const candidates = keys.filter((k) => !keep.has(k)).sort((x, y) => (used[x] ?? 0) - (used[y] ?? 0));
  let count = keys.length;
  const gone = new Set<string>();
  for (const k of candidates) {
    if (count <= max) break;
    await db.delete("preload", k);
    gone.add(k);
    count--;
  }
  const present = new Set(keys.filter((k) => !gone.has(k)));
  const entries: LastUsed = {};
  for (const [k, v] of Object.entries(used)) if (present.has(k)) entries[k] = v;
  await db.put("preload", { entries }, LAST_USED_KEY);
}

export interface PreloaderOptions {
  db: () => Promise<IDBPDatabase>;
  post: (m: FromWorker) => void;
  now?: () => number;
}

export function createPreloader({ db, post, now = Date.now }: PreloaderOptions) {
  let generation = 0;
  let keep = new Set<string>();
  let abort: AbortController | null = null;

  async function get(fileName: string): Promise<void> {
    try {
      const d = await db();
      const keys: (string | number)[] = [fileName];
      if (/^\d+$/.test(fileName)) keys.push(Number(fileName));
      for (const store of ["download", "preload"]) {
        for (const k of keys) {
          const rec = (await d.get(store, k)) as { blob?: Blob; trackName?: string } | undefined;
          if (rec?.blob) {
            if (store === "preload") await touch(d, fileName, now());
            post({ blob: rec.blob, trackName: rec.trackName, trackId: fileName });
            return;
          }
        }
      }
      post({ error: "File not found", trackId: fileName });
    } catch {
      post({ error: "Local lookup failed", trackId: fileName });
    }
  }

  async function run(window: PreloadWindow, token: string | undefined): Promise<void> {
    const mine = ++generation;
    keep = new Set(window.keepIds.map(String));
    abort?.abort();
    abort = null;
    const d = await db();
    await prunePreloads(d, keep);
    const headers: Record<string, string> = token ? { "x-morvink-token": token } : {};
    for (const target of window.targets) {
      if (mine !== generation) return;
      const id = String(target.id);
      if (await d.get("preload", id)) continue;
      const controller = new AbortController();
      abort = controller;
      let blob: Blob;
      try {
        blob = await downloadAudio(target.url, controller.signal, headers);
      } catch (e) {
        if ((e as DownloadError).status === 404) post({ type: "preload-unavailable", trackId: target.id });
        continue;
      } finally {
        if (abort === controller) abort = null;
      }
      await d.put("preload", { blob, trackId: id }, id);
      await touch(d, id, now());
      await prunePreloads(d, keep);
      if (mine !== generation && !keep.has(id)) await d.delete("preload", id);
    }
  }

  return {
    /** Handles one page message; the promise settles when its work is done. */
    async handle(m: ToWorker): Promise<void> {
      if (m.type === "get") return get(m.fileName);
      if (m.type === "preload-window") return run(m.window, m.token).catch(() => {});
      if (m.type === "preload-dispose") {
        generation++;
        abort?.abort();
        abort = null;
        keep = new Set();
      }
    },
  };
}
