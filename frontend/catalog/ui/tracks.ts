// One view of the service's song records, whatever form a list delivers.
import type { Locale } from "../../core/locale";

export type Rec = Record<string, unknown>;

export interface TrackView {
  id: string;
  name: string;
  artists: { name: string; id?: string }[];
  album: { name: string; id?: string } | null;
  image: string;
  durationMs: number;
}

function text(v: unknown): string {
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
}

function firstImage(v: unknown): string {
  if (typeof v === "string") return v;
  if (Array.isArray(v)) {
    const first = v[0] as Rec | string | undefined;
    return typeof first === "string" ? first : text(first?.url);
  }
  const sources = (v as Rec | undefined)?.sources;
  return Array.isArray(sources) ? text((sources[0] as Rec | undefined)?.url) : "";
}

export function trackView(t: Rec, locale: Locale = "en"): TrackView {
  const fa = locale === "fa";
  const artistsRaw = Array.isArray(t.artists)
    ? (t.artists as Rec[])
    : (((t.artists as Rec | undefined)?.items as Rec[] | undefined) ?? []);
  const artists = artistsRaw.length
    ? artistsRaw.map((a) => ({
        name: text((fa && a.nameFa) || a.name || (a.profile as Rec | undefined)?.name),
        id: text(a.id) || undefined,
      }))
    : text(t.artist)
      ? [{ name: text(t.artist) }]
      : [];
  const album = (t.album as Rec | undefined) ?? (t.albumOfTrack as Rec | undefined);
  const duration = t.duration_ms ?? t.durationMs ?? (t.duration as Rec | undefined)?.totalMilliseconds ?? t.duration;
  return {
    id: text(t.id ?? t.trackId ?? t.uri),
    name: text((fa && t.nameFa) || t.name || t.trackName || t.title),
    artists,
    album: album ? { name: text((fa && album.nameFa) || album.name), id: text(album.id) || undefined } : null,
    image: firstImage(t.image ?? t.imageUrl ?? album?.images ?? album?.coverArt ?? t.images),
    durationMs: typeof duration === "number" && Number.isFinite(duration) ? duration : 0,
  };
}

/** The player's record of a song. */
export function playableTrack(t: Rec): Rec {
  return { ...t, type: t.type ?? "track" };
}
