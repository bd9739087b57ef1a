// The console's three resizable sections (decks, timeline, library): their
// sizes as the layout rules give them for the room there is, the section
// frame with its header buttons, and the splitters between them, dragged or
// moved with the arrow keys. A phone shows one section at a time.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useMessages } from "../core/i18n";
import {
  HEADER_HEIGHT,
  PHONE,
  SPLITTER,
  defaultSizes,
  fitSizes,
  fullSection,
  halfSection,
  isFull,
  isHalf,
  isShut,
  loadStored,
  resizeSizes,
  storeSizes,
  toggleSection,
  type Sizes,
} from "./layout";
import { djMessages } from "./messages";

export function useMedia(query: string): boolean {
  const get = () => typeof window.matchMedia === "function" && window.matchMedia(query).matches;
  const [match, setMatch] = useState(get);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const list = window.matchMedia(query);
    const on = () => setMatch(list.matches);
    list.addEventListener?.("change", on);
    return () => list.removeEventListener?.("change", on);
  }, [query]);
  return match;
}

export interface SectionsApi {
  sizes: Sizes | null;
  container: (el: HTMLDivElement | null) => void;
  commit: (sizes: Sizes) => void;
  toggle: (index: number) => void;
  half: (index: number) => void;
  full: (index: number) => void;
  phoneTimelineShut: boolean;
  available: number;
  clearBefore: () => void;
  phone: boolean;
}

export function useSections(): SectionsApi {
  const phone = useMedia(PHONE);
  const [sizes, setSizes] = useState<Sizes | null>(null);
  const [available, setAvailable] = useState(0);
  const [phoneTimelineShut, setPhoneShut] = useState(false);
  const committed = useRef<Sizes | null>(null);
  const remembered = useRef<Sizes>([120, 400, 250]);
  const before = useRef<Sizes | null>(null);
  const current = useRef<Sizes | null>(null);
  const avail = useRef(0);
  const observer = useRef<ResizeObserver | null>(null);

  const remember = (s: Sizes) => {
    remembered.current = remembered.current.map((h, i) => (isShut(s[i]) ? h : s[i]));
  };
  const show = (s: Sizes) => {
    current.current = s;
    setSizes(s);
  };
  const commit = useCallback((s: Sizes) => {
    remember(s);
    committed.current = s;
    show(s);
    storeSizes(s);
  }, []);
  const measure = useCallback((height: number) => {
    const a = Math.max(0, height - 2 * SPLITTER);
    if (a === avail.current) return;
    avail.current = a;
    setAvailable(a);
    const base = committed.current ?? loadStored() ?? defaultSizes(a);
    const fitted = fitSizes(base, a);
    remember(fitted);
    show(fitted);
  }, []);
  const container = useCallback(
    (el: HTMLDivElement | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!el) return;
      measure(el.clientHeight);
      if (typeof ResizeObserver === "function") {
        observer.current = new ResizeObserver(() => measure(el.clientHeight));
        observer.current.observe(el);
      }
    },
    [measure],
  );
  const clearBefore = useCallback(() => {
    before.current = null;
  }, []);
  const toggle = useCallback(
    (index: number) => {
      if (phone) {
        setPhoneShut((v) => !v);
        return;
      }
      before.current = null;
      if (current.current) commit(toggleSection(current.current, index, avail.current, remembered.current));
    },
    [phone, commit],
  );
  const snapshot = (same: boolean, next: () => Sizes) => {
    const s = current.current;
    if (!s) return;
    if (same && before.current) {
      const back = fitSizes(before.current, avail.current);
      before.current = null;
      commit(back);
      return;
    }
    if (!before.current) before.current = s;
    commit(next());
  };
  const half = useCallback(
    (index: number) =>
      snapshot(!!current.current && isHalf(current.current, index, avail.current), () =>
        halfSection(current.current!, index, avail.current, remembered.current),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [commit],
  );
  const full = useCallback(
    (index: number) =>
      snapshot(!!current.current && isFull(current.current, index), () => fullSection(index, avail.current)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [commit],
  );
  useEffect(() => () => observer.current?.disconnect(), []);
  return { sizes, container, commit, toggle, half, full, phoneTimelineShut, available, clearBefore, phone };
}

export function Section({
  api,
  index,
  name,
  title,
  children,
}: {
  api: SectionsApi;
  index: number;
  name: string;
  title: string;
  children: ReactNode;
}) {
  const t = useMessages(djMessages).layout;
  const height = api.sizes?.[index];
  const shut = height !== undefined && isShut(height);
  const style = {
    "--dj-section-height": height === undefined ? "auto" : height + "px",
    "--dj-header": HEADER_HEIGHT + "px",
  } as React.CSSProperties;
  return (
    <section
      className={"dj-section dj-section--" + name}
      style={style}
      data-shut={shut || undefined}
      data-phone-shut={(index === 0 && api.phone && api.phoneTimelineShut) || undefined}
      aria-label={title}
    >
      <header className="dj-section__head" onClick={() => api.toggle(index)}>
        <span>{title}</span>
        <span className="dj-section__actions" onClick={(e) => e.stopPropagation()}>
          <button type="button" onClick={() => api.toggle(index)}>
            {shut ? t.open : t.minimize}
          </button>
          <button type="button" onClick={() => api.half(index)}>
            {t.half}
          </button>
          <button type="button" onClick={() => api.full(index)}>
            {t.full}
          </button>
        </span>
      </header>
      <div className="dj-section__body">{children}</div>
    </section>
  );
}

export function Splitter({ api, handle, label }: { api: SectionsApi; handle: number; label: string }) {
  const start = useRef<{ y: number; sizes: Sizes } | null>(null);
  return (
    <div
      className="dj-splitter"
      role="separator"
      aria-orientation="horizontal"
      aria-label={label}
      tabIndex={0}
      onPointerDown={(e) => {
        if (!api.sizes) return;
        api.clearBefore();
        start.current = { y: e.clientY, sizes: api.sizes };
        (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const s = start.current;
        if (s) api.commit(resizeSizes(s.sizes, handle, e.clientY - s.y));
      }}
      onPointerUp={() => (start.current = null)}
      onKeyDown={(e) => {
        if (!api.sizes || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
        e.preventDefault();
        api.clearBefore();
        api.commit(resizeSizes(api.sizes, handle, e.key === "ArrowUp" ? -24 : 24));
      }}
    />
  );
}
