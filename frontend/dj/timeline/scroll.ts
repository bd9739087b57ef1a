// The scrolling timeline's arithmetic, in device pixels. Each strip's
// picture is a function of its song time per pixel (rate, zoom, pixel
// ratio, centre) and of what the deck shows; as the song plays it only
// slides. The strip's left edge sits on a whole device column of that
// picture (its origin), so a new frame moves the pixels already drawn by the
// origin's step and draws only the columns that came in at the edge and
// those the fixed playhead had covered. Anything else that changes draws the
// strip anew.

/** The strip's origin: the picture's column at the canvas's left edge, whole. */
export function stripOrigin(position: number, rate: number, zoom: number, ratio: number, cx: number): number {
  return Math.round((position / rate) * zoom * ratio - cx * ratio);
}

/** The song time drawn at the centre for an origin: the position rounded to the device column. */
export function originPosition(origin: number, rate: number, zoom: number, ratio: number, cx: number): number {
  return ((origin + cx * ratio) * rate) / (zoom * ratio);
}

/** Device columns [from, to). */
export type Span = [number, number];

export interface StripStep {
  /** Draw the whole strip. */
  full: boolean;
  /** Pixels to move the drawn picture left by (right when negative); 0 when nothing moves. */
  shift: number;
  /** Columns to draw after the move. */
  spans: Span[];
}

const NOTHING: StripStep = { full: false, shift: 0, spans: [] };
const FULL: StripStep = { full: true, shift: 0, spans: [] };

/**
 * What a frame draws of a strip `width` columns wide whose origin moved from
 * `drawn` (null: nothing usable is drawn) to `origin`; the playhead covers the
 * columns `playhead`.
 */
export function stripStep(drawn: number | null, origin: number, width: number, playhead: Span): StripStep {
  if (drawn === null) return FULL;
  const shift = origin - drawn;
  if (shift === 0) return NOTHING;
  if (Math.abs(shift) >= width) return FULL;
  const edge: Span = shift > 0 ? [width - shift, width] : [0, -shift];
  // the playhead's old pixels moved with the picture
  const moved: Span = [Math.max(0, playhead[0] - shift), Math.min(width, playhead[1] - shift)];
  return { full: false, shift, spans: joinSpans([edge, moved]) };
}

/** The playhead's columns: a bar `barWidth` CSS px wide centred on `cx`, with its anti-aliased edges. */
export function playheadSpan(cx: number, barWidth: number, ratio: number): Span {
  return [Math.floor((cx - barWidth / 2) * ratio), Math.ceil((cx + barWidth / 2) * ratio)];
}

/** Spans sorted, empty ones dropped, touching or overlapping ones joined. */
export function joinSpans(spans: Span[]): Span[] {
  const sorted = spans.filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0]);
  const out: Span[] = [];
  for (const [a, b] of sorted) {
    const last = out[out.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

/**
 * The rows of the two strips and the seam between them on a canvas `height`
 * device rows high, whole rows: the seam `seam` CSS px high in the middle,
 * deck B's strip taking the odd row.
 */
export function stripRows(height: number, seam: number, ratio: number): { a: Span; seam: Span; b: Span } {
  const s = Math.round(seam * ratio);
  const a = Math.max(0, Math.floor((height - s) / 2));
  return { a: [0, a], seam: [a, a + s], b: [a + s, height] };
}
