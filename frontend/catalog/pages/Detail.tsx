// The album, song and playlist pages: a header with the record's picture,
// title and facts, its controls, and its song list.
import { Heart, Pin, Play } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { formatClock, toPersianDigits } from "../../core/locale";
import { go } from "../../core/router";
import { albumAddress, ownedPlaylistAddress, playlistAddress, trackAddress } from "../../core/address";
import { buildAuthHeaders, request } from "../../core/api";
import { useAuth } from "../../core/session/AuthProvider";
import { listMessages, playlistMessages } from "../library/messages";
import { isOwnedPlaylist } from "../library/rules";
import { deletePlaylistNow } from "../library/deletePlaylist";
import { updatePlaylistSort } from "../library/service";
import { useLibraryRecord } from "../library/useLibrary";
import { pressArmed, type ArmState } from "../lists/menus";
import { PLAYLIST_SORTS, playlistSortOf, type PlaylistSort } from "../lists/view";
import { useSearchParams } from "../../core/navigation";
import { ChoiceMenu } from "../ui/ChoiceMenu";
import { AddSongsSheet } from "../ui/AddSongsSheet";
import { CoverGenerator } from "../ui/CoverGenerator";
import { addMessages, coverMessages, formMessages, viewMessages } from "../ui/messages";
import { PlaylistForm } from "../ui/PlaylistForm";
import { SaveButton } from "../ui/SaveButton";
import { toast } from "sonner";
import { URLS } from "../../core/urls";
import { PlayControls } from "../ui/PlayControls";
import { TrackList } from "../ui/TrackList";
import { DownloadAllButton } from "../ui/TrackDownloads";
import { trackView } from "../ui/tracks";
import { pageMessages } from "./messages";
import { PlaylistPages, PLAYLIST_PAGE, releaseTypeOf, type Rec } from "./rules";
import { useRecord } from "./useRecord";

export function Empty({ text }: { text: string }) {
  return (
    <p className="p-10 text-center text-fg-2" role="status">
      {text}
    </p>
  );
}

export function LibraryButtons({ record }: { record: Rec }) {
  const lib = useLibraryRecord(record);
  const t = useMessages(listMessages);
  if (!lib.signedIn) return null;
  return (
    <>
      <SaveButton record={record} />
      <button
        type="button"
        aria-label={lib.favorite ? t.unfavorite : t.favorite}
        aria-pressed={lib.favorite}
        data-action="favorite"
        onClick={() => void lib.toggleFavorite()}
        className="rounded-full p-2 hover:bg-hover"
      >
        <Heart size={22} className={lib.favorite ? "fill-brand text-brand" : ""} aria-hidden />
      </button>
      {(lib.canPin || lib.pinned) && (
        <button
          type="button"
          aria-label={lib.pinned ? t.unpin : t.pin}
          aria-pressed={lib.pinned}
          data-action="pin"
          disabled={lib.atLimit}
          onClick={() => void lib.togglePinned()}
          className="rounded-full p-2 hover:bg-hover disabled:opacity-40"
        >
          <Pin size={22} className={lib.pinned ? "fill-brand text-brand" : ""} aria-hidden />
        </button>
      )}
    </>
  );
}

export function DetailHeader({
  image,
  cover,
  eyebrow,
  title,
  facts,
  controls,
}: {
  image: string;
  cover?: ReactNode;
  eyebrow: string;
  title: string;
  facts: ReactNode;
  controls: ReactNode;
}) {
  return (
    <header className="flex flex-col gap-4">
      <div className="flex items-end gap-6">
        {cover ??
          (image ? (
            <img src={image} alt="" className="h-48 w-48 rounded-lg object-cover shadow-2xl" />
          ) : (
            <span className="h-48 w-48 rounded-lg bg-raised" />
          ))}
        <div className="min-w-0">
          <p className="text-xs text-fg-3">{eyebrow}</p>
          <h1 className="truncate text-4xl font-black">{title}</h1>
          <p className="mt-2 text-sm text-fg-2">{facts}</p>
        </div>
      </div>
      <div className="primary-actions flex items-center gap-2">{controls}</div>
    </header>
  );
}

export function PlayButton({ onPlay }: { onPlay(): void }) {
  const t = useMessages(pageMessages);
  return (
    <button
      type="button"
      aria-label={t.play}
      data-action="play"
      onClick={onPlay}
      className="rounded-full bg-brand p-4 text-white shadow-lg"
    >
      <Play size={22} aria-hidden />
    </button>
  );
}

export function firstImage(record: Rec): string {
  return trackView({ image: record.images ?? record.image ?? (record.coverArt as Rec | undefined)?.sources }).image;
}

export function AlbumView({ id }: { id: string }) {
  const locale = useLocale();
  const t = useMessages(pageMessages);
  const { data, isLoading, notFound, noData } = useRecord(albumAddress(id));
  useEffect(() => {
    if (notFound) go("/home", true);
  }, [notFound]);
  if (isLoading || notFound) return <div className="route-fallback min-h-full" aria-busy="true" />;
  if (!data || noData) return <Empty text={t.noData} />;
  const album = ((data.album as Rec | undefined) ?? data) as Rec;
  const tracks = ((data.tracks ?? data.album_tracks ?? album.tracks ?? []) as Rec[]).filter(Boolean);
  const name = String((locale === "fa" && album.nameFa) || album.name || "");
  const total = tracks.reduce((n, x) => n + trackView(x).durationMs, 0);
  const artists = [
    ...new Map(
      ((album.artists as Rec[] | undefined) ?? []).map((a) => [String(a.id ?? a.name), String(a.name ?? "")]),
    ).values(),
  ];
  const year = String(album.release_date ?? album.releaseDate ?? "").slice(0, 4);
  const shownYear = locale === "fa" ? toPersianDigits(year) : year;
  const list = { id: `album:${id}`, name, tracks };
  return (
    <div className="album-page flex flex-col gap-6 px-[var(--body-gutter)] py-6">
      <DetailHeader
        image={firstImage(album)}
        eyebrow={t.releaseType[releaseTypeOf(album)]}
        title={name}
        facts={[artists.join(", "), shownYear, t.songs(tracks.length), total ? formatClock(total / 1000, locale) : ""]
          .filter(Boolean)
          .join(" • ")}
        controls={
          <>
            <PlayControls list={list} />
            {!data.error && (
              <LibraryButtons record={{ ...album, id: album.id ?? id, type: "album", album_tracks: tracks }} />
            )}
            <DownloadAllButton tracks={tracks} />
          </>
        }
      />
      <TrackList listId={`album:${id}`} name={name} tracks={tracks} header />
    </div>
  );
}

export function TrackPage({ id }: { id: string }) {
  const locale = useLocale();
  const t = useMessages(pageMessages);
  const { data, isLoading, notFound, noData } = useRecord(trackAddress(id));
  const related = useRecord(`${URLS.TRACK_V3}/${encodeURIComponent(id.split(":").pop()!)}/related-songs?limit=24`);
  useEffect(() => {
    if (notFound) go("/home", true);
  }, [notFound]);
  if (isLoading || notFound) return <div className="route-fallback min-h-full" aria-busy="true" />;
  const tracks = (Array.isArray(data?.tracks) ? data!.tracks : []) as Rec[];
  if (!data || noData || !tracks.length) return <Empty text={t.noData} />;
  const v = trackView(tracks[0], locale);
  const relatedTracks = ((related.data?.tracks ?? related.data?.items ?? []) as Rec[]).slice(0, 4);
  return (
    <div className="track-page flex flex-col gap-6 px-[var(--body-gutter)] py-6">
      <DetailHeader
        image={v.image}
        eyebrow={t.song}
        title={v.name}
        facts={[
          v.artists.map((a) => a.name).join(", "),
          v.album?.name,
          v.durationMs ? formatClock(v.durationMs / 1000, locale) : "",
        ]
          .filter(Boolean)
          .join(" • ")}
        controls={
          <>
            <PlayControls list={{ id: `track:${v.id}`, name: v.name, tracks: [tracks[0]] }} />
            <LibraryButtons record={{ ...tracks[0], type: "track" }} />
          </>
        }
      />
      <TrackList listId={`track:${id}`} name={v.name} tracks={[tracks[0]]} />
      {relatedTracks.length > 0 && (
        <section className="flex flex-col gap-2">
          <h2 className="text-xl font-bold">{t.relatedSongs}</h2>
          <TrackList listId={`related:${id}`} name={t.relatedSongs} tracks={relatedTracks} numbered={false} />
        </section>
      )}
    </div>
  );
}

function usePagedPlaylist(first: (offset: number) => string, key: string) {
  const pages = useRef(new PlaylistPages());
  const [state, setState] = useState<{
    meta: Rec | null;
    tracks: Rec[];
    error: boolean;
    loading: boolean;
    more: boolean;
  }>({ meta: null, tracks: [], error: false, loading: true, more: false });
  const busy = useRef(false);
  const load = async (reset: boolean) => {
    if (busy.current && !reset) return;
    busy.current = true;
    if (reset) pages.current = new PlaylistPages();
    const p = pages.current;
    try {
      const r = await request(first(p.nextOffset), { cache: "no-store", headers: buildAuthHeaders() });
      const body = r.ok ? ((await r.json()) as Rec) : null;
      if (p !== pages.current) return;
      if (!body || body.error || body.type === "NotFound")
        return setState((s) => ({ ...s, error: true, loading: false }));
      const playlist = ((body.playlist as Rec | undefined) ?? body) as Rec;
      const items = ((body.tracks ?? playlist.tracks ?? body.items ?? []) as Rec[]).map(
        (x) => (x.track as Rec | undefined) ?? x,
      );
      p.add(items, body.totalCount ?? playlist.totalCount);
      setState((s) => ({
        meta: s.meta && !reset ? s.meta : playlist,
        tracks: [...p.tracks],
        error: false,
        loading: false,
        more: p.more,
      }));
    } catch {
      setState((s) => ({ ...s, error: true, loading: false }));
    } finally {
      busy.current = false;
    }
  };
  useEffect(() => {
    void load(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key names the list; load is new on every render
  }, [key]);
  return { ...state, loadMore: () => void load(false), reload: () => void load(true) };
}

function Sentinel({ onVisible }: { onVisible(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((e) => e.some((x) => x.isIntersecting) && onVisible(), {
      rootMargin: "0px 0px 400px 0px",
    });
    io.observe(el);
    return () => io.disconnect();
  }, [onVisible]);
  return <div ref={ref} className="h-px" />;
}

function DeletePlaylist({ id }: { id: string }) {
  const t = useMessages(playlistMessages);
  const auth = useAuth();
  const [arm, setArm] = useState<ArmState>("idle");
  const label = arm === "idle" ? t.deletePlaylist : arm === "armed" ? t.armDelete : t.deleting;
  return (
    <button
      type="button"
      data-action="delete-playlist"
      disabled={arm === "running"}
      className="rounded-full px-4 py-2 text-sm text-red-400 hover:bg-hover"
      onClick={async () => {
        const step = pressArmed(arm);
        setArm(step.next);
        if (!step.run) return;
        if (!(await deletePlaylistNow(id, auth, t, () => go("/my-library", true)))) setArm("idle");
      }}
    >
      {label}
    </button>
  );
}

/** The owner's sort menu: the choice is stored on the service first, then the list reloads in it. */
function PlaylistSortMenu({
  playlistId,
  value,
  onSorted,
}: {
  playlistId: string;
  value: PlaylistSort;
  onSorted(sort: PlaylistSort): void;
}) {
  const t = useMessages(viewMessages);
  const [busy, setBusy] = useState(false);
  const label = (s: PlaylistSort) => (s === "name" ? t.playlistName : t[s]);
  return (
    <ChoiceMenu
      name={t.sort}
      label={label}
      value={value}
      choices={PLAYLIST_SORTS}
      disabled={busy}
      onChoose={async (sort) => {
        setBusy(true);
        try {
          await updatePlaylistSort(playlistId, sort);
          onSorted(sort);
        } catch (e) {
          console.error("[PlaylistSort]", e);
          toast.error(t.sortFailed);
        } finally {
          setBusy(false);
        }
      }}
    />
  );
}

export function PlaylistView({ id, owned }: { id: string; owned: boolean }) {
  const locale = useLocale();
  const t = useMessages(pageMessages);
  const ft = useMessages(formMessages);
  const ct = useMessages(coverMessages);
  const at = useMessages(addMessages);
  const auth = useAuth();
  const params = useSearchParams();
  const [sort, setSort] = useState<PlaylistSort | null>(null);
  const [editing, setEditing] = useState(false);
  const [covering, setCovering] = useState(false);
  const [adding, setAdding] = useState(false);
  const address = useMemo(
    () =>
      owned
        ? (offset: number) => ownedPlaylistAddress(id, { offset, limit: PLAYLIST_PAGE, sortOrder: sort ?? undefined })
        : (offset: number) => playlistAddress(id, offset, PLAYLIST_PAGE),
    [id, owned, sort],
  );
  const p = usePagedPlaylist(address, `${owned}:${id}:${sort ?? ""}`);
  useEffect(() => {
    if (owned) void auth.revalidateUserData();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per playlist opened, not on every session change
  }, [owned, id]);
  const wantsEdit = owned && params.get("edit") === "1";
  const metaId = p.meta ? String(p.meta.id ?? id) : null;
  useEffect(() => {
    // "?edit=1" opens the form once, for the owner, and leaves the address
    if (!wantsEdit || !metaId || !auth.userData) return;
    if (
      isOwnedPlaylist(
        { ...p.meta, id: metaId.includes(":") ? metaId : "spotify:playlistMorvink:" + metaId, kind: "playlistMorvink" },
        auth.userData?.id,
      )
    )
      setEditing(true);
    go(location.pathname, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the playlist and its owner are named by their ids
  }, [wantsEdit, metaId, auth.userData?.id]);
  if (p.loading) return <div className="route-fallback min-h-full" aria-busy="true" />;
  if (p.error || !p.meta) return <Empty text={t.privatePlaylist} />;
  const meta = p.meta;
  const name = String((locale === "fa" && meta.nameFa) || meta.name || meta.title || "");
  const description = String(meta.description ?? "");
  const descriptionFa = String(meta.descriptionFa ?? "");
  const record = { ...meta, id: meta.id ?? id, type: "playlist", ...(owned ? { kind: "playlistMorvink" } : {}) };
  const mine =
    owned &&
    isOwnedPlaylist(
      { ...record, id: String(meta.id ?? id).includes(":") ? meta.id : "spotify:playlistMorvink:" + (meta.id ?? id) },
      auth.userData?.id,
    );
  return (
    <div className="playlist-page flex flex-col gap-6 px-[var(--body-gutter)] py-6">
      <DetailHeader
        image={firstImage(meta)}
        eyebrow={t.playlist}
        title={name}
        facts={[
          String((meta.owner as Rec | undefined)?.name ?? meta.ownerName ?? ""),
          t.songs(Number(meta.totalCount ?? p.tracks.length)),
        ]
          .filter(Boolean)
          .join(" • ")}
        controls={
          <>
            <PlayControls list={{ id: `playlist:${id}`, name, tracks: p.tracks }} />
            {!mine && <LibraryButtons record={record} />}
            <DownloadAllButton tracks={p.tracks} />
            {mine && (
              <button
                type="button"
                data-action="add-songs"
                onClick={() => setAdding(true)}
                className="rounded-full px-4 py-2 text-sm hover:bg-hover"
              >
                {at.open}
              </button>
            )}
            {mine && (
              <button
                type="button"
                data-action="edit-playlist"
                onClick={() => setEditing(true)}
                className="rounded-full px-4 py-2 text-sm hover:bg-hover"
              >
                {ft.editDetails}
              </button>
            )}
            {mine && (
              <button
                type="button"
                data-action="cover-playlist"
                onClick={() => setCovering(true)}
                className="rounded-full px-4 py-2 text-sm hover:bg-hover"
              >
                {ct.open}
              </button>
            )}
            {mine && <DeletePlaylist id={String(meta.id ?? id)} />}
            {mine && <span className="ms-auto" />}
            {mine && (
              <PlaylistSortMenu
                playlistId={String(meta.id ?? id)}
                value={sort ?? playlistSortOf(meta.defaultSortOrder)}
                onSorted={setSort}
              />
            )}
          </>
        }
      />
      {adding && mine && (
        <AddSongsSheet
          playlistId={String(meta.id ?? id)}
          onClose={(added) => {
            setAdding(false);
            if (added) p.reload();
          }}
        />
      )}
      {covering && mine && (
        <CoverGenerator playlistId={String(meta.id ?? id)} onClose={() => setCovering(false)} onDone={p.reload} />
      )}
      {editing && mine && (
        <PlaylistForm playlist={{ ...meta, id: meta.id ?? id }} onClose={() => setEditing(false)} onSaved={p.reload} />
      )}
      {description && <p className="text-sm text-fg-2">{description}</p>}
      {descriptionFa && descriptionFa !== description && <p className="text-sm text-fg-2">{descriptionFa}</p>}
      <TrackList
        listId={`playlist:${id}`}
        name={name}
        tracks={p.tracks}
        playlist={mine ? { ...record, myplaylist: true } : null}
        onChanged={p.reload}
        header
      />
      {p.more && <Sentinel onVisible={p.loadMore} />}
    </div>
  );
}
