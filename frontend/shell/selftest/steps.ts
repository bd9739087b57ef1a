// Shared steps of the self-test: waiting, typing, measuring, visiting pages
// and the song search. The harness measures; the driver judges.
import { go } from "../../core/router";

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Evaluates `test` every 100 ms until it gives a value; past the limit throws "timed out: " + label. */
export async function waitFor<T>(label: string, test: () => T | null | undefined | false, limit = 60000): Promise<T> {
  const start = Date.now();
  for (;;) {
    const v = test();
    if (v !== null && v !== undefined && v !== false) return v;
    if (Date.now() - start > limit) throw new Error("timed out: " + label);
    await sleep(100);
  }
}

/** Sets a field's value through the browser's own setter and tells the components. */
export function typeInto(field: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.dispatchEvent(new Event("change", { bubbles: true }));
}

/** Distinct RGB colours among every 97th pixel of RGBA data. */
export function colourCount(data: ArrayLike<number>): number {
  const seen = new Set<number>();
  for (let i = 0; i + 2 < data.length; i += 388) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
  return seen.size;
}

export function canvasColours(canvas: HTMLCanvasElement): number {
  const ctx = canvas.getContext("2d");
  if (!ctx || !canvas.width || !canvas.height) return 0;
  return colourCount(ctx.getImageData(0, 0, canvas.width, canvas.height).data);
}

/** The largest of `times` readings taken 25 ms apart. */
export async function samplePeak(read: () => number, times = 40): Promise<number> {
  let peak = 0;
  for (let i = 0; i < times; i++) {
    peak = Math.max(peak, read() || 0);
    await sleep(25);
  }
  return peak;
}

/** Pushes a path and lets the router follow, then waits. */
export async function visit(path: string, waitMs = 0): Promise<void> {
  go(path);
  window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  if (waitMs) await sleep(waitMs);
}

export interface SearchResult {
  id?: string;
  kind?: string;
  type?: string;
  playUrl?: string;
  [field: string]: unknown;
}

export async function searchMusic(): Promise<SearchResult[]> {
  const r = await fetch("/api/v3/search?q=music");
  const body = (await r.json()) as { results?: SearchResult[] };
  return Array.isArray(body.results) ? body.results : [];
}

export function firstSong(results: SearchResult[]): { song: SearchResult; stream: string } | null {
  const song = results.find((r) => typeof r.playUrl === "string" && r.playUrl);
  return song ? { song, stream: new URL(song.playUrl!, location.href).pathname } : null;
}

export function firstOfKind(results: SearchResult[], kind: string): SearchResult | undefined {
  return results.find((r) =>
    String(r.kind ?? r.type ?? "")
      .toLowerCase()
      .includes(kind),
  );
}

/** An id without a leading "spotify_" + letters + "_" prefix. */
export function plainId(id: string): string {
  return id.replace(/^spotify_[a-zA-Z]+_/, "");
}

export const textOf = (s: string, n: number) => s.replace(/\s+/g, " ").trim().slice(0, n);
