// The window frame drawn by the interface: drag strips, system buttons, the
// menu button and back and forward arrows. Left to right in both languages.
import { ChevronLeft, ChevronRight, Copy, Minus, MoreHorizontal, Square, X } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { player } from "../../core/playerActions";
import { currentWindow, DRAG_REGION_ATTRIBUTE, invoke } from "../../core/bridge";
import { useMessages } from "../../core/i18n";
import { currentHref, subscribeHistory } from "../../core/router";
import { chromeMessages, windowButtons } from "./chromeMessages";
import { counters, countersVersion, MAC, subscribeCounters } from "./counters";

export const DRAG_AREAS = [".navigation__header", '[class*="h-[64px]"].absolute', ".dj__top"];

export function useHistory(): number {
  return useSyncExternalStore(subscribeCounters, countersVersion);
}

export function usePath(): string {
  useHistory();
  return useSyncExternalStore(subscribeHistory, () => currentHref().split("?")[0]);
}

const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

export function markDragAreas(doc: Document = document): void {
  for (const el of doc.querySelectorAll(DRAG_AREAS.join(",")))
    if (!el.hasAttribute(DRAG_REGION_ATTRIBUTE)) el.setAttribute(DRAG_REGION_ATTRIBUTE, "");
  const nav = doc.querySelector(".navigation-rail .navigation");
  if (nav && !nav.querySelector(".window-chrome__grip")) {
    const grip = doc.createElement("div");
    grip.className = "window-chrome__grip";
    grip.setAttribute(DRAG_REGION_ATTRIBUTE, "");
    grip.setAttribute("aria-hidden", "true");
    nav.prepend(grip);
  }
}

export function useDragAreas(): void {
  const version = useHistory();
  useEffect(() => {
    markDragAreas();
    const t = setInterval(() => markDragAreas(), 1000);
    const onPop = () => requestAnimationFrame(() => markDragAreas());
    window.addEventListener("popstate", onPop);
    return () => {
      clearInterval(t);
      window.removeEventListener("popstate", onPop);
    };
  }, []);
  useEffect(() => {
    const f = requestAnimationFrame(() => markDragAreas());
    return () => cancelAnimationFrame(f);
  }, [version]);
}

export function Arrows() {
  const t = useMessages(chromeMessages);
  useHistory();
  const { at, furthest } = counters();
  return (
    <div className="window-chrome__arrows flex gap-2.5" dir="ltr">
      <button
        type="button"
        className="chrome-arrow"
        aria-label={t.back}
        title={t.back}
        disabled={at <= 0}
        onClick={() => history.back()}
      >
        <ChevronLeft size={16} aria-hidden />
      </button>
      <button
        type="button"
        className="chrome-arrow"
        aria-label={t.forward}
        title={t.forward}
        disabled={at >= furthest}
        onClick={() => history.forward()}
      >
        <ChevronRight size={16} aria-hidden />
      </button>
    </div>
  );
}

export function WindowsButtons() {
  const [maximised, setMaximised] = useState(false);
  useEffect(() => {
    const ask = () =>
      currentWindow
        .isMaximized()
        .then((m) => setMaximised(m === true))
        .catch(() => {});
    ask();
    let off: (() => void) | null = null;
    let gone = false;
    const ipc = window.__MORVINK_IPC__;
    ipc?.window
      .onResized(ask)
      .then((f) => (gone ? void f() : (off = () => void f())))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  const ignore = (p: Promise<unknown>) => p.catch(() => {});
  return (
    <div className="window-chrome__buttons flex h-full" dir="ltr">
      <button
        type="button"
        className="window-chrome__button"
        aria-label={windowButtons.minimize}
        title={windowButtons.minimize}
        onClick={() => void ignore(currentWindow.minimize())}
      >
        <Minus size={14} aria-hidden />
      </button>
      <button
        type="button"
        className="window-chrome__button"
        aria-label={maximised ? windowButtons.restore : windowButtons.maximize}
        title={maximised ? windowButtons.restore : windowButtons.maximize}
        onClick={() => void ignore(currentWindow.toggleMaximize())}
      >
        {maximised ? <Copy size={12} aria-hidden /> : <Square size={12} aria-hidden />}
      </button>
      <button
        type="button"
        className="window-chrome__button window-chrome__close"
        aria-label={windowButtons.close}
        title={windowButtons.close}
        onClick={() => void ignore(currentWindow.close())}
      >
        <X size={15} aria-hidden />
      </button>
    </div>
  );
}

export function MenuButton() {
  const t = useMessages(chromeMessages);
  return (
    <button
      type="button"
      className="window-chrome__menu"
      aria-label={t.menu}
      title={t.menu}
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        invoke("menu_popup", { x: r.left, y: r.bottom + 4 }).catch(() => {});
      }}
    >
      <MoreHorizontal size={16} aria-hidden />
    </button>
  );
}

export function DjStudioHeaderCta({ short }: { short?: boolean }) {
  const t = useMessages(chromeMessages);
  return (
    <button
      type="button"
      className="dj-cta"
      title={t.djTitle}
      aria-label={t.dj}
      onClick={() => {
        const song = player().snapshot().current;
        if (song && !song.isAd) {
          try {
            sessionStorage.setItem("morvink:dj-seed", JSON.stringify(song));
          } catch {
            // the DJ page opens without a seed
          }
        }
        location.assign("/dj");
      }}
    >
      {short ? t.djShort : t.dj}
    </button>
  );
}

export function WindowChrome({ mac = MAC }: { mac?: boolean }) {
  const path = usePath();
  useDragAreas();
  useEffect(() => {
    document.documentElement.dataset.chrome = mac ? "mac" : "windows";
  }, [mac]);
  return createPortal(
    <>
      <div className="window-chrome" {...drag} dir="ltr">
        {!mac && <WindowsButtons />}
      </div>
      <div className="window-chrome__lead" {...drag} dir="ltr">
        {!mac && <MenuButton />}
        <Arrows />
        {path !== "/dj" && path !== "/auth" && <DjStudioHeaderCta short />}
      </div>
    </>,
    document.body,
  );
}
