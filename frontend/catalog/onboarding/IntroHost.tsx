// The feature introduction host: fetches the service's introductions once a
// session, watches their anchors every second and shows one callout at a
// time beside its control.
import { X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { catalogTable } from "../../core/texts";
import { buildAuthHeaders, request } from "../../core/api";
import { useAuth } from "../../core/session/AuthProvider";
import { isMenuOpen } from "../lists/menus";
import { player } from "../../core/playerActions";
import {
  calloutDirection,
  computeCalloutLayout,
  INTRO_SESSION_KEY,
  IntroQueue,
  TICK_MS,
  type CalloutLayout,
  type FeatureIntro,
  type IntroReport,
} from "./intros";

function report(id: string, event: IntroReport): void {
  void request("/api/feature-intros/" + encodeURIComponent(id), {
    method: "POST",
    headers: { "content-type": "application/json", ...buildAuthHeaders() },
    body: JSON.stringify({ event }),
  }).catch(() => {});
}

/** The first element of the anchor with a size, at least partly on screen and not hidden. */
export function findAnchor(name: string): HTMLElement | null {
  for (const el of document.querySelectorAll<HTMLElement>(`[data-intro-anchor="${CSS.escape(name)}"]`)) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    if (r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) continue;
    if (getComputedStyle(el).visibility === "hidden") continue;
    return el;
  }
  return null;
}

function pageBusy(): boolean {
  return document.hidden || document.documentElement.hasAttribute("data-dnd-active") || isMenuOpen();
}

export function FeatureIntroHost() {
  const auth = useAuth();
  const [shown, setShown] = useState<{ intro: FeatureIntro; el: HTMLElement } | null>(null);
  const queue = useRef<IntroQueue | null>(null);
  const doneThisLoad = useRef(false);
  const playback = useRef<{ started: number | null; nearEnd: number | null }>({ started: null, nearEnd: null });

  useEffect(() => {
    if (!auth.isAuthenticated) {
      queue.current = null;
      setShown(null);
      return;
    }
    if (doneThisLoad.current || sessionStorage.getItem(INTRO_SESSION_KEY)) return;
    let live = true;
    void request("/api/feature-intros", { headers: buildAuthHeaders() })
      .then((r) => (r.ok ? r.json() : null))
      .then((a: { intros?: FeatureIntro[] } | null) => {
        if (live && a?.intros?.length) queue.current = new IntroQueue(a.intros, report);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [auth.isAuthenticated]);

  useEffect(() => {
    const timer = setInterval(() => {
      const q = queue.current;
      if (!q || q.ended || q.shown) return;
      const now = Date.now();
      const snap = player().snapshot();
      if (snap.current && !snap.current.isAd && playback.current.started === null) playback.current.started = now;
      const visible = new Set(q.waiting.map((i) => i.anchor).filter((n) => findAnchor(n)));
      const held = auth.onboardingCompleted === false || !!snap.current?.isAd || pageBusy();
      const intro = q.tick({
        now,
        visible,
        held,
        playbackStartedAt: playback.current.started,
        nearEndAt: playback.current.nearEnd,
      });
      if (intro) {
        const el = findAnchor(intro.anchor);
        if (!el) return;
        sessionStorage.setItem(INTRO_SESSION_KEY, String(now));
        doneThisLoad.current = true;
        setShown({ intro, el });
      }
    }, TICK_MS);
    const onClick = (e: MouseEvent) => {
      const anchor = (e.target as Element | null)?.closest?.("[data-intro-anchor]")?.getAttribute("data-intro-anchor");
      const q = queue.current;
      if (!anchor || !q) return;
      const wasShown = q.shown?.anchor === anchor;
      q.click(anchor);
      if (wasShown) setShown(null);
    };
    document.addEventListener("click", onClick, true);
    return () => {
      clearInterval(timer);
      document.removeEventListener("click", onClick, true);
    };
  }, [auth.onboardingCompleted]);

  if (!shown) return null;
  return (
    <FeatureCallout
      anchor={shown.el}
      placement={shown.intro.placement ?? "top"}
      align={shown.intro.align ?? "center"}
      title={shown.intro.title}
      body={shown.intro.body}
      onClose={() => {
        queue.current?.dismiss();
        setShown(null);
      }}
      onAnchorLost={() => {
        queue.current?.end();
        setShown(null);
      }}
    />
  );
}

export function FeatureCallout(props: {
  anchor: HTMLElement;
  placement: FeatureIntro["placement"] & string;
  align: NonNullable<FeatureIntro["align"]>;
  title: string;
  body?: string;
  onClose: (reason: "escape" | "outside" | "close-button") => void;
  onAnchorLost: () => void;
}) {
  const { anchor, placement, align, title, body, onClose, onAnchorLost } = props;
  const box = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<CalloutLayout | null>(null);
  const locale = useLocale();
  const common = useMessages(catalogTable).COMMON;
  const text = calloutDirection(title, body);

  useLayoutEffect(() => {
    let frame = 0;
    const run = () => {
      if (!anchor.isConnected || !anchor.getBoundingClientRect().width) return onAnchorLost();
      const el = box.current;
      if (el) {
        const next = computeCalloutLayout(
          anchor.getBoundingClientRect(),
          { width: el.offsetWidth, height: el.offsetHeight },
          placement,
          align,
          { width: innerWidth, height: innerHeight },
          locale === "fa",
        );
        setLayout((prev) =>
          prev &&
          prev.placement === next.placement &&
          Math.abs(prev.left - next.left) < 0.5 &&
          Math.abs(prev.top - next.top) < 0.5
            ? prev
            : next,
        );
      }
      frame = requestAnimationFrame(run);
    };
    run();
    return () => cancelAnimationFrame(frame);
  }, [anchor, placement, align, locale, onAnchorLost]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose("escape");
    const press = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!box.current?.contains(t) && !anchor.contains(t)) onClose("outside");
    };
    document.addEventListener("keydown", key);
    document.addEventListener("pointerdown", press, true);
    return () => {
      document.removeEventListener("keydown", key);
      document.removeEventListener("pointerdown", press, true);
    };
  }, [anchor, onClose]);

  return (
    <div
      ref={box}
      role="dialog"
      aria-modal="false"
      aria-label={title}
      dir={text.dir}
      lang={text.lang}
      data-placement={layout?.placement}
      className="feature-callout fixed z-[90] w-72 rounded-xl bg-brand p-4 text-sm text-white shadow-xl"
      style={{ left: layout?.left ?? -9999, top: layout?.top ?? -9999 }}
    >
      <button
        type="button"
        aria-label={common.CLOSE}
        onClick={() => onClose("close-button")}
        className="absolute end-2 top-2 rounded-full p-1 hover:bg-white/20"
      >
        <X size={14} aria-hidden />
      </button>
      <p className="pe-6 font-semibold">{title}</p>
      {body && <p className="mt-1 text-white/85">{body}</p>}
    </div>
  );
}
