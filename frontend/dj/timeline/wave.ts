// Three-band waveforms pre-painted in tiles of 2048 values per level and
// copied with one image draw per visible tile. Each song's tiles live in a
// weak map keyed by its peaks, so they go with the song. Main thread only.
import type { DeckPeaks } from "../deck";
import { PEAKS_PER_SECOND, halvePeaks, waveLevel } from "../rules";

export const TILE = 2048;
export const HEIGHT = 256;
export const KEPT = 8;

export interface BandColors {
  low: string;
  mid: string;
  high: string;
}

export const COLORS: BandColors[] = [
  { low: "#8ea900", mid: "#d1fe17", high: "#f6ffd0" },
  { low: "#0f7fa8", mid: "#4fd8ff", high: "#dcf7ff" },
];

export interface Bands {
  low: Uint8Array;
  mid: Uint8Array;
  high: Uint8Array;
}

interface Song {
  colors: BandColors;
  levels: Bands[];
  tiles: Map<number, HTMLCanvasElement>;
}

const songs = new WeakMap<DeckPeaks, Song>();

/** Makes canvases; tests replace it. */
export const surfaces = {
  canvas(width: number, height: number): HTMLCanvasElement {
    const c = document.createElement("canvas");
    c.width = width;
    c.height = height;
    return c;
  },
};

function songOf(peaks: DeckPeaks, colors: BandColors): Song {
  let song = songs.get(peaks);
  if (!song || song.colors !== colors) {
    song = { colors, levels: [{ low: peaks.low, mid: peaks.mid, high: peaks.high }], tiles: new Map() };
    songs.set(peaks, song);
  }
  return song;
}

export function tileCount(peaks: DeckPeaks): number {
  return songs.get(peaks)?.tiles.size ?? 0;
}

export function bandsAt(song: Song, level: number): Bands {
  while (song.levels.length <= level) {
    const b = song.levels[song.levels.length - 1];
    song.levels.push({ low: halvePeaks(b.low), mid: halvePeaks(b.mid), high: halvePeaks(b.high) });
  }
  return song.levels[level];
}

export function paint(bands: Bands, colors: BandColors, start: number): HTMLCanvasElement {
  const width = Math.max(1, Math.min(TILE, bands.low.length - start));
  const canvas = surfaces.canvas(width, HEIGHT);
  const g = canvas.getContext("2d");
  if (!g) return canvas;
  const mid = HEIGHT / 2;
  const layers: [Uint8Array, string, number][] = [
    [bands.low, colors.low, 1],
    [bands.mid, colors.mid, 0.72],
    [bands.high, colors.high, 0.42],
  ];
  for (const [values, colour, factor] of layers) {
    g.fillStyle = colour;
    for (let p = 0; p < width; p++) {
      const h = ((values[start + p] ?? 0) / 255) * mid * factor;
      if (h > 0.5) g.fillRect(p, mid - h, 1, 2 * h);
    }
  }
  return canvas;
}

export function tile(song: Song, level: number, index: number): HTMLCanvasElement {
  const key = level * 1000000 + index;
  let canvas = song.tiles.get(key);
  if (canvas) song.tiles.delete(key);
  else canvas = paint(bandsAt(song, level), song.colors, index * TILE);
  song.tiles.set(key, canvas);
  if (song.tiles.size > KEPT) song.tiles.delete(song.tiles.keys().next().value!);
  return canvas;
}

export interface WaveView {
  position: number;
  centre: number;
  secondsPerPixel: number;
  width: number;
  top: number;
  height: number;
  duration: number;
  ratio: number;
}

/** The level and the range of values visible in a view. */
export function visibleRange(
  length0: number,
  view: WaveView,
): { level: number; perSecond: number; from: number; to: number } {
  const a = view.ratio / view.secondsPerPixel;
  const level = waveLevel(a);
  const c = PEAKS_PER_SECOND / 2 ** level;
  const length = Math.ceil(length0 / 2 ** level);
  const from = Math.max(0, Math.floor((view.position - view.centre * view.secondsPerPixel) * c));
  const to = Math.min(
    length,
    Math.ceil(Math.min(view.duration, view.position + (view.width - view.centre) * view.secondsPerPixel) * c),
  );
  return { level, perSecond: c, from, to };
}

export function drawWave(g: CanvasRenderingContext2D, peaks: DeckPeaks, colors: BandColors, view: WaveView): void {
  const song = songOf(peaks, colors);
  const { level, perSecond: c, from, to } = visibleRange(peaks.low.length, view);
  if (to <= from) return;
  const a = view.ratio / view.secondsPerPixel;
  const smoothing = g.imageSmoothingEnabled;
  g.imageSmoothingEnabled = c > a;
  for (let index = Math.floor(from / TILE); index * TILE < to; index++) {
    const start = Math.max(from, index * TILE);
    const end = Math.min(to, (index + 1) * TILE);
    const canvas = tile(song, level, index);
    const x = view.centre + (start / c - view.position) / view.secondsPerPixel;
    const w = (end - start) / c / view.secondsPerPixel;
    g.drawImage(canvas, start - index * TILE, 0, end - start, HEIGHT, x, view.top, w, view.height);
  }
  g.imageSmoothingEnabled = smoothing;
}
