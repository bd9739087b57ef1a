// The owner's sheet that adds songs to a playlist: from the liked songs, from
// the recently played songs, or by searching (the typed text settled for
// 400 ms). Each song is added once; its button then reads "Added".
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { useLocale, useMessages } from "../../core/i18n";
import { buildApiRoute } from "../../core/address";
import { api } from "../../core/api";
import { useAuth } from "../../core/session/AuthProvider";
import { tracksOf } from "../collection";
import { addTrackToPlaylist } from "../library/service";
import { recentlyPlayedSongs } from "../pages/rules";
import { URLS } from "../../core/urls";
import { addMessages } from "./messages";
import { Sheet } from "./Sheet";
import { trackView, type Rec } from "./tracks";
import { useSettled } from "./useSettled";

type Source = "liked" | "recent" | "search";
const SOURCES: readonly Source[] = ["liked", "recent", "search"];

function useSongs(source: Source, query: string, userId: unknown): Rec[] | null {
  const auth = useAuth();
  const [songs, setSongs] = useState<Rec[] | null>(null);
  const shown = useRef<Source>(source);
  useEffect(() => {
    if (source === "liked") {
      const rows = Array.isArray(auth.userData?.track) ? (auth.userData.track as Rec[]) : [];
      shown.current = source;
      return setSongs(rows.map((r) => r.track as Rec).filter(Boolean));
    }
    let live = true;
    // a new search keeps the last results on screen until its answer arrives
    if (shown.current !== source) setSongs(null);
    shown.current = source;
    const address =
      source === "recent"
        ? buildApiRoute(URLS.RECENTLY_PLAYED_V3, { userId: String(userId) })
        : query
          ? buildApiRoute(URLS.SEARCH_TRACKS, { query })
          : null;
    if (!address) return setSongs([]);
    void api<Rec>(address, { cache: "no-store" }).then((a) => {
      if (!live) return;
      const found = tracksOf(a) as Rec[];
      setSongs(
        source === "recent" ? recentlyPlayedSongs(a) : found.length ? found : ((a?.results as Rec[] | undefined) ?? []),
      );
    });
    return () => {
      live = false;
    };
  }, [source, query, userId, auth.userData]);
  return songs;
}

export function AddSongsSheet({ playlistId, onClose }: { playlistId: string; onClose(added: number): void }) {
  const t = useMessages(addMessages);
  const locale = useLocale();
  const auth = useAuth();
  const [source, setSource] = useState<Source>("liked");
  const [text, setText] = useState("");
  const query = useSettled(text.trim(), 400);
  const songs = useSongs(source, query, auth.userData?.id);
  const [added, setAdded] = useState<Set<string>>(() => new Set());
  const [busy, setBusy] = useState<string | null>(null);
  const close = () => onClose(added.size);

  const add = async (id: string) => {
    setBusy(id);
    try {
      await addTrackToPlaylist(id, playlistId);
      setAdded((s) => new Set(s).add(id));
    } catch (e) {
      console.error("[AddSongs]", e);
      toast.error(t.addFailed);
    } finally {
      setBusy(null);
    }
  };

  return (
    <Sheet title={t.title} className="add-songs" width={560} onClose={close}>
      <div role="tablist" className="mt-4 flex gap-2">
        {SOURCES.map((s) => (
          <button
            key={s}
            type="button"
            role="tab"
            aria-selected={s === source}
            onClick={() => setSource(s)}
            className={`rounded-full px-3 py-1.5 text-sm ${s === source ? "bg-brand text-black" : "bg-raised hover:bg-hover"}`}
          >
            {t[s]}
          </button>
        ))}
      </div>
      {source === "search" && (
        <input
          name="query"
          value={text}
          autoFocus
          placeholder={t.searchPlaceholder}
          aria-label={t.search}
          onChange={(e) => setText(e.target.value)}
          className="mt-3 w-full rounded-lg bg-raised px-3 py-2 text-sm"
        />
      )}
      <div className="mt-3 flex max-h-80 flex-col overflow-y-auto" aria-busy={songs === null}>
        {songs?.map((song) => {
          const v = trackView(song, locale);
          const done = added.has(v.id);
          return (
            <div
              key={v.id}
              data-add-song={v.id}
              className="flex items-center gap-3 rounded-md px-2 py-1.5 hover:bg-hover"
            >
              {v.image ? (
                <img src={v.image} alt="" className="h-10 w-10 rounded object-cover" />
              ) : (
                <span className="h-10 w-10 rounded bg-raised" />
              )}
              <span className="min-w-0 flex-1">
                <span className="block truncate text-sm font-medium">{v.name}</span>
                <span className="block truncate text-xs text-fg-3">
                  {v.artists.map((a) => a.name).join(locale === "fa" ? "، " : ", ")}
                </span>
              </span>
              <button
                type="button"
                disabled={done || busy === v.id}
                onClick={() => void add(v.id)}
                className="rounded-full border border-[var(--color-glass-border)] px-3 py-1 text-xs disabled:opacity-60"
              >
                {done ? t.added : t.add}
              </button>
            </div>
          );
        })}
        {songs && !songs.length && (source !== "search" || query) && (
          <p className="p-4 text-center text-sm text-fg-3">{t.nothing}</p>
        )}
      </div>
      <div className="mt-4 flex justify-end">
        <button
          type="button"
          data-action="add-done"
          onClick={close}
          className="rounded-full bg-raised px-4 py-2 text-sm hover:bg-hover"
        >
          {t.done}
        </button>
      </div>
    </Sheet>
  );
}
