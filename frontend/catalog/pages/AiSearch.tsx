// The conversational music search block of the section pages: example
// requests, the user's recent AI searches (which reopen their stored result),
// asking, refreshing with different results and saving the result as a
// private playlist.
import { Plus, RefreshCw, Sparkles } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { useLocale, useMessages } from "../../core/i18n";
import { defineMessages, toPersianDigits, type Locale } from "../../core/locale";
import { useAuth } from "../../core/session/AuthProvider";
import { buildAuthHeaders, readJson, request } from "../../core/api";
import { playlistMessages } from "../library/messages";
import { addResultToast } from "../library/rules";
import { addTracksToUserPlaylist, createOrUpdatePlaylist } from "../library/service";
import { TrackList } from "../ui/TrackList";
import type { Rec } from "./rules";

const fa = (n: number) => toPersianDigits(n);
const FA_KINDS: Record<string, string> = { track: "آهنگ", podcast: "پادکست", dj_mix: "دی‌جی میکس" };
const EN_KINDS: Record<string, string> = { track: "tracks", podcast: "podcasts", dj_mix: "DJ mixes" };

export const aiMessages = defineMessages({
  en: {
    ask: "Describe the music you want",
    send: "Search",
    thinking: "Thinking…",
    preparing: "Preparing your mix…",
    limit: "You have reached your daily Morvink AI limit. Please try again tomorrow.",
    unavailable: "Search unavailable",
    fallbackTitle: "Morvink AI",
    recent: "Recent searches",
    historyFailed: "Recent searches are temporarily unavailable.",
    refresh: "Refresh with different results",
    noNew: "No new tracks matched these conditions. Change your request to find more results.",
    incomplete: (n: number, requested: number, kind: string) =>
      `Found ${n} of ${requested} requested ${EN_KINDS[kind] ?? EN_KINDS.track}; the result is incomplete.`,
    notSaved: "This search could not be saved to your history.",
    saveAsPlaylist: "Save as playlist",
    notAllAdded: (n: number) => `${n} tracks were not added. Press + again to complete this playlist.`,
    saveFailed: "Saving did not finish. Press + to retry.",
  },
  fa: {
    ask: "موسیقی‌ای که می‌خواهی را توصیف کن",
    send: "جستجو",
    thinking: "در حال فکر کردن…",
    preparing: "در حال آماده کردن میکس…",
    limit: "به سقف روزانه هوش مصنوعی Morvink رسیدی. لطفاً فردا دوباره امتحان کن.",
    unavailable: "جستجو در دسترس نیست",
    fallbackTitle: "Morvink AI",
    recent: "جستجوهای اخیر",
    historyFailed: "جستجوهای اخیر موقتاً در دسترس نیست.",
    refresh: "نتایج دیگری پیدا کن",
    noNew: "آهنگ تازه‌ای با این شرایط پیدا نشد. درخواستت را تغییر بده تا نتایج بیشتری پیدا شود.",
    incomplete: (n: number, requested: number, kind: string) =>
      `${fa(n)} از ${fa(requested)} ${FA_KINDS[kind] ?? FA_KINDS.track} درخواستی پیدا شد؛ نتیجه کامل نیست.`,
    notSaved: "این جستجو در تاریخچه‌ات ذخیره نشد.",
    saveAsPlaylist: "ذخیره به‌عنوان پلی‌لیست",
    notAllAdded: (n: number) => `${fa(n)} آهنگ اضافه نشد. برای کامل کردن این پلی‌لیست دوباره + را بزن.`,
    saveFailed: "ذخیره کامل نشد. برای تلاش دوباره + را بزن.",
  },
});

export const AI_PROMPT_MAX = 1500;
export const AI_HISTORY_URL = "/api/morvink/ai/history";
export const AI_SEARCH_URL = "/api/morvink/ai/search";

/** The example requests, each in both languages. */
export const AI_EXAMPLES: readonly { en: string; fa: string }[] = [
  { en: "Calm piano for a rainy evening", fa: "پیانوی آرام برای یک عصر بارانی" },
  { en: "Upbeat songs for a morning run", fa: "آهنگ‌های پرانرژی برای دویدن صبحگاهی" },
  { en: "Persian pop from the nineties", fa: "پاپ فارسی دهه هفتاد" },
  { en: "Instrumental music to focus on work", fa: "موسیقی بی‌کلام برای تمرکز روی کار" },
  { en: "Warm acoustic songs for a long drive", fa: "آهنگ‌های آکوستیک گرم برای یک سفر طولانی" },
  { en: "Dance tracks around 124 BPM", fa: "ترک‌های رقص با تمپوی حدود ۱۲۴" },
  { en: "Traditional setar and tar pieces", fa: "قطعه‌های سنتی سه‌تار و تار" },
  { en: "Sad songs for a quiet night", fa: "آهنگ‌های غمگین برای یک شب آرام" },
  { en: "Jazz for a slow Sunday breakfast", fa: "جاز برای صبحانه آرام جمعه" },
  { en: "Songs to sing along with friends", fa: "آهنگ‌هایی برای هم‌خوانی با دوستان" },
  { en: "Electronic music without vocals for coding", fa: "موسیقی الکترونیک بی‌کلام برای برنامه‌نویسی" },
  { en: "Happy songs for a birthday party", fa: "آهنگ‌های شاد برای جشن تولد" },
];

/** Four examples drawn at random (Fisher–Yates over a copy). */
export function drawExamples(random: () => number = Math.random, count = 4): { en: string; fa: string }[] {
  const all = AI_EXAMPLES.slice();
  for (let i = all.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [all[i], all[j]] = [all[j], all[i]];
  }
  return all.slice(0, count);
}

/** The list title of an answer: its title, else the prompt's first 80 characters, else the fallback. */
export function aiListTitle(answer: Rec, prompt: string, fallback: string): string {
  const title = typeof answer.title === "string" ? answer.title.trim() : "";
  return title || prompt.trim().slice(0, 80) || fallback;
}

export interface AiHistoryEntry {
  id: string;
  title: string;
  prompt: string;
  result: Rec;
}

/** The usable entries of a history answer: each needs an id and a stored result. */
export function aiHistoryEntries(body: unknown): AiHistoryEntry[] {
  const entries = (body as Rec | null)?.entries;
  if (!Array.isArray(entries)) return [];
  return entries.flatMap((e: Rec) => {
    if (!e || (typeof e.id !== "string" && typeof e.id !== "number") || !e.result || typeof e.result !== "object")
      return [];
    const prompt = typeof e.prompt === "string" ? e.prompt : "";
    const title = typeof e.title === "string" && e.title.trim() ? e.title.trim() : prompt.trim().slice(0, 80);
    return [{ id: String(e.id), title, prompt, result: e.result as Rec }];
  });
}

const answerItems = (answer: Rec | null | undefined) => (Array.isArray(answer?.items) ? (answer!.items as Rec[]) : []);

/** The notes under an answer: the incomplete count and the unsaved history. */
export function aiAnswerNotes(answer: Rec, t: (typeof aiMessages)["en"]): string[] {
  const notes: string[] = [];
  const requested = Number(answer.requested);
  if (answer.complete === false && Number.isFinite(requested) && requested > 0)
    notes.push(t.incomplete(answerItems(answer).length, requested, String(answer.mediaType ?? "track")));
  if (answer.historySaved === false) notes.push(t.notSaved);
  return notes;
}

/** The continuation the player asks with: only for a song answer that carries a refresh token. */
export function aiContinuationOf(answer: Rec, prompt: string): { prompt: string; refreshToken: string } | undefined {
  const media = answer.mediaType ?? "track";
  if (typeof answer.refreshToken !== "string" || !answer.refreshToken || media !== "track") return undefined;
  return { prompt, refreshToken: answer.refreshToken };
}

/** Whether every item of the answer is a song (only then can it become a playlist). */
export function allTracks(answer: Rec): boolean {
  const items = answerItems(answer);
  const media = typeof answer.mediaType === "string" ? answer.mediaType : "track";
  return items.length > 0 && items.every((i) => (i.type ?? i.kind ?? media) === "track");
}

type History = { entries: AiHistoryEntry[]; failed: boolean };

function useAiHistory(userId: string | null): [History, () => void] {
  const [history, setHistory] = useState<History>({ entries: [], failed: false });
  const generation = useRef(0);
  const load = useCallback(() => {
    if (!userId) return;
    const mine = ++generation.current;
    void request(AI_HISTORY_URL, { cache: "no-store", headers: buildAuthHeaders() })
      .then(async (r) => {
        if (!r.ok) throw new Error(`history ${r.status}`);
        return aiHistoryEntries(await readJson(r));
      })
      .then(
        (entries) => mine === generation.current && setHistory({ entries, failed: false }),
        () => mine === generation.current && setHistory({ entries: [], failed: true }),
      );
  }, [userId]);
  useEffect(load, [load]);
  return [history, load];
}

type Asked = { busy: boolean; slow?: boolean; error?: string; note?: string; answer?: Rec; prompt: string };

export function AiSearch({ title }: { title: string }) {
  const auth = useAuth();
  const t = useMessages(aiMessages);
  const pt = useMessages(playlistMessages);
  const locale = useLocale();
  const userId = auth.isAuthenticated && auth.userData?.id !== undefined ? String(auth.userData.id) : null;
  const [prompt, setPrompt] = useState("");
  const [state, setState] = useState<Asked>({ busy: false, prompt: "" });
  const [history, reloadHistory] = useAiHistory(userId);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- new examples are drawn for each language and user
  const examples = useMemo(() => drawExamples(), [locale, userId]);
  const abort = useRef<AbortController | null>(null);
  const saved = useRef<{ answer: Rec; playlistId: string | null } | null>(null);
  useEffect(() => () => abort.current?.abort(), []);
  const continuation = useMemo(
    () => (state.answer ? aiContinuationOf(state.answer, state.prompt) : undefined),
    [state.answer, state.prompt],
  );
  if (!userId) return null;

  const ask = async (text: string, refreshToken?: string) => {
    abort.current?.abort();
    const a = (abort.current = new AbortController());
    setState((s) => ({
      ...s,
      busy: true,
      slow: false,
      error: undefined,
      note: undefined,
      ...(refreshToken ? {} : { answer: undefined, prompt: text }),
    }));
    const slow = setTimeout(() => setState((s) => (s.busy ? { ...s, slow: true } : s)), 5000);
    try {
      const r = await request(AI_SEARCH_URL, {
        method: "POST",
        signal: a.signal,
        headers: { "content-type": "application/json", ...buildAuthHeaders() },
        body: JSON.stringify({
          locale: locale as Locale,
          timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
          prompt: text.slice(0, AI_PROMPT_MAX),
          ...(refreshToken ? { refreshToken } : {}),
        }),
      });
      const body = (await readJson<Rec>(r)) ?? {};
      if (a.signal.aborted) return;
      if (r.status === 429 && body.code === "AI_DAILY_LIMIT_REACHED")
        return setState({ busy: false, prompt: text, error: t.limit });
      if (!r.ok)
        return setState((s) => ({
          ...s,
          busy: false,
          error: typeof body.error === "string" ? body.error : t.unavailable,
        }));
      if (refreshToken && !answerItems(body).length) return setState((s) => ({ ...s, busy: false, note: t.noNew }));
      setState({ busy: false, prompt: text, answer: body });
      if (body.historySaved !== false) reloadHistory();
    } catch {
      if (!a.signal.aborted) setState((s) => ({ ...s, busy: false, error: t.unavailable }));
    } finally {
      clearTimeout(slow);
    }
  };

  const answer = state.answer;
  const items = answerItems(answer);
  const listTitle = answer ? aiListTitle(answer, state.prompt, t.fallbackTitle) : "";

  const saveAsPlaylist = async () => {
    if (!answer) return;
    const mine = saved.current?.answer === answer ? saved.current : (saved.current = { answer, playlistId: null });
    try {
      mine.playlistId ??= await createOrUpdatePlaylist({
        title: listTitle,
        description: typeof answer.message === "string" ? answer.message.slice(0, 300) : "",
        image: null,
        userId,
        maxTracks: null,
        isPublic: false,
      });
      const result = await addTracksToUserPlaylist(
        items.map((i) => String(i.id)),
        mine.playlistId,
      );
      if (result.failed > 0) return setState((s) => ({ ...s, note: t.notAllAdded(result.failed) }));
      setState((s) => ({ ...s, note: undefined }));
      const shown = addResultToast(result, listTitle, pt);
      (shown.ok ? toast.success : toast.error)(shown.text);
    } catch (e) {
      console.error("[AiSearch] save", e);
      setState((s) => ({ ...s, note: t.saveFailed }));
    }
  };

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
          if (prompt.trim()) void ask(prompt);
        }}
      >
        <input
          value={prompt}
          maxLength={AI_PROMPT_MAX}
          onChange={(e) => setPrompt(e.target.value)}
          placeholder={t.ask}
          className="flex-1 rounded-full bg-base px-4 py-2 text-sm outline-none"
        />
        <button type="submit" className="rounded-full bg-brand px-4 py-2 text-sm text-white">
          {t.send}
        </button>
      </form>
      <div className="flex flex-wrap gap-2" data-ai-examples>
        {examples.map((x) => (
          <button
            key={x.en}
            type="button"
            onClick={() => setPrompt(x[locale])}
            className="rounded-full bg-base px-3 py-1 text-xs text-fg-2 hover:bg-hover"
          >
            {x[locale]}
          </button>
        ))}
      </div>
      {state.busy && <p className="text-sm text-fg-3">{state.slow ? t.preparing : t.thinking}</p>}
      {state.error && <p className="text-sm text-red-400">{state.error}</p>}
      {answer && items.length > 0 && (
        <div className="flex flex-col gap-2" data-ai-result>
          <div className="flex items-center gap-2">
            <h3 className="flex-1 font-semibold">{listTitle}</h3>
            {typeof answer.refreshToken === "string" && answer.refreshToken && (
              <button
                type="button"
                disabled={state.busy}
                onClick={() => void ask(state.prompt, String(answer.refreshToken))}
                className="flex items-center gap-1 rounded-full px-3 py-1 text-sm hover:bg-hover"
              >
                <RefreshCw size={14} aria-hidden />
                {t.refresh}
              </button>
            )}
            {allTracks(answer) && (
              <button
                type="button"
                aria-label={t.saveAsPlaylist}
                title={t.saveAsPlaylist}
                onClick={() => void saveAsPlaylist()}
                className="rounded-full p-2 hover:bg-hover"
              >
                <Plus size={18} aria-hidden />
              </button>
            )}
          </div>
          <TrackList
            listId={"morvink-ai-result:" + items.map((i) => String(i.id)).join(",")}
            name={listTitle}
            tracks={items}
            aiContinuation={continuation}
          />
          {aiAnswerNotes(answer, t).map((n) => (
            <p key={n} className="text-sm text-fg-3">
              {n}
            </p>
          ))}
        </div>
      )}
      {state.note && <p className="text-sm text-fg-3">{state.note}</p>}
      {history.failed ? (
        <p className="text-sm text-fg-3">{t.historyFailed}</p>
      ) : (
        history.entries.length > 0 && (
          <div className="flex flex-col gap-2" data-ai-history>
            <h3 className="font-semibold">{t.recent}</h3>
            <div className="flex flex-wrap gap-2">
              {history.entries.map((e) => (
                <button
                  key={e.id}
                  type="button"
                  onClick={() => {
                    abort.current?.abort();
                    setPrompt(e.prompt);
                    setState({ busy: false, prompt: e.prompt, answer: e.result });
                  }}
                  className="max-w-60 truncate rounded-lg bg-base px-3 py-2 text-start text-sm hover:bg-hover"
                >
                  {e.title}
                </button>
              ))}
            </div>
          </div>
        )
      )}
    </section>
  );
}
