// The conversational music search block of the section pages.
import { Sparkles } from "lucide-react";
import { useRef, useState } from "react";
import { useLocale, useMessages } from "../../app/i18n";
import { defineMessages } from "../../app/locale";
import { useAuth } from "../auth/AuthProvider";
import { buildAuthHeaders } from "../api";
import { TrackList } from "../ui/TrackList";
import type { Rec } from "./rules";

export const aiMessages = defineMessages({
  en: {
    ask: "Describe the music you want",
    send: "Search",
    thinking: "Thinking…",
    preparing: "Preparing your mix…",
    limit: "You have reached your daily Morvink AI limit. Please try again tomorrow.",
    unavailable: "Search unavailable",
    fallbackTitle: "Morvink AI",
  },
  fa: {
    ask: "موسیقی‌ای که می‌خواهی را توصیف کن",
    send: "جستجو",
    thinking: "در حال فکر کردن…",
    preparing: "در حال آماده کردن میکس…",
    limit: "به سقف روزانه هوش مصنوعی Morvink رسیدی. لطفاً فردا دوباره امتحان کن.",
    unavailable: "جستجو در دسترس نیست",
    fallbackTitle: "Morvink AI",
  },
});

export const AI_PROMPT_MAX = 1500;

/** The list title of an answer: its title, else the prompt's first 80 characters, else the fallback. */
export function aiListTitle(answer: Rec, prompt: string, fallback: string): string {
  const title = typeof answer.title === "string" ? answer.title.trim() : "";
  return title || prompt.trim().slice(0, 80) || fallback;
}

export function AiSearch({ title }: { title: string }) {
  const auth = useAuth();
  const t = useMessages(aiMessages);
  const locale = useLocale();
  const [prompt, setPrompt] = useState("");
  const [state, setState] = useState<{ busy: boolean; slow?: boolean; error?: string; answer?: Rec }>({ busy: false });
  const abort = useRef<AbortController | null>(null);
  if (!auth.isAuthenticated) return null;
  const ask = async () => {
    abort.current?.abort();
    const a = (abort.current = new AbortController());
    setState({ busy: true });
    const slow = setTimeout(() => setState((s) => (s.busy ? { ...s, slow: true } : s)), 5000);
    try {
      const r = await fetch("/api/morvink/ai/search", {
        method: "POST",
        signal: a.signal,
        headers: { "content-type": "application/json", ...buildAuthHeaders() },
        body: JSON.stringify({
          locale,
          timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
          prompt: prompt.slice(0, AI_PROMPT_MAX),
        }),
      });
      const body = (await r.json().catch(() => ({}))) as Rec;
      if (r.status === 429 && body.code === "AI_DAILY_LIMIT_REACHED") setState({ busy: false, error: t.limit });
      else if (!r.ok) setState({ busy: false, error: typeof body.error === "string" ? body.error : t.unavailable });
      else setState({ busy: false, answer: body });
    } catch (e) {
      if (!a.signal.aborted) setState({ busy: false, error: t.unavailable });
    } finally {
      clearTimeout(slow);
    }
  };
  const items = Array.isArray(state.answer?.items) ? (state.answer!.items as Rec[]) : [];
  return (
    <section className="ai-search flex flex-col gap-3 rounded-2xl bg-raised p-4" data-section-block="morvink-ai">
      <h2 className="flex items-center gap-2 text-xl font-bold">
        <Sparkles size={18} className="text-brand" aria-hidden />
        {title}
      </h2>
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (prompt.trim()) void ask();
        }}
      >
        <input value={prompt} maxLength={AI_PROMPT_MAX} onChange={(e) => setPrompt(e.target.value)} placeholder={t.ask} className="flex-1 rounded-full bg-base px-4 py-2 text-sm outline-none" />
        <button type="submit" className="rounded-full bg-brand px-4 py-2 text-sm text-white">
          {t.send}
        </button>
      </form>
      {state.busy && <p className="text-sm text-fg-3">{state.slow ? t.preparing : t.thinking}</p>}
      {state.error && <p className="text-sm text-red-400">{state.error}</p>}
      {items.length > 0 && (
        <>
          <h3 className="font-semibold">{aiListTitle(state.answer!, prompt, t.fallbackTitle)}</h3>
          <TrackList listId={"morvink-ai-result:" + items.map((i) => String(i.id)).join(",")} name={aiListTitle(state.answer!, prompt, t.fallbackTitle)} tracks={items} />
        </>
      )}
    </section>
  );
}
