// The DJ page's one track record and the catalogue requests of the DJ
// browser: search, the user's library and playlists, stored features, and the
// song carried into the DJ page across its page load.
import type { Locale } from "../core/locale";
import { go } from "../core/router";
import { collectionAddress, type CollectionRecord } from "../catalog";
import { request } from "../core/api";
import { AnalysisUnavailable, fetchStoredAnalysis } from "../desktop";

export interface TrackFeatures {
  bpm?: unknown;
  keyPitchClass?: unknown;
  keyMode?: unknown;
  integratedLufs?: unknown;
  energy?: unknown;
  [field: string]: unknown;
}

export interface DjTrack {
  id: string;
  link: string;
  name: string;
  artist: string;
  image?: string;
  durationMs?: number;
  features?: TrackFeatures | null;
}

export interface DjPlaylist {
  id: string;
  name: string;
  raw: Record<string, unknown>;
}

export const SEED = "morvink:dj-seed";

type Raw = Record<string, unknown>;

const text = (v: unknown): string => (typeof v === "string" ? v : "");

function nameOf(o: Raw | undefined, fa: boolean): string {
  if (!o) return "";
  const profile = (o.profile ?? undefined) as Raw | undefined;
  if (fa) {
    if (text(o.nameFa)) return text(o.nameFa);
    if (profile && text(profile.nameFa)) return text(profile.nameFa);
  }
  return text(o.name) || (profile ? text(profile.name) : "");
}

export function toDjTrack(object: unknown, locale: Locale): DjTrack | null {
  if (!object || typeof object !== "object") return null;
  const o = object as Raw;
  const link = o.playUrl ?? o.downloadLink ?? o.bucketLink;
  const id = o.id == null ? "" : String(o.id).replace(/^spotify:track:/, "");
  if (!id || typeof link !== "string" || !link) return null;
  if (o.kind !== undefined && o.kind !== "track") return null;
  const fa = locale === "fa";
  const name = (fa && text(o.nameFa)) || text(o.trackName) || text(o.name);
  const artists = Array.isArray(o.artists) ? (o.artists as Raw[]) : [];
  const artist =
    artists
      .map((a) => nameOf(a && typeof a === "object" ? a : undefined, fa))
      .filter(Boolean)
      .join(", ") || text(o.artistNames);
  const track: DjTrack = { id, link, name, artist };
  const image = typeof o.images === "string" ? o.images : o.imageUrl;
  if (typeof image === "string") track.image = image;
  if (typeof o.durationMs === "number") track.durationMs = o.durationMs;
  else {
    const d = Number(o.trackDuration);
    if (o.trackDuration != null && Number.isFinite(d) && d !== 0) track.durationMs = d;
  }
  track.features = o.audioFeatures && typeof o.audioFeatures === "object" ? (o.audioFeatures as TrackFeatures) : null;
  return track;
}

function tracksFrom(list: unknown, locale: Locale): DjTrack[] {
  if (!Array.isArray(list)) return [];
  return list.map((t) => toDjTrack(t, locale)).filter((t): t is DjTrack => t !== null);
}

export function tokenHeaders(token?: string | null): Record<string, string> {
  return token ? { authorization: token } : {};
}

async function getJson(address: string, word: string, init: RequestInit): Promise<Raw> {
  const r = await request(address, init);
  if (!r.ok) throw new Error(word + " " + r.status);
  const body = (await r.json()) as unknown;
  return body && typeof body === "object" ? (body as Raw) : {};
}

export async function searchTracks(query: string, locale: Locale, signal?: AbortSignal): Promise<DjTrack[]> {
  const body = await getJson("/api/v3/search?q=" + encodeURIComponent(query), "search", { signal });
  return tracksFrom(body.results, locale);
}

export async function fetchLibrary(
  token: string | null | undefined,
  locale: Locale,
  signal?: AbortSignal,
): Promise<{ liked: DjTrack[]; playlists: DjPlaylist[] }> {
  const body = await getJson("/api/v3/library", "library", { headers: tokenHeaders(token), signal });
  const sections = (body.sections ?? {}) as Raw;
  const lists = [sections.playlistsOwned, sections.playlistsLiked].flatMap((l) =>
    Array.isArray(l) ? (l as Raw[]) : [],
  );
  return {
    liked: tracksFrom(sections.tracks, locale),
    playlists: lists
      .filter((p) => p && typeof p === "object")
      .map((p) => ({ id: String(p.id ?? ""), name: (locale === "fa" && text(p.nameFa)) || text(p.name), raw: p })),
  };
}

export async function fetchCollection(
  playlist: DjPlaylist,
  token: string | null | undefined,
  locale: Locale,
  signal?: AbortSignal,
): Promise<DjTrack[]> {
  const raw = playlist.raw;
  const own = raw.originalId ?? raw.id;
  const mine = raw.kind === "playlistMorvink" || String(own ?? "").includes("playlistMorvink");
  const copy: CollectionRecord = mine
    ? ({ ...raw, type: "playlistMorvink", id: own } as CollectionRecord)
    : ({ ...raw, type: (raw.type ?? raw.kind) as string | undefined } as CollectionRecord);
  const address = collectionAddress(copy);
  if (!address) return [];
  const body = await getJson(address, "collection", { headers: tokenHeaders(token), signal });
  return tracksFrom(body.tracks, locale);
}

/** Stored features by id, three ids per request; a failed answer ends the fetch. */
export async function fetchFeatures(ids: string[], signal?: AbortSignal): Promise<Map<string, TrackFeatures | null>> {
  const found = new Map<string, TrackFeatures | null>();
  for (let i = 0; i < ids.length; i += 3) {
    let tracks: Record<string, unknown>;
    try {
      tracks = await fetchStoredAnalysis(ids.slice(i, i + 3), signal);
    } catch (e) {
      if (e instanceof AnalysisUnavailable) break;
      throw e;
    }
    for (const [id, entry] of Object.entries(tracks))
      found.set(id, (entry as { features?: TrackFeatures } | null)?.features ?? null);
  }
  return found;
}

/** Carries a catalogue track into the DJ page, which opens with a page load. */
export function openDjConsole(track?: unknown): void {
  if (track) {
    try {
      sessionStorage.setItem(SEED, JSON.stringify(track));
    } catch {
      // The console opens without a song.
    }
  }
  go("/dj");
}

export function takeDjSeed(locale: Locale): DjTrack | null {
  try {
    const stored = sessionStorage.getItem(SEED);
    sessionStorage.removeItem(SEED);
    return stored == null ? null : toDjTrack(JSON.parse(stored), locale);
  } catch {
    return null;
  }
}
