// The genre page (a header and one shelf per browse section) and the podcast
// episode page (header, the episode, more episodes of its show).
import { useLocale, useMessages } from "../../core/i18n";
import { formatClock } from "../../core/locale";
import { genreAddress } from "../../core/address";
import { Card, Shelf } from "../ui/Cards";
import { playList, TrackList } from "../ui/TrackList";
import { trackView } from "../ui/tracks";
import { URLS } from "../../core/urls";
import { genrePage, podcastBackground, podcastNumber } from "./browse";
import { DetailHeader, Empty, LibraryButtons, PlayButton } from "./Detail";
import { pageMessages } from "./messages";
import { formatReleaseDate, type Rec } from "./rules";
import { useRecord } from "./useRecord";

function Loading() {
  return <div className="route-fallback min-h-full" aria-busy="true" />;
}

export function GenreView({ id }: { id: string }) {
  const locale = useLocale();
  const t = useMessages(pageMessages);
  const { data, isLoading, error, noData } = useRecord(genreAddress(id));
  if (isLoading) return <Loading />;
  const page = !error && !noData ? genrePage(data, locale) : null;
  if (!page) return <Empty text={t.noData} />;
  const { header, shelves } = page;
  return (
    <div className="genre-page flex flex-col gap-8 pb-6">
      <header
        className="relative flex h-56 items-end bg-raised bg-cover bg-center px-[var(--body-gutter)] pb-6"
        style={{
          backgroundColor: header.color || undefined,
          backgroundImage: header.image ? `url("${header.image}")` : undefined,
        }}
      >
        <h1 className="text-5xl font-black drop-shadow">{header.title}</h1>
      </header>
      <div className="flex flex-col gap-8 px-[var(--body-gutter)]">
        {shelves.map((s, i) => (
          <Shelf key={i} title={s.title}>
            {s.items.map((item, j) => (
              <Card key={j} item={item} shape={item.kind === "artist" ? "circle" : "square"} />
            ))}
          </Shelf>
        ))}
        {!shelves.length && <Empty text={t.noData} />}
      </div>
    </div>
  );
}

export function PodcastView({ id }: { id: string }) {
  const locale = useLocale();
  const t = useMessages(pageMessages);
  const n = podcastNumber(id);
  const { data, isLoading, noData } = useRecord(n === null ? null : `${URLS.PODCAST_V3}/${n}`);
  const more = useRecord(n === null ? null : `${URLS.PODCAST_V3}/${n}/more-episodes?limit=24`);
  if (isLoading) return <Loading />;
  const record = ((data?.podcast as Rec | undefined) ?? data) as Rec | null;
  if (n === null || !record || noData) return <Empty text={t.noData} />;
  const episode = { ...record, type: "persianPodcast" };
  const v = trackView(episode, locale);
  const others = ((record.otherArtists as Rec[] | undefined) ?? [])
    .map((a) => String((locale === "fa" && a.nameFa) || a.name || ""))
    .filter(Boolean);
  const date = record.releaseDate ?? record.release_date ?? record.dateCreated ?? record.createdAt;
  const showName = String((locale === "fa" && more.data?.artistNameFa) || more.data?.artistName || "");
  const moreEpisodes = ((more.data?.items as Rec[] | undefined) ?? [])
    .slice(0, 4)
    .map((x) => ({ ...x, type: "persianPodcast" }));
  const background = podcastBackground(record);
  return (
    <div
      className="podcast-page flex flex-col gap-6 px-[var(--body-gutter)] py-6"
      style={background ? { background: `linear-gradient(${background}, transparent 24rem)` } : undefined}
    >
      <DetailHeader
        image={v.image}
        eyebrow={t.episode}
        title={v.name}
        facts={[
          [...v.artists.map((a) => a.name), ...others].join(", "),
          date ? formatReleaseDate(String(date), locale) : "",
          v.durationMs ? formatClock(v.durationMs / 1000, locale) : "",
        ]
          .filter((x) => x && x !== "—")
          .join(" • ")}
        controls={
          <>
            <PlayButton onPlay={() => playList({ id: `podcast:${n}`, name: v.name, tracks: [episode] })} />
            <LibraryButtons record={{ ...record, id: String(record.id ?? n), type: "podcast" }} />
          </>
        }
      />
      <TrackList listId={`podcast:${n}`} name={v.name} tracks={[episode]} numbered={false} />
      {showName && moreEpisodes.length > 0 && (
        <section className="flex flex-col gap-2">
          <h2 className="text-xl font-bold">{t.moreEpisodes(showName)}</h2>
          <TrackList
            listId={`podcast-more:${n}`}
            name={t.moreEpisodes(showName)}
            tracks={moreEpisodes}
            numbered={false}
          />
        </section>
      )}
    </div>
  );
}
