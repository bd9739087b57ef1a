// A section page ("/" and "/home"): one block per section, by interaction
// and render tag.
import useEmblaCarousel from "embla-carousel-react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { isServiceOffline, subscribeReachability } from "../../core/connectivity";
import { useLocale, useMessages } from "../../core/i18n";
import { toPersianDigits } from "../../core/locale";
import { Link } from "../../core/navigation";
import { fetchCollectionTracks } from "../collection";
import { getUserPreferences, subscribeUserPreferences } from "../prefs";
import { Card, pick, Shelf, type CardShape } from "../ui/Cards";
import { playList, TrackList } from "../ui/TrackList";
import { useSectionsPage } from "../useSectionsPage";
import { AiSearch } from "./AiSearch";
import { pageMessages } from "./messages";
import { sectionBlock, visibleSections, type Rec, type Section } from "./rules";

async function playItem(item: Rec): Promise<void> {
  const kind = String(item.kind ?? "");
  const record = { ...item, type: kind === "playlistMorvink" ? "playlist" : kind === "show" ? "show" : kind };
  if (kind === "track") return playList({ id: `track:${item.id}`, name: String(item.name ?? ""), tracks: [item] });
  const tracks = (await fetchCollectionTracks(record as never)) as Rec[];
  if (tracks.length) playList({ id: `${kind}:${item.id}`, name: String(item.name ?? ""), tracks });
}

function BannerCarousel({ section }: { section: Section }) {
  const t = useMessages(pageMessages);
  const fa = useLocale() === "fa";
  const [ref, api] = useEmblaCarousel({
    loop: true,
    direction: document.documentElement.dir === "rtl" ? "rtl" : "ltr",
    dragThreshold: 35,
  });
  const [index, setIndex] = useState(0);
  useEffect(() => {
    if (!api) return;
    const on = () => setIndex(api.selectedScrollSnap());
    api.on("select", on);
    return () => void api.off("select", on);
  }, [api]);
  const banners = section.banners ?? [];
  return (
    <section className="banner-carousel relative" data-section-block="banner-carousel">
      <div ref={ref} className="overflow-hidden rounded-2xl">
        <div className="flex">
          {banners.map((b, i) => {
            const title = String(b.title ?? "");
            // A banner whose picture is missing keeps its place as an empty
            // panel. Its title is the service's text, not the page's: like a
            // picture's alt text it names the panel and is not printed.
            const img = b.imageUrl ? (
              <img
                src={String(b.imageUrl)}
                alt={title}
                width={1440}
                height={496}
                className="aspect-[1440/496] w-full object-cover"
              />
            ) : (
              <div
                role={title ? "img" : undefined}
                aria-label={title || undefined}
                className="aspect-[1440/496] w-full bg-raised"
              />
            );
            return (
              <div key={String(b.id ?? i)} className="min-w-0 flex-[0_0_100%]">
                {b.linkUrl ? <Link href={String(b.linkUrl)}>{img}</Link> : img}
              </div>
            );
          })}
        </div>
      </div>
      <button
        type="button"
        aria-label={t.previous}
        onClick={() => api?.scrollPrev()}
        className="absolute start-2 top-1/2 -translate-y-1/2 rounded-full bg-black/50 p-1 text-white"
      >
        <ChevronLeft size={18} className="rtl:rotate-180" aria-hidden />
      </button>
      <button
        type="button"
        aria-label={t.next}
        onClick={() => api?.scrollNext()}
        className="absolute end-2 top-1/2 -translate-y-1/2 rounded-full bg-black/50 p-1 text-white"
      >
        <ChevronRight size={18} className="rtl:rotate-180" aria-hidden />
      </button>
      <div className="mt-2 flex justify-center gap-1.5">
        {banners.map((b, i) => (
          <button
            key={String(b.id ?? i)}
            type="button"
            aria-label={fa ? toPersianDigits(i + 1) : String(i + 1)}
            onClick={() => api?.scrollTo(i)}
            className={`h-1.5 w-1.5 rounded-full ${i === index ? "bg-fg" : "bg-fg-3"}`}
          />
        ))}
      </div>
    </section>
  );
}

const SHAPES: Record<string, CardShape> = {
  POSTER_WIDE_V1: "poster",
  CANVAS_34_V1: "canvas",
  HORIZONTAL_SHELF_V1: "wide",
  CIRCLE_V1: "circle",
  shelf: "square",
};

function SectionBlock({ section }: { section: Section }) {
  const locale = useLocale();
  const fa = locale === "fa";
  const block = sectionBlock(section)!;
  const title = pick(section, "title", fa);
  if (block === "banner-carousel") return <BannerCarousel section={section} />;
  if (block === "morvink-ai") return <AiSearch title={title} />;
  const items = section.items ?? [];
  if (block === "TRACK_GRID_V1")
    return (
      <section className="flex flex-col gap-3" data-section-block={block}>
        <h2 className="text-xl font-bold">{title}</h2>
        <div className="grid grid-cols-1 gap-x-6 lg:grid-cols-2">
          <TrackList listId={`section:${section.id}`} name={title} tracks={items} numbered={false} />
        </div>
      </section>
    );
  const presentation = (section.presentation?.item ?? {}) as { showTitle?: boolean; showSubtitle?: boolean };
  const header = section.header as { variant?: string; artist?: Rec; eyebrow?: string; eyebrowFa?: string } | undefined;
  return (
    <div data-section-block={block} className="flex flex-col gap-2">
      {header?.variant === "artist" && header.artist && (
        <div className="flex items-center gap-3">
          {header.artist.imageUrl ? (
            <img src={String(header.artist.imageUrl)} alt="" className="h-12 w-12 rounded-full object-cover" />
          ) : null}
          <div>
            <p className="text-xs text-fg-3">{fa ? (header.eyebrowFa ?? header.eyebrow) : header.eyebrow}</p>
            <p className="font-bold">{pick(header.artist, "name", fa)}</p>
          </div>
        </div>
      )}
      <Shelf title={title}>
        {items.map((item, i) => (
          <Card
            key={`${String(item.id)}:${i}`}
            item={item}
            shape={SHAPES[block] ?? "square"}
            onPlay={() => void playItem(item)}
            showTitle={block === "CANVAS_34_V1" ? presentation.showTitle !== false : true}
            showSubtitle={block === "CANVAS_34_V1" ? presentation.showSubtitle !== false : true}
          />
        ))}
      </Shelf>
    </div>
  );
}

/** What still works while the service is out of reach. */
function OfflineSections() {
  const t = useMessages(pageMessages);
  const pill = "rounded-full bg-raised px-4 py-1.5 text-sm hover:bg-active";
  return (
    <div className="offline-sections flex min-h-[60vh] flex-col items-center justify-center gap-4 text-center">
      <p className="max-w-md text-fg-2">{t.offlineHome}</p>
      <div className="flex gap-2">
        <Link href="/downloads" className={pill}>
          {t.offlineDownloads}
        </Link>
        <Link href="/dj" className={pill}>
          {t.offlineDj}
        </Link>
      </div>
    </div>
  );
}

export function SectionsPage({ page }: { page: "home" | "new" }) {
  const t = useMessages(pageMessages);
  const prefs = useSyncExternalStore(subscribeUserPreferences, getUserPreferences);
  const offline = useSyncExternalStore(subscribeReachability, isServiceOffline);
  const { sections, error, degraded, retry, isLoading } = useSectionsPage(page);
  const shown = visibleSections(sections as Section[], page, prefs.hideRecentlyPlayedHome);
  const onRetry = useCallback(() => retry(), [retry]);
  if (offline && !shown.length) return <OfflineSections />;
  if (isLoading) return <div className="route-fallback min-h-full" aria-busy="true" />;
  if ((error || degraded) && !sections.length)
    return (
      <div className="flex min-h-[60vh] flex-col items-center justify-center gap-4 text-center">
        <p className="text-fg-2" role="alert">
          {error instanceof Error && !/^Error: /.test(error.message) ? error.message : t.unavailable}
        </p>
        <button type="button" onClick={onRetry} className="rounded-full bg-raised px-5 py-2 text-sm hover:bg-active">
          {t.tryAgain}
        </button>
      </div>
    );
  return (
    <div className={`sections-page flex flex-col gap-8 px-[var(--body-gutter)] py-6`} data-page={page}>
      {shown.map((s, i) => (
        <SectionBlock key={String(s.id ?? i)} section={s} />
      ))}
    </div>
  );
}
