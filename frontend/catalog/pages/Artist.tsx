// The artist page: header, top songs (or all songs first), the latest
// release, albums, all songs, singles and similar artists.
import { useEffect } from "react";
import { BadgeCheck } from "lucide-react";
import { useMessages } from "../../core/i18n";
import { Link } from "../../core/navigation";
import { go } from "../../core/router";
import { artistAddress, artistTracksAddress } from "../../core/address";
import { Card, Shelf } from "../ui/Cards";
import { PlayControls } from "../ui/PlayControls";
import { TrackList } from "../ui/TrackList";
import { pageMessages } from "./messages";
import { artistSongBlocks, foundEntries, latestRelease, type Rec } from "./rules";
import { useRecord } from "./useRecord";

function sourcesUrl(v: unknown): string {
  const s = (v as Rec | undefined)?.sources;
  return Array.isArray(s) ? String((s[0] as Rec | undefined)?.url ?? "") : "";
}

function releaseCard(entry: Rec): Rec {
  const r = (((entry.releases as Rec | undefined)?.items as Rec[] | undefined)?.[0] ?? entry) as Rec;
  return {
    kind: "album",
    id: String(r.id ?? r.uri ?? "")
      .split(":")
      .pop(),
    name: r.name,
    imageUrl: sourcesUrl(r.coverArt),
    albumType: r.type,
  };
}

export function ArtistView({ id }: { id: string }) {
  const t = useMessages(pageMessages);
  const { data, isLoading, notFound, noData } = useRecord(artistAddress(id));
  const songs = useRecord(artistTracksAddress(id, 1, 500, "recent"));
  useEffect(() => {
    if (notFound) go("/home", true);
  }, [notFound]);
  if (isLoading || notFound) return <div className="route-fallback min-h-full" aria-busy="true" />;
  const artist = (data?.artistUnion as Rec | undefined) ?? null;
  if (!artist || noData) return <p className="p-10 text-center text-fg-2">{t.noData}</p>;
  const profile = (artist.profile as Rec | undefined) ?? {};
  const disc = (artist.discography as Rec | undefined) ?? {};
  const topRaw = (disc.topTracks as Rec | undefined)?.items ?? disc.topTracks;
  const top = (Array.isArray(topRaw) ? (topRaw as Rec[]) : []).map((x) => (x.track as Rec | undefined) ?? x);
  const all = ((songs.data?.tracks ?? songs.data?.items ?? []) as Rec[]).filter(Boolean);
  const blocks = artistSongBlocks(top, all);
  const latest = latestRelease(disc);
  const name = String(profile.name ?? "");
  const listeners = Number((artist.stats as Rec | undefined)?.monthlyListeners ?? 0);
  const related = foundEntries(((artist.relatedContent as Rec | undefined)?.relatedArtists as Rec | undefined) ?? {});
  const allBlock = (
    <section className="flex flex-col gap-2">
      <h2 className="text-xl font-bold">
        <Link href={`/artist/${encodeURIComponent(id)}/all-songs`}>{t.allSongs}</Link>
      </h2>
      <TrackList
        listId={`artist-all:${id}`}
        name={name}
        tracks={blocks.first === "all" ? blocks.all : blocks.all.slice(0, 4)}
      />
    </section>
  );
  return (
    <div className="artist-page flex flex-col gap-8 px-[var(--body-gutter)] py-6">
      <header className="flex items-end gap-6">
        {sourcesUrl((artist.visuals as Rec | undefined)?.avatarImage) ? (
          <img
            src={sourcesUrl((artist.visuals as Rec | undefined)?.avatarImage)}
            alt=""
            className="h-40 w-40 rounded-full object-cover"
          />
        ) : (
          <span className="h-40 w-40 rounded-full bg-raised" />
        )}
        <div>
          {profile.verified === true && <BadgeCheck size={18} className="text-brand" aria-hidden />}
          <h1 className="text-5xl font-black">{name}</h1>
          {listeners > 0 && <p className="mt-2 text-sm text-fg-2">{t.listeners(listeners)}</p>}
          <div className="mt-4 flex items-center gap-2">
            <PlayControls
              list={{ id: `artist:${id}`, name, tracks: blocks.first === "top" ? blocks.top : blocks.all }}
            />
          </div>
        </div>
      </header>
      <div className="grid gap-8 lg:grid-cols-[2fr_1fr]">
        {blocks.first === "top" ? (
          <section className="flex flex-col gap-2">
            <h2 className="text-xl font-bold">{t.topSongs}</h2>
            <TrackList listId={`artist-top:${id}`} name={name} tracks={blocks.top} />
          </section>
        ) : (
          allBlock
        )}
        {latest && (
          <section className="flex flex-col gap-2">
            <h2 className="text-xl font-bold">{t.latestRelease}</h2>
            <Card item={releaseCard(latest)} />
          </section>
        )}
      </div>
      {foundEntries(disc.albums).length > 0 && (
        <Shelf title={t.albums}>
          {foundEntries(disc.albums).map((e, i) => (
            <Card key={i} item={releaseCard(e)} />
          ))}
        </Shelf>
      )}
      {blocks.secondAll && blocks.all.length > 0 && allBlock}
      {foundEntries(disc.singles).length > 0 && (
        <Shelf title={t.singles}>
          {foundEntries(disc.singles).map((e, i) => (
            <Card key={i} item={releaseCard(e)} />
          ))}
        </Shelf>
      )}
      {related.length > 0 && (
        <Shelf title={t.artists}>
          {related.map((a, i) => (
            <Card
              key={i}
              item={{
                kind: "artist",
                id: String(a.id ?? a.uri ?? "")
                  .split(":")
                  .pop(),
                name: (a.profile as Rec | undefined)?.name,
                imageUrl: sourcesUrl((a.visuals as Rec | undefined)?.avatarImage),
              }}
              shape="circle"
            />
          ))}
        </Shelf>
      )}
    </div>
  );
}
