// Heights of the console's three sections (timeline, decks, library) and the
// rules for fitting, dragging, opening, halving and filling them.
export const HEADER_HEIGHT = 28;
export const MIN_HEIGHTS = [90, 260, 130];
export const DEFAULT_SHARE = [0.2, 0.48, 0.32];
export const SNAP = 0.5;
export const SPLITTER = 6;
export const PHONE = "(max-width: 820px) and (orientation: portrait), (max-height: 520px) and (orientation: landscape)";
export const LAYOUT_KEY = "morvink:dj-layout:v1";

export type Sizes = number[];

const sum = (s: Sizes) => s.reduce((a, b) => a + b, 0);
export const isShut = (h: number) => h <= HEADER_HEIGHT + 0.5;

export function fitSizes(sizes: Sizes, available: number): Sizes {
  const total = sum(sizes);
  const k = total === 0 ? 1 : available / total;
  const out = sizes.map((h, i) => (isShut(h) ? HEADER_HEIGHT : Math.max(MIN_HEIGHTS[i], h * k)));
  for (const i of [2, 0, 1]) {
    const s = sum(out);
    if (s <= available) break;
    const slack = out.reduce((a, h, j) => a + (isShut(h) ? 0 : h - MIN_HEIGHTS[j]), 0);
    if (s - slack <= available) break;
    const open = out.filter((h) => !isShut(h)).length;
    if (open > 1 && !isShut(out[i])) out[i] = HEADER_HEIGHT;
  }
  let excess = sum(out) - available;
  if (excess > 0) {
    for (const i of [1, 2, 0]) {
      if (isShut(out[i])) continue;
      const give = Math.min(excess, out[i] - MIN_HEIGHTS[i]);
      if (give > 0) {
        out[i] -= give;
        excess -= give;
      }
    }
  } else if (excess < 0) {
    let largest = -1;
    out.forEach((h, i) => {
      if (!isShut(h) && (largest < 0 || h > out[largest])) largest = i;
    });
    out[largest < 0 ? 1 : largest] -= excess;
  }
  return out;
}

export function resizeSizes(sizes: Sizes, handle: number, delta: number): Sizes {
  if (delta === 0) return sizes;
  const down = delta > 0;
  const grow = down ? handle : handle + 1;
  const givers = down ? [handle + 1, handle + 2] : [handle, handle - 1];
  let need = Math.abs(delta);
  const wasShut = isShut(sizes[grow]);
  const opening = MIN_HEIGHTS[grow] - HEADER_HEIGHT;
  if (wasShut) {
    if (need < SNAP * opening) return sizes;
    need = Math.max(need, opening);
  }
  const out = [...sizes];
  let given = 0;
  for (const g of givers) {
    if (need <= 0) break;
    if (g < 0 || g > 2 || isShut(out[g])) continue;
    const room = out[g] - MIN_HEIGHTS[g];
    if (need <= room) {
      out[g] -= need;
      given += need;
      need = 0;
    } else if (need - room < SNAP * (MIN_HEIGHTS[g] - HEADER_HEIGHT)) {
      out[g] = MIN_HEIGHTS[g];
      given += room;
      need -= room;
    } else {
      given += out[g] - HEADER_HEIGHT;
      need -= out[g] - HEADER_HEIGHT;
      out[g] = HEADER_HEIGHT;
    }
  }
  if (wasShut && given < opening) return sizes;
  out[grow] = (wasShut ? HEADER_HEIGHT : out[grow]) + given;
  return out;
}

export function giveTo(sizes: Sizes, index: number, height: number, available: number, remembered: Sizes): Sizes {
  const others = [0, 1, 2].filter((i) => i !== index);
  let recipients = others.filter((i) => !isShut(sizes[i]));
  if (!recipients.length) recipients = others;
  const out = [HEADER_HEIGHT, HEADER_HEIGHT, HEADER_HEIGHT];
  out[index] = height;
  const space = available - height - HEADER_HEIGHT * (2 - recipients.length);
  const weight = recipients.reduce((a, i) => a + remembered[i], 0) || 1;
  for (const i of recipients) out[i] = (space * remembered[i]) / weight;
  if (recipients.length === 2) {
    const [lowest, other] = [...recipients].sort((a, b) => out[a] - MIN_HEIGHTS[a] - (out[b] - MIN_HEIGHTS[b]));
    if (out[lowest] < MIN_HEIGHTS[lowest]) {
      out[other] += out[lowest] - HEADER_HEIGHT;
      out[lowest] = HEADER_HEIGHT;
    }
  }
  return out;
}

export function toggleSection(sizes: Sizes, index: number, available: number, remembered: Sizes): Sizes {
  if (isShut(sizes[index])) {
    const h = Math.min(available - 2 * HEADER_HEIGHT, Math.max(MIN_HEIGHTS[index], remembered[index]));
    return fitSizes(giveTo(sizes, index, h, available, remembered), available);
  }
  const open = [0, 1, 2].filter((i) => i !== index && !isShut(sizes[i]));
  if (!open.length) return sizes;
  const largest = open.reduce((a, b) => (sizes[b] > sizes[a] ? b : a));
  const out = [...sizes];
  out[largest] += out[index] - HEADER_HEIGHT;
  out[index] = HEADER_HEIGHT;
  return out;
}

export function halfSection(sizes: Sizes, index: number, available: number, remembered: Sizes): Sizes {
  const h = Math.max(MIN_HEIGHTS[index], Math.round(available / 2));
  return fitSizes(giveTo(sizes, index, h, available, remembered), available);
}

export function fullSection(index: number, available: number): Sizes {
  const out = [HEADER_HEIGHT, HEADER_HEIGHT, HEADER_HEIGHT];
  out[index] = available - 2 * HEADER_HEIGHT;
  return out;
}

export function isFull(sizes: Sizes, index: number): boolean {
  return !isShut(sizes[index]) && sizes.every((h, i) => i === index || isShut(h));
}

export function isHalf(sizes: Sizes, index: number, available: number): boolean {
  return Math.abs(sizes[index] - available / 2) <= 2;
}

export function defaultSizes(available: number): Sizes {
  return fitSizes(
    DEFAULT_SHARE.map((s) => s * available),
    available,
  );
}

export function loadStored(): Sizes | null {
  try {
    const v = JSON.parse(localStorage.getItem(LAYOUT_KEY) ?? "null") as unknown;
    return Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === "number" && Number.isFinite(x)) ? v : null;
  } catch {
    return null;
  }
}

export function storeSizes(sizes: Sizes): void {
  try {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify(sizes));
  } catch {
    // The layout still holds for this page.
  }
}
