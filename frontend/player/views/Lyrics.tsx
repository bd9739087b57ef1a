// The player's views: lyrics.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useMessages } from "../../core/i18n";
import type { Track } from "../context";
import { activeLyricsIndex, backgroundColour, lyricsDirection, textColourFor, type LyricsLine } from "../display";
import {
  createLyricsScrollReveal,
  LYRICS_SCROLL_DELAY_MS,
  lyricsAddress,
  useCurrentItem,
  usePlayback,
  usePlaybackActions,
} from "../hooks";
import { playerMessages } from "../messages";
import { request } from "../../core/api";

interface LyricsAnswer {
  lines: LyricsLine[];
  language?: string;
  isRtlLanguage?: boolean;
}

function useLyrics(item: Track | null): LyricsAnswer | null {
  const [answer, setAnswer] = useState<LyricsAnswer | null>(null);
  const id = item && item.type !== "ad" ? item.id : null;
  useEffect(() => {
    setAnswer(null);
    if (id === null || !item) return;
    let gone = false;
    request(lyricsAddress(item))
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
      .then((body: { lyrics?: LyricsAnswer; lines?: LyricsLine[]; language?: string; isRtlLanguage?: boolean }) => {
        if (gone) return;
        const l = body.lyrics ?? body;
        setAnswer(
          Array.isArray(l.lines) ? { lines: l.lines, language: l.language, isRtlLanguage: l.isRtlLanguage } : null,
        );
      })
      .catch((e) => {
        console.error("Error fetching lyrics:", e);
        if (!gone) setAnswer(null);
      });
    return () => {
      gone = true;
    };
    // The request follows the entry's id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  return answer;
}

/**
 * Keeps the active line in the middle of the box, 100 ms after it changes;
 * the user scrolling up shows the passed lines for 3 s (the returned flag)
 * and holds the following meanwhile.
 */
function useLyricsAutoScroll(box: React.RefObject<HTMLDivElement | null>, active: number, enabled: boolean): boolean {
  const [revealed, setRevealed] = useState(false);
  const reveal = useRef<ReturnType<typeof createLyricsScrollReveal> | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!enabled || !el) return;
    const r = createLyricsScrollReveal((fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    }, setRevealed);
    reveal.current = r;
    const onScroll = () => r.scrolled(el.scrollTop, performance.now());
    const onWheel = (e: WheelEvent) => e.deltaY < 0 && r.userUp();
    el.addEventListener("scroll", onScroll, { passive: true });
    el.addEventListener("wheel", onWheel, { passive: true });
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", onWheel);
      r.dispose();
      reveal.current = null;
      setRevealed(false);
    };
  }, [box, enabled]);
  useLayoutEffect(() => {
    if (!enabled || active < 0 || revealed) return;
    const timer = setTimeout(() => {
      const el = box.current?.querySelector<HTMLElement>(`[data-line="${active}"]`);
      if (!el) return;
      // A smooth scroll takes a while; until then the box's scrolling is ours.
      reveal.current?.following(performance.now() + 1000);
      el.scrollIntoView?.({ block: "center", behavior: "smooth" });
    }, LYRICS_SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [active, enabled, revealed, box]);
  return revealed;
}

export function Lyrics({ autoScroll = false }: { autoScroll?: boolean }) {
  const t = useMessages(playerMessages);
  const item = useCurrentItem();
  const position = usePlayback((c) => c.position);
  const { send } = usePlaybackActions();
  const lyrics = useLyrics(item);
  const box = useRef<HTMLDivElement>(null);
  const lines = lyrics?.lines ?? [];
  const active = activeLyricsIndex(lines, position * 1000);
  const bg = backgroundColour(item?.colors ?? item?.color);
  const fg = textColourFor(bg);
  const dir = lyricsDirection(lines, lyrics?.language, lyrics?.isRtlLanguage);
  const revealed = useLyricsAutoScroll(box, active, autoScroll);
  if (!lines.length)
    return (
      <div
        className="lyrics lyrics--empty grid h-full place-items-center rounded-xl p-8 text-center"
        style={{ background: bg, color: fg }}
      >
        <div>
          <p className="text-[22px] font-bold">{t.lyrics.noLyrics}</p>
          <p className="opacity-70">{t.lyrics.enjoy}</p>
        </div>
      </div>
    );
  return (
    <div
      ref={box}
      className="lyrics flex h-full flex-col gap-4 overflow-y-auto rounded-xl p-8 text-[26px] font-bold"
      dir={dir}
      style={{ background: bg, color: fg }}
    >
      {lines.map((l, i) => (
        <button
          key={i}
          type="button"
          data-line={i}
          className="lyrics-line text-start transition hover:!opacity-100"
          style={{
            opacity: i < active ? (revealed ? 0.6 : 0.42) : i === active ? 1 : 0.72,
            filter: i < active && revealed ? "blur(0.6px)" : undefined,
            transform: i === active ? "scale(1.035)" : undefined,
            transformOrigin: dir === "rtl" ? "right" : "left",
          }}
          onClick={() => send({ type: "SEEK", position: Number(l.startTimeMs) / 1000 })}
        >
          {l.words}
        </button>
      ))}
    </div>
  );
}

export function LyricsPage() {
  return (
    <div className="lyrics-page h-[calc(100vh-var(--player-bar-height)-4rem)] p-6">
      <Lyrics autoScroll />
    </div>
  );
}
