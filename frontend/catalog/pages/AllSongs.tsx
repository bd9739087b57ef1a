// All of an artist's songs: sort, a filter over song, album and artist
// names (Persian forms too), 100 rows at a time.
import { useMemo, useRef, useState } from "react";
import { useMessages } from "../../core/i18n";
import { defineMessages, toPersianDigits } from "../../core/locale";
import { artistTracksAddress, type ARTIST_SORTS } from "../../core/address";
import { TrackList } from "../ui/TrackList";
import { songMatches, type Rec } from "./rules";
import { useRecord } from "./useRecord";

export const allSongsMessages = defineMessages({
  en: {
    recent: "Recently Added",
    popular: "Most Played",
    filter: "Filter songs",
    more: "Show 100 more",
    count: (shown: number, total: number) => `${shown} of ${total} songs`,
    failed: "These songs could not be loaded",
    retry: "Try again",
  },
  fa: {
    recent: "تازه‌ترین",
    popular: "پرپخش‌ترین",
    filter: "فیلتر آهنگ‌ها",
    more: "۱۰۰ آهنگ بیشتر",
    count: (shown: number, total: number) => `${toPersianDigits(shown)} از ${toPersianDigits(total)} آهنگ`,
    failed: "این آهنگ‌ها بارگذاری نشدند",
    retry: "تلاش دوباره",
  },
});

export const ROWS_STEP = 100;

export function AllSongsView({ id }: { id: string }) {
  const t = useMessages(allSongsMessages);
  const [sort, setSort] = useState<keyof typeof ARTIST_SORTS>("recent");
  const [query, setQuery] = useState("");
  const [rows, setRows] = useState(ROWS_STEP);
  const songs = useRecord(artistTracksAddress(id, 1, 500, sort));
  // the previous sort's songs stay on screen while the new one loads
  const kept = useRef<Rec[]>([]);
  const list = (songs.data?.tracks ?? songs.data?.items) as Rec[] | undefined;
  if (Array.isArray(list)) kept.current = list;
  const all = kept.current;
  const filtered = useMemo(() => (query.trim() ? all.filter((s) => songMatches(s, query)) : all), [all, query]);
  const failed = !!songs.error || songs.data?.success === false;
  return (
    <div className="all-songs flex flex-col gap-4 px-[var(--body-gutter)] py-6">
      <div className="flex items-center gap-3">
        <input
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder={t.filter}
          className="w-64 rounded-full bg-raised px-4 py-1.5 text-sm"
        />
        {(["recent", "popular"] as const).map((s) => (
          <button
            key={s}
            type="button"
            aria-pressed={sort === s}
            onClick={() => (setSort(s), setRows(ROWS_STEP))}
            className={`rounded-full px-3 py-1 text-sm ${sort === s ? "bg-fg text-black" : "bg-raised"}`}
          >
            {t[s]}
          </button>
        ))}
        {query.trim() && (
          <span className="text-sm text-fg-3">{t.count(Math.min(rows, filtered.length), all.length)}</span>
        )}
      </div>
      {failed && !all.length ? (
        <div role="alert" className="flex flex-col items-start gap-2">
          <p>{String(songs.data?.error ?? t.failed)}</p>
          <button type="button" onClick={songs.refresh} className="rounded-full bg-raised px-4 py-1.5 text-sm">
            {t.retry}
          </button>
        </div>
      ) : (
        <TrackList listId={`artist-songs:${id}:${sort}`} name={id} tracks={filtered.slice(0, rows)} header />
      )}
      {filtered.length > rows && (
        <button
          type="button"
          onClick={() => setRows((n) => n + ROWS_STEP)}
          className="self-center rounded-full bg-raised px-4 py-1.5 text-sm"
        >
          {t.more}
        </button>
      )}
    </div>
  );
}
