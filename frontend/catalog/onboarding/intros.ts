// Feature introductions: when a pending introduction may be shown, what a
// click on an anchor reports, and where the callout sits beside its anchor
// (mirrored on right-to-left pages).

export const TICK_MS = 1000;
export const ANCHOR_SETTLE_MS = 1200;
export const NEAR_END_REMAINING = 1;
export const INTRO_SESSION_KEY = "morvink:feature-intro-shown";

export type Placement = "top" | "bottom" | "left" | "right";
export type Align = "start" | "center" | "end";

export interface FeatureIntro {
  id: string;
  anchor: string;
  trigger?: string;
  delaySeconds?: number;
  placement?: Placement;
  align?: Align;
  title: string;
  body?: string;
}

export type IntroReport = "shown" | "engaged" | "dismissed" | "already-used";

export interface TickInput {
  now: number;
  /** Anchor names whose element is on screen now. */
  visible: ReadonlySet<string>;
  /** Onboarding not completed, an advertisement, a hidden page, a drag or an open menu. */
  held: boolean;
  playbackStartedAt: number | null;
  nearEndAt: number | null;
}

/**
 * The pending introductions of one page load. `tick` runs every second and
 * returns the introduction to show, if any; the host reports and shows it.
 */
export class IntroQueue {
  private pending: FeatureIntro[];
  private visibleSince = new Map<string, number>();
  private eligible = new Set<string>();
  shown: FeatureIntro | null = null;
  ended = false;

  constructor(
    intros: readonly FeatureIntro[],
    private report: (id: string, event: IntroReport) => void,
  ) {
    this.pending = [...intros];
  }

  get waiting(): readonly FeatureIntro[] {
    return this.pending;
  }

  tick({ now, visible, held, playbackStartedAt, nearEndAt }: TickInput): FeatureIntro | null {
    for (const name of new Set(this.pending.map((i) => i.anchor))) {
      if (!visible.has(name)) this.visibleSince.delete(name);
      else if (!this.visibleSince.has(name)) this.visibleSince.set(name, now);
    }
    if (this.ended || this.shown || held) return null;
    for (const intro of this.pending) {
      const since =
        intro.trigger === "playback-started"
          ? playbackStartedAt
          : intro.trigger === "queue-near-end"
            ? nearEndAt
            : (this.visibleSince.get(intro.anchor) ?? null);
      if (since !== null && now - since >= (intro.delaySeconds ?? 0) * 1000) this.eligible.add(intro.id);
    }
    for (const intro of this.pending) {
      const since = this.visibleSince.get(intro.anchor);
      if (this.eligible.has(intro.id) && since !== undefined && now - since >= ANCHOR_SETTLE_MS) {
        this.shown = intro;
        this.pending = this.pending.filter((i) => i !== intro);
        this.report(intro.id, "shown");
        return intro;
      }
    }
    return null;
  }

  /** A click inside the element of this anchor. */
  click(anchor: string): void {
    if (this.ended) return;
    if (this.shown?.anchor === anchor) {
      this.report(this.shown.id, "engaged");
      this.end();
      return;
    }
    for (const intro of this.pending.filter((i) => i.anchor === anchor)) this.report(intro.id, "already-used");
    this.pending = this.pending.filter((i) => i.anchor !== anchor);
  }

  dismiss(): void {
    if (this.shown) this.report(this.shown.id, "dismissed");
    this.end();
  }

  end(): void {
    this.ended = true;
    this.shown = null;
    this.pending = [];
  }
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface CalloutLayout {
  placement: Placement;
  left: number;
  top: number;
  arrowOffset: number;
}

const GAP = 12;
const GUTTER = 16;
const ARROW_INSET = 24;
const OPPOSITE: Record<Placement, Placement> = { top: "bottom", bottom: "top", left: "right", right: "left" };

function room(side: Placement, a: Rect, vw: number, vh: number): number {
  if (side === "top") return a.top - GUTTER;
  if (side === "bottom") return vh - (a.top + a.height) - GUTTER;
  if (side === "left") return a.left - GUTTER;
  return vw - (a.left + a.width) - GUTTER;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, hi < lo ? lo : v));

function layoutLtr(
  a: Rect,
  size: { width: number; height: number },
  want: Placement,
  align: Align,
  vw: number,
  vh: number,
): CalloutLayout {
  const extent = (p: Placement) => (p === "top" || p === "bottom" ? size.height : size.width) + GAP;
  let placement: Placement;
  if (room(want, a, vw, vh) >= extent(want)) placement = want;
  else if (room(OPPOSITE[want], a, vw, vh) >= extent(OPPOSITE[want])) placement = OPPOSITE[want];
  else if (want === "left" || want === "right")
    placement = room("top", a, vw, vh) >= room("bottom", a, vw, vh) ? "top" : "bottom";
  else placement = room(want, a, vw, vh) >= room(OPPOSITE[want], a, vw, vh) ? want : OPPOSITE[want];

  const vertical = placement === "top" || placement === "bottom";
  const along = vertical ? size.width : size.height;
  const anchorCentre = vertical ? a.left + a.width / 2 : a.top + a.height / 2;
  const limit = vertical ? vw : vh;
  let start =
    align === "start"
      ? anchorCentre - ARROW_INSET
      : align === "end"
        ? anchorCentre - along + ARROW_INSET
        : anchorCentre - along / 2;
  start = clamp(start, GUTTER, limit - GUTTER - along);
  const inset = Math.min(ARROW_INSET, along / 2);
  const arrowOffset = clamp(anchorCentre - start, inset, along - inset);

  let across: number;
  if (placement === "top") across = a.top - GAP - size.height;
  else if (placement === "bottom") across = a.top + a.height + GAP;
  else if (placement === "left") across = a.left - GAP - size.width;
  else across = a.left + a.width + GAP;
  across = vertical
    ? clamp(across, GUTTER, vh - GUTTER - size.height)
    : clamp(across, GUTTER, vw - GUTTER - size.width);

  return vertical
    ? { placement, left: start, top: across, arrowOffset }
    : { placement, left: across, top: start, arrowOffset };
}

/**
 * The callout's side, position and arrow offset beside the anchor. A
 * right-to-left page lays out the mirrored anchor and mirrors the result, so
 * a "left" request opens on the right there.
 */
export function computeCalloutLayout(
  anchor: Rect,
  size: { width: number; height: number },
  placement: Placement,
  align: Align,
  viewport: { width: number; height: number },
  rtl = false,
): CalloutLayout {
  if (!rtl) return layoutLtr(anchor, size, placement, align, viewport.width, viewport.height);
  const mirrored = { ...anchor, left: viewport.width - anchor.left - anchor.width };
  const swap = (p: Placement): Placement => (p === "left" ? "right" : p === "right" ? "left" : p);
  const r = layoutLtr(mirrored, size, placement, align, viewport.width, viewport.height);
  const vertical = r.placement === "top" || r.placement === "bottom";
  return {
    placement: swap(r.placement),
    left: viewport.width - r.left - size.width,
    top: r.top,
    arrowOffset: vertical ? size.width - r.arrowOffset : r.arrowOffset,
  };
}

const RTL_TEXT = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/;

export function calloutDirection(title: string, body?: string): { dir: "rtl" | "ltr"; lang: "fa" | "en" } {
  return RTL_TEXT.test(title + (body ?? "")) ? { dir: "rtl", lang: "fa" } : { dir: "ltr", lang: "en" };
}
