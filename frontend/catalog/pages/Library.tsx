// The library pages: pins, own playlists, artists, playlists, albums and
// podcasts from the signed-in user record; the saved-song lists.
import { Download, Plus } from "lucide-react";
import { useState } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { Link, useSearchParams } from "../../core/navigation";
import { useDownloadedTracks } from "../../desktop";
import { useAuth } from "../../core/session/AuthProvider";
import { pinnedRows, sortUserPlaylists, type Row } from "../library/rules";
import {
  LIBRARY_LAYOUTS,
  LIBRARY_SORTS,
  setLibraryView,
  sortLibraryEntries,
  useLibraryView,
  type LibraryLayout,
} from "../lists/view";
import { Card, pick, Shelf } from "../ui/Cards";
import { ChoiceMenu } from "../ui/ChoiceMenu";
import { formMessages, viewMessages } from "../ui/messages";
import { PlaylistForm } from "../ui/PlaylistForm";
import { PlayControls } from "../ui/PlayControls";
import { TrackList } from "../ui/TrackList";
import { libraryMarks, pageMessages } from "./messages";
import { DetailHeader, Empty } from "./Detail";
import { cardSubtitle, itemLink, normalizeFilterText } from "./rules";

function rows(user: Row | null, field: string): Row[] {
  const v = user?.[field];
  return Array.isArray(v) ? (v as Row[]) : [];
}

function asCard(item: Row | undefined, kind: string, id: unknown, addedAt?: unknown): Row {
  const it = item ?? {};
  const images = it.images as Row[] | string[] | undefined;
  const first = Array.isArray(images) ? images[0] : undefined;
  return {
    ...it,
    kind,
    id: String(it.id ?? id ?? "")
      .split(":")
      .pop(),
    name: it.name ?? it.title,
    imageUrl: it.imageUrl ?? it.image ?? (typeof first === "string" ? first : (first as Row | undefined)?.url),
    addedAt: addedAt ?? it.updatedAt ?? it.dateCreated,
  };
}

/** The sort and layout menus; the layout only where the page shows records. */
function ViewMenus({ layout = true }: { layout?: boolean }) {
  const t = useMessages(viewMessages);
  const view = useLibraryView();
  return (
    <div className="flex items-center gap-2" data-selection-keep>
      <ChoiceMenu
        name={t.sort}
        label={(c) => t[c]}
        value={view.sort}
        choices={LIBRARY_SORTS}
        onChoose={(sort) => setLibraryView({ sort })}
      />
      {layout && (
        <ChoiceMenu
          name={t.layout}
          label={(c) => t[c]}
          value={view.layout}
          choices={LIBRARY_LAYOUTS}
          onChoose={(layout) => setLibraryView({ layout })}
        />
      )}
    </div>
  );
}

/** A record as one line of the list layout: picture, name and subtitle. */
function EntryRow({ item }: { item: Row }) {
  const locale = useLocale();
  const image = pick(item, "imageUrl", locale === "fa");
  return (
    <Link
      href={itemLink(item)}
      className="library-row flex items-center gap-3 rounded-md px-2 py-1.5 hover:bg-hover"
      data-card-kind={String(item.kind ?? "")}
    >
      {image ? (
        <img
          src={image}
          alt=""
          className={`h-12 w-12 object-cover ${item.kind === "artist" ? "rounded-full" : "rounded"}`}
        />
      ) : (
        <span className={`h-12 w-12 bg-raised ${item.kind === "artist" ? "rounded-full" : "rounded"}`} />
      )}
      <span className="min-w-0">
        <span className="block truncate text-sm font-semibold">{pick(item, "name", locale === "fa")}</span>
        <span className="block truncate text-xs text-fg-3">{cardSubtitle(item, locale)}</span>
      </span>
    </Link>
  );
}

function Group({ title, items, layout }: { title: string; items: Row[]; layout: LibraryLayout }) {
  if (layout === "rows")
    return (
      <section className="flex flex-col gap-1" data-library-layout="rows">
        <h2 className="mb-2 text-xl font-bold">{title}</h2>
        {items.map((item, i) => (
          <EntryRow key={i} item={item} />
        ))}
      </section>
    );
  return (
    <Shelf title={title}>
      {items.map((item, i) => (
        <Card key={i} item={item} shape={item.kind === "artist" ? "circle" : "square"} />
      ))}
    </Shelf>
  );
}

export function LibraryPage({
  view,
}: {
  view: "all" | "songs" | "favorite-songs" | "albums" | "artists" | "podcasts" | "my-playlists" | "recently-added";
}) {
  const auth = useAuth();
  const t = useMessages(pageMessages);
  const ft = useMessages(formMessages);
  const locale = useLocale();
  const libraryView = useLibraryView();
  const params = useSearchParams();
  const [query, setQuery] = useState("");
  const [creating, setCreating] = useState(false);
  const ordered = (list: Row[]) =>
    sortLibraryEntries(
      list.map((x) => ({ item: x, name: String(x.name ?? ""), addedAt: x.addedAt })),
      libraryView.sort,
      locale,
    ).map((x) => x.item);
  const favorites = view === "favorite-songs" || params.get("favorites") === "1";
  const user = auth.userData as Row | null;
  const q = normalizeFilterText(query);
  const keep = (r: Row, item: Row | undefined) =>
    (!favorites || !!r.favoritedAt) && (!q || normalizeFilterText(String(item?.name ?? item?.title ?? "")).includes(q));
  const songs = sortLibraryEntries(
    rows(user, "track")
      .filter((r) => keep(r, r.track as Row) && r.track)
      .map((r) => ({ track: r.track as Row, name: String((r.track as Row).name ?? ""), addedAt: r.addedAt })),
    libraryView.sort,
    locale,
  ).map((x) => x.track);
  if (view === "songs" || view === "favorite-songs")
    return (
      <div className="library-page flex flex-col gap-4 px-[var(--body-gutter)] py-6">
        <h1 className="text-3xl font-black">{t.likedSongs}</h1>
        <div className="flex items-center gap-3">
          <input
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            className="w-64 rounded-full bg-raised px-4 py-1.5 text-sm"
            aria-label={libraryMarks.filter}
          />
          <ViewMenus layout={false} />
        </div>
        {songs.length ? (
          <TrackList listId={`library:${view}`} name={t.likedSongs} tracks={songs} header />
        ) : (
          <p className="text-fg-3">{t.nothingSaved}</p>
        )}
      </div>
    );
  const pins = view === "all" && !favorites ? pinnedRows(user) : [];
  const own = sortUserPlaylists(rows(user, "playlists"));
  const groups: [string, string, Row[]][] = [
    ["my-playlists", t.playlists, own.map((p) => asCard(p, "playlistMorvink", p.id))],
    [
      "artists",
      t.artists,
      rows(user, "userArtist")
        .filter((r) => keep(r, r.artist as Row))
        .map((r) => asCard(r.artist as Row, "artist", r.artistId, r.addedAt)),
    ],
    [
      "playlists",
      t.playlists,
      rows(user, "playlist")
        .filter((r) => keep(r, r.playlist as Row))
        .map((r) => asCard(r.playlist as Row, "playlist", r.playlistId, r.addedAt)),
    ],
    [
      "albums",
      t.albums,
      rows(user, "album")
        .filter((r) => keep(r, r.album as Row))
        .map((r) => asCard(r.album as Row, "album", r.albumId ?? r.id, r.addedAt)),
    ],
    [
      "podcasts",
      t.podcasts,
      rows(user, "persianPodcast")
        .filter((r) => keep(r, r.persianPodcast as Row))
        .map((r) => asCard(r.persianPodcast as Row, "podcast", r.persianPodcastId, r.addedAt)),
    ],
  ];
  const shown: [string, string, Row[]][] =
    view === "recently-added"
      ? // one list of every group, newest first unless another order is chosen
        [
          ["recently-added", t.recentlyAdded, ordered(groups.flatMap(([, , list]) => list))] as [string, string, Row[]],
        ].filter(([, , list]) => list.length)
      : groups
          .filter(([key, , list]) => list.length && (view === "all" || view === key))
          .map(([key, title, list]): [string, string, Row[]] => [
            key,
            title,
            key === "my-playlists" && libraryView.sort === "recent" ? list : ordered(list),
          ]);
  return (
    <div className="library-page flex flex-col gap-8 px-[var(--body-gutter)] py-6">
      <div className="flex items-center gap-4">
        <h1 className="text-3xl font-black">{t.library}</h1>
        <input
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          className="w-64 rounded-full bg-raised px-4 py-1.5 text-sm"
          aria-label={libraryMarks.filter}
        />
        <ViewMenus />
      </div>
      <div className="flex gap-3">
        <Link href="/my-library/songs" className="rounded-full bg-raised px-4 py-1.5 text-sm">
          {t.likedSongs}
        </Link>
        <Link href="/my-library/downloaded" className="rounded-full bg-raised px-4 py-1.5 text-sm">
          {t.downloadedSongs}
        </Link>
        {auth.userData && (
          <button
            type="button"
            data-action="new-playlist"
            onClick={() => setCreating(true)}
            className="flex items-center gap-1 rounded-full bg-raised px-4 py-1.5 text-sm hover:bg-hover"
          >
            <Plus size={14} aria-hidden />
            {ft.newPlaylist}
          </button>
        )}
      </div>
      {creating && <PlaylistForm playlist={null} onClose={() => setCreating(false)} />}
      {pins.length > 0 && (
        <Shelf title={t.pins}>
          {pins.map((p) => (
            <div key={p.key} data-pin-key={p.key}>
              <Card
                item={asCard(p.item, p.kind === "podcast" ? "podcast" : p.kind, p.id)}
                shape={p.kind === "artist" ? "circle" : "square"}
              />
            </div>
          ))}
        </Shelf>
      )}
      {shown.map(([key, title, list]) => (
        <Group key={key} title={title} items={list} layout={libraryView.layout} />
      ))}
      {!pins.length && !shown.length && <p className="text-fg-3">{t.nothingSaved}</p>}
    </div>
  );
}

export const DOWNLOADED_SONGS = { id: "local-songs", color: "#d1fe17", type: "playlist" } as const;

/** The songs downloaded to this computer, as a list; shown signed in or not. */
export function DownloadedSongsPage() {
  const t = useMessages(pageMessages);
  const { tracks } = useDownloadedTracks(true);
  const list = { ...DOWNLOADED_SONGS, name: t.downloadedSongs, tracks };
  return (
    <div
      className="library-page downloaded-songs flex flex-col gap-6 px-[var(--body-gutter)] py-6"
      data-list-color={list.color}
    >
      <DetailHeader
        image=""
        cover={
          <span
            className="grid h-48 w-48 place-items-center rounded-lg text-black shadow-2xl"
            style={{ background: list.color }}
          >
            <Download size={64} aria-hidden />
          </span>
        }
        eyebrow={t.playlist}
        title={list.name}
        facts={t.songs(tracks.length)}
        controls={<PlayControls list={list} />}
      />
      {tracks.length ? (
        <TrackList listId={list.id} name={list.name} tracks={tracks} header />
      ) : (
        <Empty text={t.nothingSaved} />
      )}
    </div>
  );
}
