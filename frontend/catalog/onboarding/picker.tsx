// The first-run artist picker: covers the window for a signed-in user whose
// onboarding is not completed until a pick is saved or the user skips.
import { Check, Loader2, Search, User } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useMessages } from "../../core/i18n";
import { countOf, defineMessages, toPersianDigits } from "../../core/locale";
import { buildApiRoute } from "../../core/address";
import { api, request } from "../../core/api";
import { useAuth } from "../../core/session/AuthProvider";
import { postProductEvent } from "../../core/events";
import { URLS } from "../../core/urls";

export const ONBOARDING_LANGS = ["fa", "en"] as const;
export const MIN_ONBOARDING_ARTISTS = 1;
export const SEARCH_SETTLE_MS = 300;

export interface PickerArtist {
  artistId: string;
  displayName: string;
  imageUrl?: string;
}

export interface PickerGroup {
  lang?: string;
  artists: PickerArtist[];
}

export const pickerMessages = defineMessages({
  en: {
    title: "Hi! What music do you like?",
    subtitle: "Even one artist is enough for us to start recommending music",
    search: "Search artists...",
    count: (n: number) => `${countOf(n, "artist", "artists")} selected`,
    skip: "Skip for now",
    start: "Get started",
    needOne: "Pick at least one artist",
    submitFailed: "Couldn't save your picks. Try again",
    skipFailed: "Couldn't skip. Try again",
    fa: "Persian",
    en: "English",
  },
  fa: {
    title: "سلام! چه موسیقی‌ای دوست داری؟",
    subtitle: "حتی یک هنرمند هم کافیه تا موسیقی برات پیشنهاد بدیم",
    search: "جستجوی هنرمند...",
    count: (n: number) => `${toPersianDigits(n)} هنرمند انتخاب شد`,
    skip: "فعلاً بیخیال",
    start: "شروع کن",
    needOne: "حداقل یک هنرمند انتخاب کن",
    submitFailed: "خطا در ارسال. دوباره امتحان کن",
    skipFailed: "خطا در رد کردن. دوباره امتحان کن",
    fa: "فارسی",
    en: "انگلیسی",
  },
});

/** Visible exactly for a signed-in user whose onboarding is known not completed. */
export function pickerVisible(isAuthenticated: boolean, onboardingCompleted: boolean | null): boolean {
  return isAuthenticated && onboardingCompleted === false;
}

/** The groups shown and the active one: search results as one group, else the language's group. */
export function shownGroups(groups: PickerGroup[], results: PickerArtist[] | null, lang: string) {
  if (results) {
    const only = { artists: results };
    return { groups: [only], active: only, tabs: false };
  }
  return { groups, active: groups.find((g) => g.lang === lang) ?? groups[0] ?? null, tabs: groups.length > 0 };
}

async function postJson(url: string, body: unknown): Promise<boolean> {
  try {
    const r = await request(url, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    return r.ok;
  } catch {
    return false;
  }
}

export function ArtistPicker() {
  const auth = useAuth();
  const t = useMessages(pickerMessages);
  const visible = pickerVisible(auth.isAuthenticated, auth.onboardingCompleted);
  const userId = auth.userData?.id === undefined || auth.userData?.id === null ? null : String(auth.userData.id);
  const [groups, setGroups] = useState<PickerGroup[]>([]);
  const [text, setText] = useState("");
  const [results, setResults] = useState<PickerArtist[] | null>(null);
  const [lang, setLang] = useState<string>("fa");
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState<"submit" | "skip" | null>(null);
  const [error, setError] = useState("");
  const searchGen = useRef(0);

  useEffect(() => {
    if (!visible || !userId) return;
    postProductEvent(userId, "onboarding_viewed");
    let live = true;
    void api<{ groups?: PickerGroup[] }>(
      buildApiRoute(URLS.ONBOARDING_ARTISTS, { langs: ONBOARDING_LANGS.join(","), limit: 30, user_id: userId }),
    ).then((a) => live && Array.isArray(a?.groups) && setGroups(a.groups));
    return () => {
      live = false;
    };
  }, [visible, userId]);

  useEffect(() => {
    if (!visible) return;
    const gen = ++searchGen.current;
    const timer = setTimeout(() => {
      if (!text.trim()) return setResults(null);
      void api<{ artists?: PickerArtist[] }>(buildApiRoute(URLS.ONBOARDING_ARTISTS_SEARCH, { q: text })).then((a) => {
        if (gen === searchGen.current && Array.isArray(a?.artists)) setResults(a.artists);
      });
    }, SEARCH_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [text, visible]);

  const shown = useMemo(() => shownGroups(groups, results, lang), [groups, results, lang]);
  if (!visible) return null;

  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const submit = async () => {
    if (selected.size < MIN_ONBOARDING_ARTISTS) return setError(t.needOne);
    setBusy("submit");
    setError("");
    const ok = await postJson(URLS.ONBOARDING_SELECT, { user_id: userId, artist_ids: [...selected] });
    setBusy(null);
    if (ok) {
      postProductEvent(userId, "onboarding_completed", { selectedCount: selected.size });
      auth.markOnboardingCompleted();
    } else {
      postProductEvent(userId, "onboarding_failed", { reason: "submit" });
      setError(t.submitFailed);
    }
  };

  const skip = async () => {
    setBusy("skip");
    setError("");
    const ok = await postJson(URLS.ONBOARDING_SKIP, { user_id: userId });
    setBusy(null);
    if (ok) {
      postProductEvent(userId, "onboarding_skipped");
      auth.markOnboardingCompleted();
    } else {
      postProductEvent(userId, "onboarding_failed", { reason: "skip" });
      setError(t.skipFailed);
    }
  };

  return (
    <div
      className="artist-picker fixed inset-0 z-[100] flex flex-col bg-black text-white"
      role="dialog"
      aria-modal="true"
      aria-label={t.title}
    >
      <header className="flex flex-col gap-3 px-6 pt-10 pb-4">
        <h1 className="text-2xl font-bold">{t.title}</h1>
        <p className="text-sm text-white/70">{t.subtitle}</p>
        <label className="flex items-center gap-2 rounded-full bg-white/10 px-4 py-2">
          <Search size={16} aria-hidden />
          <input
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder={t.search}
            className="w-full bg-transparent outline-none"
          />
        </label>
        {shown.tabs && (
          <div className="flex gap-2" role="tablist">
            {groups.map((g) => (
              <button
                key={g.lang ?? "none"}
                type="button"
                role="tab"
                aria-selected={shown.active === g}
                onClick={() => g.lang && setLang(g.lang)}
                className={`rounded-full px-3 py-1 text-sm ${shown.active === g ? "bg-white text-black" : "bg-white/10"}`}
              >
                {g.lang === "fa" ? t.fa : g.lang === "en" ? t.en : g.lang}
              </button>
            ))}
          </div>
        )}
      </header>
      <div className="grid flex-1 grid-cols-3 content-start gap-4 overflow-y-auto px-6 pb-32 sm:grid-cols-4 md:grid-cols-5 lg:grid-cols-6">
        {(shown.active?.artists ?? []).map((a) => {
          const on = selected.has(a.artistId);
          return (
            <button
              key={a.artistId}
              type="button"
              aria-pressed={on}
              onClick={() => toggle(a.artistId)}
              className="flex flex-col items-center gap-2"
            >
              <span className="relative aspect-square w-full overflow-hidden rounded-full bg-white/10">
                {a.imageUrl ? (
                  <img src={a.imageUrl} alt="" className="h-full w-full object-cover" />
                ) : (
                  <User className="m-auto h-1/2 w-1/2 translate-y-1/2 text-white/50" aria-hidden />
                )}
                {on && (
                  <span className="absolute inset-0 flex items-center justify-center bg-black/60">
                    <Check size={28} aria-hidden />
                  </span>
                )}
              </span>
              <span className="line-clamp-2 text-center text-sm">{a.displayName}</span>
            </button>
          );
        })}
      </div>
      <footer className="fixed inset-x-0 bottom-0 flex items-center gap-4 border-t border-white/10 bg-black px-6 py-4">
        <p className="text-sm text-red-400" role="alert">
          {error}
        </p>
        <p className="ms-auto text-sm text-white/70">{t.count(selected.size)}</p>
        <button
          type="button"
          disabled={busy !== null}
          onClick={() => void skip()}
          className="rounded-full px-4 py-2 text-sm disabled:opacity-50"
        >
          {busy === "skip" && <Loader2 size={14} className="me-1 inline animate-spin" aria-hidden />}
          {t.skip}
        </button>
        <button
          type="button"
          disabled={busy !== null}
          onClick={() => void submit()}
          className="rounded-full bg-white px-5 py-2 text-sm font-semibold text-black disabled:opacity-50"
        >
          {busy === "submit" && <Loader2 size={14} className="me-1 inline animate-spin" aria-hidden />}
          {t.start}
        </button>
      </footer>
    </div>
  );
}
