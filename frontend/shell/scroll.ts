// Scroll restoration of the page region: back and forward return to where
// the user was, even when the list arrives a little after the navigation.
import { useEffect, useRef, type RefObject } from "react";
import { subscribeHistory } from "../core/router";

export const RESTORE_DEADLINE_MS = 1000;

export function navigationKey(loc: { pathname: string; search: string; hash: string } = location): string {
  return (
    loc.pathname + (loc.search && loc.search !== "?" ? loc.search : "") + (loc.hash && loc.hash !== "#" ? loc.hash : "")
  );
}

export function useScrollRestoration(region: RefObject<HTMLElement | null>): void {
  const offsets = useRef(new Map<string, number>());
  useEffect(() => {
    const el = region.current;
    if (!el) return;
    let key = navigationKey();
    let restoring = false;
    let frame = 0;
    let popped = false;
    const cancel = () => {
      if (!restoring) return;
      restoring = false;
      cancelAnimationFrame(frame);
      offsets.current.set(key, el.scrollTop);
    };
    const onScroll = () => {
      if (!restoring) offsets.current.set(key, el.scrollTop);
    };
    const restore = () => {
      key = navigationKey();
      const fragment = !popped && location.hash.length > 1 ? decodeURIComponent(location.hash.slice(1)) : "";
      const target = popped ? (offsets.current.get(key) ?? 0) : 0;
      popped = false;
      const started = performance.now();
      restoring = true;
      const step = () => {
        if (!restoring) return;
        const max = el.scrollHeight - el.clientHeight;
        let want = target;
        let ready = max >= target;
        if (fragment) {
          const anchor = document.getElementById(fragment);
          ready = !!anchor;
          if (anchor) {
            const pad = parseFloat(getComputedStyle(el).scrollPaddingTop) || 0;
            want = anchor.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop - pad;
          }
        }
        el.scrollTop = Math.max(0, Math.min(want, max));
        if (ready || performance.now() - started >= RESTORE_DEADLINE_MS) {
          restoring = false;
          return;
        }
        frame = requestAnimationFrame(step);
      };
      step();
    };
    const onPop = () => (popped = true);
    window.addEventListener("popstate", onPop, true);
    const off = subscribeHistory(restore);
    el.addEventListener("scroll", onScroll, { passive: true });
    for (const name of ["wheel", "touchstart", "pointerdown", "keydown"])
      el.addEventListener(name, cancel, { passive: true });
    return () => {
      off();
      window.removeEventListener("popstate", onPop, true);
      el.removeEventListener("scroll", onScroll);
      for (const name of ["wheel", "touchstart", "pointerdown", "keydown"]) el.removeEventListener(name, cancel);
      cancelAnimationFrame(frame);
    };
  }, [region]);
}
