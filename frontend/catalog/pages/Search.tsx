// The search pages: the field with quick results, recent searches and the
// listen button; the results page with its top result and shelves.
import { Mic, Search as SearchIcon, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { Link, useRouter } from "../../core/navigation";
import { buildApiRoute } from "../../core/address";
import { api } from "../../core/api";
import { URLS } from "../../core/urls";
import { Card, Shelf } from "../ui/Cards";
import { TrackList } from "../ui/TrackList";
import { openMicrophone, postSignature, recognize, type ListenPhase } from "./listening";
import { pageMessages } from "./messages";
import { useSettled } from "../ui/useSettled";
import { forgetSearch, mergeSongResults, readRecentSearches, rememberSearch, topResult, type Rec } from "./rules";

export function resultsHref(term: string): string {
  return "/search/" + encodeURIComponent(term);
}

function ListenButton({ onMatch }: { onMatch(query: string, isrc?: string): void }) {
  const t = useMessages(pageMessages);
  const [phase, setPhase] = useState<ListenPhase>("idle");
  const abort = useRef<AbortController | null>(null);
  useEffect(() => () => abort.current?.abort(), []);
  const start = async () => {
    abort.current?.abort();
    const a = (abort.current = new AbortController());
    setPhase("permission");
    const out = await recognize({
      open: async () => {
        const c = await openMicrophone();
        setPhase("listening");
        return c;
      },
      recognize: postSignature,
      sleep: (ms) => new Promise((ok) => setTimeout(ok, ms)),
      signal: a.signal,
    });
    if (a.signal.aborted) return setPhase("stopped");
    setPhase(out.phase);
    if (out.phase === "matched") onMatch(out.match.query, out.match.isrc);
  };
  const label =
    phase === "listening" || phase === "permission"
      ? t.listening
      : phase === "noMatch"
        ? t.noMatch
        : phase === "failed"
          ? t.recognitionFailed
          : t.listen;
  return (
    <button
      type="button"
      data-action="listen"
      data-phase={phase}
      aria-label={label}
      title={label}
      onClick={() =>
        phase === "listening" || phase === "permission" ? (abort.current?.abort(), setPhase("stopped")) : void start()
      }
      className={`rounded-full p-2 ${phase === "listening" ? "bg-brand text-white" : "hover:bg-hover"}`}
    >
      <Mic size={18} aria-hidden />
    </button>
  );
}

export function SearchField({
  initial = "",
  onText,
  autoFocus = true,
}: {
  initial?: string;
  onText?(text: string): void;
  autoFocus?: boolean;
}) {
  const t = useMessages(pageMessages);
  const router = useRouter();
  const [text, setText] = useState(initial);
  const submit = (term: string, isrc?: string) => {
    const trimmed = term.trim();
    if (!trimmed) return;
    rememberSearch(trimmed);
    if (isrc) sessionStorage.setItem("morvink:search-isrc:" + trimmed, isrc);
    router.push(resultsHref(trimmed));
  };
  return (
    <form
      role="search"
      className="flex items-center gap-2 rounded-full bg-raised px-4 py-2"
      onSubmit={(e) => {
        e.preventDefault();
        submit(text);
      }}
    >
      <SearchIcon size={18} className="text-fg-3" aria-hidden />
      <input
        autoFocus={autoFocus}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onText?.(e.target.value);
        }}
        placeholder={t.searchPlaceholder}
        className="flex-1 bg-transparent text-sm outline-none"
        name="q"
        role="searchbox"
      />
      <ListenButton onMatch={(q, isrc) => submit(q, isrc)} />
    </form>
  );
}

export function SearchPage() {
  const t = useMessages(pageMessages);
  const locale = useLocale();
  const [text, setText] = useState("");
  const settled = useSettled(text.trim(), 300);
  const [recent, setRecent] = useState(readRecentSearches);
  const [quick, setQuick] = useState<Rec[] | null>(null);
  const [tiles, setTiles] = useState<Rec[]>([]);
  useEffect(() => {
    void api<{ content?: { items?: Rec[] } }>("/api/spot/search/item").then((a) =>
      setTiles((a?.content?.items ?? []).filter((i) => /\/views\/[^/]+/.test(String(i.href ?? "")))),
    );
  }, []);
  useEffect(() => {
    if (!settled) return setQuick(null);
    let live = true;
    void api<{ results?: Rec[] }>(buildApiRoute(URLS.SEARCH_SUMMARY, { query: settled })).then(
      (a) => live && setQuick(a?.results ?? []),
    );
    return () => {
      live = false;
    };
  }, [settled]);
  return (
    <div className="search-page flex flex-col gap-6 px-[var(--body-gutter)] py-6">
      <SearchField onText={setText} />
      {settled && quick && (
        <section className="quick-results flex flex-col gap-1" aria-live="polite">
          {quick.map((r, i) => (
            <Link
              key={i}
              href={String(r.href ?? r.link ?? resultsHref(String(r.name ?? settled)))}
              className="flex items-center gap-3 rounded-md px-2 py-1.5 hover:bg-hover"
            >
              {r.imageUrl || r.image ? (
                <img src={String(r.imageUrl ?? r.image)} alt="" className="h-10 w-10 rounded object-cover" />
              ) : (
                <span className="h-10 w-10 rounded bg-raised" />
              )}
              <span className="min-w-0">
                <span className="block truncate text-sm">
                  {String((locale === "fa" && r.nameFa) || r.name || r.title || "")}
                </span>
                <span className="block truncate text-xs text-fg-3">{String(r.kind ?? r.type ?? "")}</span>
              </span>
            </Link>
          ))}
          <Link href={resultsHref(settled)} className="px-2 py-1.5 text-sm text-brand">
            {t.allResults}
          </Link>
        </section>
      )}
      {!settled && recent.length > 0 && (
        <section className="flex flex-col gap-2">
          <div className="flex items-center justify-between">
            <h2 className="text-lg font-bold">{t.recentSearches}</h2>
            <button
              type="button"
              className="text-sm text-fg-3"
              onClick={() => (localStorage.removeItem("morvink:recent-searches"), setRecent([]))}
            >
              {t.clear}
            </button>
          </div>
          {recent.map((term) => (
            <div key={term} className="flex items-center gap-2">
              <Link href={resultsHref(term)} className="flex-1 rounded px-2 py-1 text-sm hover:bg-hover">
                {term}
              </Link>
              <button type="button" aria-label={t.clear} onClick={() => setRecent(forgetSearch(term))}>
                <X size={14} aria-hidden />
              </button>
            </div>
          ))}
        </section>
      )}
      {!settled && tiles.length > 0 && (
        <div className="grid grid-cols-2 gap-4 md:grid-cols-4">
          {tiles.map((tile, i) => {
            const id = /\/views\/([^/?#]+)/.exec(String(tile.href))![1];
            return (
              <Link
                key={i}
                href={`/genre/${encodeURIComponent(id)}`}
                className="aspect-video rounded-lg p-3 font-bold"
                style={{ background: String(tile.backgroundColor ?? "#333") }}
              >
                {String((locale === "fa" && tile.nameFa) || tile.name || "")}
              </Link>
            );
          })}
        </div>
      )}
    </div>
  );
}

function searchJson(path: string, body: Rec): string {
  return `${path}/${encodeURIComponent(JSON.stringify(body))}`;
}

export function SearchResultsPage({ term }: { term: string }) {
  const t = useMessages(pageMessages);
  const router = useRouter();
  const [all, setAll] = useState<Rec | null>(null);
  const [songs, setSongs] = useState<Rec[]>([]);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (term.length >= 2) rememberSearch(term);
    let live = true;
    setAll(null);
    setFailed(false);
    const isrc = sessionStorage.getItem("morvink:search-isrc:" + term);
    void (async () => {
      const [answer, byIsrc] = await Promise.all([
        api<Rec>(
          searchJson(URLS.SEARCH_SPOT_ALL, {
            offset: 0,
            limit: 10,
            numberOfTopResults: 5,
            includeAudiobooks: true,
            includeArtistHasConcertsField: false,
            includePreReleases: true,
            includeLocalConcertsField: false,
            searchTerm: term,
          }),
        ),
        isrc
          ? api<Rec>(
              searchJson(URLS.SEARCH_SPOT_TRACK, {
                searchTerm: "isrc:" + isrc,
                offset: 0,
                limit: 5,
                numberOfTopResults: 20,
                includeAudiobooks: true,
                includePreReleases: false,
              }),
            )
          : Promise.resolve(null),
      ]);
      if (!live) return;
      if (!answer) return setFailed(true);
      setAll(answer);
      const list = (v: unknown) =>
        (((v as Rec | undefined)?.items as Rec[] | undefined) ?? []).map(
          (x) => ((x.item as Rec | undefined)?.data as Rec | undefined) ?? x,
        ) as Rec[];
      const sv = (answer.searchV2 as Rec | undefined) ?? {};
      setSongs(mergeSongResults(list((byIsrc?.searchV2 as Rec | undefined)?.tracksV2), list(sv.tracksV2)));
    })();
    return () => {
      live = false;
    };
  }, [term]);
  const top = topResult(all);
  const sv = ((all?.searchV2 as Rec | undefined) ?? {}) as Rec;
  const items = (v: unknown) =>
    (((v as Rec | undefined)?.items as Rec[] | undefined) ?? [])
      .map((x) => ((x.data as Rec | undefined) ?? x) as Rec)
      .filter((x) => x.__typename !== "NotFound");
  const toCard = (x: Rec, kind: string): Rec => ({
    kind,
    id: String(x.uri ?? x.id ?? "")
      .split(":")
      .pop(),
    name: x.name ?? (x.profile as Rec | undefined)?.name,
    imageUrl: (
      ((x.coverArt ?? x.images ?? (x.visuals as Rec | undefined)?.avatarImage) as Rec | undefined)?.sources as
        Rec[] | undefined
    )?.[0]?.url,
  });
  return (
    <div className="search-results flex flex-col gap-6 px-[var(--body-gutter)] py-6">
      <SearchField initial={term} autoFocus={false} onText={(v) => !v.trim() && router.replace("/search")} />
      {failed && <p role="alert">{t.unavailable}</p>}
      {top && (
        <section className="top-result flex flex-col gap-2" data-top-result={String(top.__typename ?? "")}>
          <h2 className="text-xl font-bold">{t.topResult}</h2>
          <Card
            item={toCard(top, String(top.__typename ?? "").toLowerCase())}
            shape={top.__typename === "Artist" ? "circle" : "square"}
          />
        </section>
      )}
      {songs.length > 0 && (
        <section className="flex flex-col gap-2">
          <h2 className="text-xl font-bold">{t.songsTitle}</h2>
          <TrackList listId={`search:${term}`} name={term} tracks={songs.slice(0, 5)} />
        </section>
      )}
      {[
        ["artistsV2", "artist", t.artists],
        ["albumsV2", "album", t.albums],
        ["playlistsV2", "playlist", t.playlists],
      ].map(([key, kind, title]) => {
        const list = items(sv[key]);
        return list.length ? (
          <Shelf key={key} title={title}>
            {list.map((x, i) => (
              <Card key={i} item={toCard(x, kind)} shape={kind === "artist" ? "circle" : "square"} />
            ))}
          </Shelf>
        ) : null;
      })}
    </div>
  );
}
