// The library pages: pins, own playlists, artists, playlists, albums and
// podcasts from the signed-in user record; the saved-song lists.
import { useState } from "react";
import { useMessages } from "../../app/i18n";
import { Link, useSearchParams } from "../../app/navigation";
import { useAuth } from "../auth/AuthProvider";
import { pinnedRows, sortUserPlaylists, type Row } from "../library/rules";
import { Card, Shelf } from "../ui/Cards";
import { TrackList } from "../ui/TrackList";
import { pageMessages } from "./messages";
import { normalizeFilterText } from "./rules";

function rows(user: Row | null, field: string): Row[] {
  const v = user?.[field];
  return Array.isArray(v) ? (v as Row[]) : [];
}

function asCard(item: Row | undefined, kind: string, id: unknown): Row {
  const it = item ?? {};
  const images = it.images as Row[] | string[] | undefined;
  const first = Array.isArray(images) ? images[0] : undefined;
  return {
    ...it,
    kind,
    id: String(it.id ?? id ?? "").split(":").pop(),
    name: it.name ?? it.title,
    imageUrl: it.imageUrl ?? it.image ?? (typeof first === "string" ? first : (first as Row | undefined)?.url),
  };
}

export function LibraryPage({ view }: { view: "all" | "songs" | "favorite-songs" | "albums" | "artists" | "podcasts" | "my-playlists" | "recently-added" }) {
  const auth = useAuth();
  const t = useMessages(pageMessages);
  const params = useSearchParams();
  const [query, setQuery] = useState("");
  const favorites = view === "favorite-songs" || params.get("favorites") === "1";
  const user = auth.userData as Row | null;
  const q = normalizeFilterText(query);
  const keep = (r: Row, item: Row | undefined) => (!favorites || !!r.favoritedAt) && (!q || normalizeFilterText(String(item?.name ?? item?.title ?? "")).includes(q));
  const songs = rows(user, "track").filter((r) => keep(r, r.track as Row)).map((r) => r.track as Row).filter(Boolean);
  if (view === "songs" || view === "favorite-songs")
    return (
      <div className="library-page flex flex-col gap-4 px-[var(--body-gutter)] py-6">
        <h1 className="text-3xl font-black">{t.likedSongs}</h1>
        <input value={query} onChange={(e) => setQuery(e.target.value)} className="w-64 rounded-full bg-raised px-4 py-1.5 text-sm" aria-label="filter" />
        {songs.length ? <TrackList listId={`library:${view}`} name={t.likedSongs} tracks={songs} /> : <p className="text-fg-3">{t.nothingSaved}</p>}
      </div>
    );
  const pins = view === "all" && !favorites ? pinnedRows(user) : [];
  const own = sortUserPlaylists(rows(user, "playlists"));
  const groups: [string, string, Row[]][] = [
    ["my-playlists", t.playlists, own.map((p) => asCard(p, "playlistMorvink", p.id))],
    ["artists", t.artists, rows(user, "userArtist").filter((r) => keep(r, r.artist as Row)).map((r) => asCard(r.artist as Row, "artist", r.artistId))],
    ["playlists", t.playlists, rows(user, "playlist").filter((r) => keep(r, r.playlist as Row)).map((r) => asCard(r.playlist as Row, "playlist", r.playlistId))],
    ["albums", t.albums, rows(user, "album").filter((r) => keep(r, r.album as Row)).map((r) => asCard(r.album as Row, "album", r.albumId ?? r.id))],
    ["podcasts", t.podcasts, rows(user, "persianPodcast").filter((r) => keep(r, r.persianPodcast as Row)).map((r) => asCard(r.persianPodcast as Row, "podcast", r.persianPodcastId))],
  ];
  const shown = groups.filter(([key, , list]) => list.length && (view === "all" || view === "recently-added" || view === key));
  return (
    <div className="library-page flex flex-col gap-8 px-[var(--body-gutter)] py-6">
      <div className="flex items-center gap-4">
        <h1 className="text-3xl font-black">{t.library}</h1>
        <input value={query} onChange={(e) => setQuery(e.target.value)} className="w-64 rounded-full bg-raised px-4 py-1.5 text-sm" aria-label="filter" />
      </div>
      <div className="flex gap-3">
        <Link href="/my-library/songs" className="rounded-full bg-raised px-4 py-1.5 text-sm">
          {t.likedSongs}
        </Link>
      </div>
      {pins.length > 0 && (
        <Shelf title={t.pins}>
          {pins.map((p) => (
            <div key={p.key} data-pin-key={p.key}>
              <Card item={asCard(p.item, p.kind === "podcast" ? "podcast" : p.kind, p.id)} shape={p.kind === "artist" ? "circle" : "square"} />
            </div>
          ))}
        </Shelf>
      )}
      {shown.map(([key, title, list]) => (
        <Shelf key={key} title={title}>
          {list.map((item, i) => (
            <Card key={i} item={item} shape={item.kind === "artist" ? "circle" : "square"} />
          ))}
        </Shelf>
      ))}
      {!pins.length && !shown.length && <p className="text-fg-3">{t.nothingSaved}</p>}
    </div>
  );
}
