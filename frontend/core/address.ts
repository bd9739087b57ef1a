// Builders of service request addresses and the catalogue's identifier
// forms. Every path segment made of data goes through `encodeSegment`, so an
// id cannot change the path that carries the user's token.
import { API_HOSTS } from "./net";
import { URLS } from "./urls";

/** The service's own web origin (build constant). */
export const SERVICE_ORIGIN = "https://morvink.app";

type Params = Record<string, unknown>;

/**
 * One path segment from data. A segment of dots alone would be dropped by
 * the URL parser however it is escaped, so its dots go out escaped twice and
 * reach the service as text that names nothing.
 */
export function encodeSegment(value: unknown): string {
  const text = String(value);
  if (/^\.+$/.test(text) || /^(%2e)+$/i.test(text)) return text.replace(/\.|%2e/gi, "%252E");
  return encodeURIComponent(text);
}

/** Characters a JSON segment left to the URL parser must not carry raw. */
export function escapeJsonSegment(text: string): string {
  return text.replace(/[%/\\?#]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0"));
}

export function appendQueryParams(path: string, params: Params = {}): string {
  const q = new URLSearchParams();
  for (const key of Object.keys(params)) {
    const v = params[key];
    if (v !== null && v !== undefined) q.append(key, String(v));
  }
  const text = q.toString();
  return text ? `${path}?${text}` : path;
}

export function buildApiRoute(path: string, params?: Params): string {
  return appendQueryParams(path.startsWith("/") ? path : "/" + path, params);
}

export function buildFavoriteRoute(kind: string, params?: Params, on = true): string {
  return buildApiRoute(`${on ? URLS.FAVORITE : URLS.UNFAVORITE}/${encodeSegment(kind)}`, params);
}

export function buildPinRoute(kind: string, params?: Params, on = true): string {
  return buildApiRoute(`${on ? URLS.PIN : URLS.UNPIN}/${encodeSegment(kind)}`, params);
}

export function buildPersianPodcastPlayUrl(id: string): string {
  return `${SERVICE_ORIGIN}${URLS.MP3_PERSIAN_PODCAST}/${encodeSegment(id)}.mp3`;
}

export function buildAppUrl(path: string, params?: Params): string {
  return SERVICE_ORIGIN + buildApiRoute(path, params);
}

/** An absolute service address of an "/api/" path becomes same-origin. */
export function toSameOriginRoute(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  if (API_HOSTS.has(parsed.hostname) && parsed.pathname.startsWith("/api/")) return parsed.pathname + parsed.search;
  return url;
}

export interface TrackLinks {
  downloadLink?: string | null;
  streamLink?: string | null;
  bucketLink?: string | null;
}

export function resolveTrackDownloadUrl(track: TrackLinks, override?: string | null): string {
  const first = [override, track.downloadLink, track.streamLink, track.bucketLink].find((v) => !!v);
  return first ? toSameOriginRoute(first) : "";
}

/** The last colon-separated segment of an identifier. */
export function bareId(id: string): string {
  const parts = String(id).split(":");
  return parts[parts.length - 1];
}

/** Like `bareId`, but an id that starts with "morvink:" stays whole. */
export function collectionBareId(id: string): string {
  return id.startsWith("morvink:") ? id : bareId(id);
}

export interface CatalogRecord {
  originalId?: string;
  uri?: string;
  id?: string;
  playlistId?: string;
  myplaylist?: boolean;
  isMine?: boolean;
  subtype?: string;
  kind?: string;
}

const OWNED = /^(spotify:playlistMorvink:|morvink:playlist:)/;

export function isMorvinkPlaylist(record?: CatalogRecord | null): boolean {
  if (!record) return false;
  if (record.myplaylist || record.isMine || record.subtype === "myplaylist" || record.kind === "playlistMorvink")
    return true;
  return [record.originalId, record.uri, record.id, record.playlistId].some(
    (v) => typeof v === "string" && OWNED.test(v),
  );
}

export function toCatalogId(kind: string, id: string, record?: CatalogRecord | null): string {
  const trimmed = String(id ?? "").trim();
  if (!trimmed) return "";
  if (trimmed.includes(":")) return trimmed;
  for (const full of [record?.originalId, record?.uri]) {
    if (typeof full === "string" && full.includes(":") && bareId(full) === trimmed) return full;
  }
  if (kind === "playlist" && isMorvinkPlaylist(record)) return "spotify:playlistMorvink:" + trimmed;
  return `spotify:${kind}:${trimmed}`;
}

function jsonSegment(value: unknown): string {
  return encodeURIComponent(JSON.stringify(value));
}

export function playlistAddress(id: string, offset = 0, limit = 50): string {
  return `${URLS.PLAYLIST_V3}/${jsonSegment({ uri: "spotify:playlist:" + bareId(id), offset, limit })}`;
}

export function albumAddress(id: string, offset = 0, limit = 50): string {
  return `${URLS.ALBUM_V3}/${jsonSegment({ uri: "spotify:album:" + bareId(id), offset, locale: "", limit })}`;
}

export function artistAddress(id: string): string {
  return `${URLS.ARTIST_V3}/${jsonSegment({ uri: "spotify:artist:" + bareId(id), locale: "", includePrerelease: true })}`;
}

export function trackAddress(id: string): string {
  return `${URLS.TRACK_V3}/${jsonSegment({ uri: "spotify:track:" + bareId(id) })}`;
}

export const ARTIST_SORTS = {
  recent: { sortBy: "addedAt", sortOrder: "desc", label: "Recently Added" },
  popular: { sortBy: "playcount", sortOrder: "desc", label: "Most Played" },
} as const;

export function artistTracksAddress(
  artistId: string,
  page: number,
  limit: number,
  sort: keyof typeof ARTIST_SORTS = "recent",
): string {
  const { sortBy, sortOrder } = ARTIST_SORTS[sort];
  return appendQueryParams(`${URLS.ARTIST_TRACKS}/${encodeSegment(artistId)}`, { page, limit, sortBy, sortOrder });
}

/** The genre page: its JSON stays readable in the path, minus what would change the path. */
export function genreAddress(id: string): string {
  const body = JSON.stringify({
    pagePagination: { offset: 0, limit: 10 },
    sectionPagination: { offset: 0, limit: 10 },
    uri: "spotify:page:" + id,
  });
  return `${URLS.SPOT_GENRE}/${escapeJsonSegment(body)}`;
}

export function ownedPlaylistAddress(
  id: string,
  options: { offset?: number; limit?: number; sortOrder?: string; all?: boolean } = {},
): string {
  const params = options.all
    ? { id, all: true }
    : { id, offset: options.offset, limit: options.limit, sortOrder: options.sortOrder };
  return appendQueryParams(URLS.PLAYLIST_GET, params);
}

export function sectionsAddress(page: string): string {
  return `${URLS.SECTIONS_V3}/${encodeSegment(page)}`;
}

export function localArtAddress(id: string): string {
  return `${URLS.LOCAL_ART}/${encodeSegment(id)}`;
}
