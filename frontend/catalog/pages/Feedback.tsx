// The user's reports to the maker: the list and a new report (description
// of 20 to 4000 characters).
import { useEffect, useState } from "react";
import { useMessages } from "../../core/i18n";
import { defineMessages, toPersianDigits } from "../../core/locale";
import { buildAuthHeaders, request } from "../../core/api";
import { URLS } from "../../core/urls";
import type { Rec } from "./rules";

export const FEEDBACK_CATEGORIES = [
  "BUG",
  "PLAYBACK",
  "CONTENT",
  "LYRICS",
  "LIBRARY",
  "ACCOUNT",
  "FEATURE",
  "OTHER",
] as const;
export const CLOSED_STATES = ["RESOLVED", "WONT_FIX", "SHIPPED"];
export const DESCRIPTION_MIN = 20;
export const DESCRIPTION_MAX = 4000;

export const feedbackMessages = defineMessages({
  en: {
    title: "Feedback",
    subject: "Title",
    description: "Description",
    send: "Send report",
    tooShort: (n: number) => `Write at least ${n} characters.`,
    tooLong: (n: number) => `Write at most ${n} characters.`,
    sent: "Report sent",
    failed: "Failed to submit feedback",
    loadFailed: "Failed to load feedback",
    signIn: "Sign in required",
    closed: "Closed",
    open: "Open",
  },
  fa: {
    title: "بازخورد",
    subject: "عنوان",
    description: "توضیح",
    send: "ارسال گزارش",
    tooShort: (n: number) => `دست‌کم ${toPersianDigits(n)} نویسه بنویس.`,
    tooLong: (n: number) => `حداکثر ${toPersianDigits(n)} نویسه بنویس.`,
    sent: "گزارش فرستاده شد",
    failed: "ارسال بازخورد ناموفق بود",
    loadFailed: "بازخوردها بارگذاری نشدند",
    signIn: "ورود لازم است",
    closed: "بسته",
    open: "باز",
  },
});

/** The length rule of a report's description: null when it passes. */
export function descriptionProblem(text: string): "short" | "long" | null {
  const n = text.trim().length;
  return n < DESCRIPTION_MIN ? "short" : n > DESCRIPTION_MAX ? "long" : null;
}

export function FeedbackPage() {
  const t = useMessages(feedbackMessages);
  const [items, setItems] = useState<Rec[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [category, setCategory] = useState<string>("BUG");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [message, setMessage] = useState("");
  const headers = buildAuthHeaders();
  const signedIn = !!headers.authorization;

  const load = () =>
    request(URLS.FEEDBACK, { headers: buildAuthHeaders() })
      .then(async (r) => {
        const body = (await r.json().catch(() => null)) as Rec | null;
        if (!r.ok || !body?.success) throw new Error(String(body?.error ?? "Failed to load feedback"));
        setItems((body.items as Rec[]) ?? []);
      })
      .catch(() => setLoadFailed(true));
  useEffect(() => {
    if (signedIn) void load();
  }, [signedIn]);

  if (!signedIn) return <p role="alert">{t.signIn}</p>;
  const submit = async () => {
    const problem = descriptionProblem(description);
    if (problem) return setMessage(problem === "short" ? t.tooShort(DESCRIPTION_MIN) : t.tooLong(DESCRIPTION_MAX));
    const r = await request(URLS.FEEDBACK, {
      method: "POST",
      headers: { "content-type": "application/json", ...buildAuthHeaders() },
      body: JSON.stringify({
        category,
        title: title.trim(),
        description: description.trim(),
        relatedType: null,
        relatedId: null,
        context: {},
      }),
    }).catch(() => null);
    const body = r ? ((await r.json().catch(() => null)) as Rec | null) : null;
    if (!r?.ok || !body?.success) return setMessage(String(body?.error ?? t.failed));
    setMessage(t.sent);
    setTitle("");
    setDescription("");
    void load();
  };
  return (
    <section className="flex flex-col gap-4">
      <h1 className="text-2xl font-bold">{t.title}</h1>
      <form
        className="flex flex-col gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <select
          value={category}
          onChange={(e) => setCategory(e.target.value)}
          className="rounded bg-raised px-3 py-2 text-sm"
        >
          {FEEDBACK_CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
        <input
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          placeholder={t.subject}
          className="rounded bg-raised px-3 py-2 text-sm"
        />
        <textarea
          value={description}
          onChange={(e) => setDescription(e.target.value)}
          placeholder={t.description}
          rows={5}
          className="rounded bg-raised px-3 py-2 text-sm"
        />
        <p className="text-sm text-fg-2" role="status">
          {message}
        </p>
        <button type="submit" className="self-start rounded-full bg-brand px-4 py-2 text-sm text-black">
          {t.send}
        </button>
      </form>
      {loadFailed && <p role="alert">{t.loadFailed}</p>}
      {(items ?? []).map((item) => (
        <div key={String(item.id)} className="rounded-lg bg-raised px-4 py-3 text-sm">
          <p className="font-semibold">{String(item.title ?? "")}</p>
          <p className="text-xs text-fg-3">
            {String(item.category ?? "")} · {CLOSED_STATES.includes(String(item.status)) ? t.closed : t.open}
          </p>
        </div>
      ))}
    </section>
  );
}
