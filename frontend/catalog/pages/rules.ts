// Rules of the catalogue pages that do not need a page: which sections show
// and how, an artist page's blocks, playlist paging, the all-songs filter,
// release dates and the recent searches.
import type { Locale } from "../../core/locale";

export type Rec = Record<string, unknown>;

export interface Section {
  id?: string;
  title?: string;
  titleFa?: string;
  items?: Rec[];
  providers?: string[];
  interaction?: string;
  banners?: Rec[];
  presentation?: { coverType?: { renderTag?: string; fallback?: { renderTag?: string } }; item?: Rec };
  header?: Rec;
  [field: string]: unknown;
}

export type SectionBlock =
  | "banner-carousel"
  | "morvink-ai"
  | "POSTER_WIDE_V1"
  | "CANVAS_34_V1"
  | "HORIZONTAL_SHELF_V1"
  | "TRACK_GRID_V1"
  | "CIRCLE_V1"
  | "shelf";

export function renderTagOf(section: Section): string | undefined {
  const cover = section.presentation?.coverType;
  return cover?.renderTag ?? cover?.fallback?.renderTag;
}

const TAGGED: readonly string[] = [
  "POSTER_WIDE_V1",
  "CANVAS_34_V1",
  "HORIZONTAL_SHELF_V1",
  "TRACK_GRID_V1",
  "CIRCLE_V1",
];

/** The block a section renders as, or null when it shows nothing. */
export function sectionBlock(section: Section): SectionBlock | null {
  if (section.interaction === "banner-carousel") return section.banners?.length ? "banner-carousel" : null;
  if (section.interaction === "morvink-ai") return "morvink-ai";
  if (!section.items?.length) return null;
  const tag = renderTagOf(section);
  return tag && TAGGED.includes(tag) ? (tag as SectionBlock) : "shelf";
}

/** The sections of a page in order, without the recently played ones when hidden on "home". */
export function visibleSections(sections: readonly Section[], page: string, hideRecentlyPlayed: boolean): Section[] {
  return sections.filter(
    (s) =>
      !(page === "home" && hideRecentlyPlayed && s.providers?.includes("recently.played")) && sectionBlock(s) !== null,
  );
}

const MADE_FOR_YOU = new Set([
  "daily_mix",
  "discover_weekly",
  "release_radar",
  "artist_mix",
  "artist_radio",
  "mood_mix",
  "decade_mix",
]);

export type Eyebrow = "madeForYou" | "newSingle" | "newRelease" | "djMix" | "song" | "playlist";

export function posterEyebrow(item: Rec): Eyebrow {
  if (MADE_FOR_YOU.has(String(item.generatedKind ?? ""))) return "madeForYou";
  if (item.kind === "album") return item.albumType === "SINGLE" ? "newSingle" : "newRelease";
  if (item.kind === "podcast") return "djMix";
  if (item.kind === "track") return "song";
  return "playlist";
}

export type ReleaseType = "album" | "single" | "compilation" | "ep";

const RELEASE_TYPES: readonly string[] = ["album", "single", "compilation", "ep"];

/** An album's release type from `album_type` or `type` in any case; "album" for anything else. */
export function releaseTypeOf(album: Rec): ReleaseType {
  const kind = String(album.album_type ?? album.type ?? "").toLowerCase();
  return RELEASE_TYPES.includes(kind) ? (kind as ReleaseType) : "album";
}

/** The page link of a section item ("#" without a known kind or id). */
export function itemLink(item: Rec): string {
  const kind = String(item.kind ?? "");
  const id = item.id;
  const route = {
    track: "track",
    album: "album",
    artist: "artist",
    playlist: "playlist",
    playlistMorvink: "playlistMorvink",
    podcast: "podcast",
    show: "podcast",
  }[kind];
  if (!route || id === undefined || id === null || id === "") return "#";
  return `/${route}/${encodeURIComponent(String(id))}`;
}

/** A card's subtitle: the owner for playlists, else the artists or the album name. */
export function cardSubtitle(item: Rec, locale: Locale): string {
  if (item.kind === "playlist" || item.kind === "playlistMorvink") {
    const owner = item.owner;
    return typeof owner === "string" ? owner : String((owner as Rec | undefined)?.name ?? "");
  }
  if (locale === "fa" && typeof item.artistNamesFa === "string" && item.artistNamesFa) return item.artistNamesFa;
  if (typeof item.artistNames === "string" && item.artistNames) return item.artistNames;
  if (Array.isArray(item.artists) && item.artists.length)
    return (item.artists as Rec[])
      .map((a) => String(a.name ?? ""))
      .filter(Boolean)
      .join(", ");
  return String(item.albumName ?? "");
}

function yearOf(release: Rec): number {
  const date = (release.date as Rec | undefined) ?? {};
  const y = Number(date.year ?? String(date.isoString ?? "").slice(0, 4));
  return Number.isFinite(y) ? y : -Infinity;
}

function firstRelease(group: unknown): Rec | null {
  const items = (group as Rec | undefined)?.items;
  if (!Array.isArray(items)) return null;
  for (const entry of items as Rec[]) {
    const release = ((entry.releases as Rec | undefined)?.items as Rec[] | undefined)?.[0] ?? entry;
    if (release && release.__typename !== "NotFound") return release;
  }
  return null;
}

/** The newest by year of the first releases of albums, singles and compilations; later groups win only when strictly newer. */
export function latestRelease(discography: Rec | null | undefined): Rec | null {
  let best: Rec | null = null;
  for (const key of ["albums", "singles", "compilations"]) {
    const r = firstRelease(discography?.[key]);
    if (r && (!best || yearOf(r) > yearOf(best))) best = r;
  }
  return best;
}

/** Discography entries without the "NotFound" ones. */
export function foundEntries(group: unknown): Rec[] {
  const items = (group as Rec | undefined)?.items;
  return Array.isArray(items) ? (items as Rec[]).filter((e) => e?.__typename !== "NotFound") : [];
}

/** An artist page's song blocks: top songs (9) with all songs (24) below, or all songs (24) first. */
export function artistSongBlocks(
  topTracks: readonly Rec[],
  allSongs: readonly Rec[],
): { first: "top" | "all"; top: Rec[]; all: Rec[]; secondAll: boolean } {
  const top = topTracks.filter((t) => t?.__typename !== "NotFound").slice(0, 9);
  const all = allSongs.slice(0, 24);
  return top.length ? { first: "top", top, all, secondAll: true } : { first: "all", top: [], all, secondAll: false };
}

export const PLAYLIST_PAGE = 50;

/** Pages of a playlist: songs deduplicated by `id` across pages, and whether more exist. */
export class PlaylistPages {
  readonly tracks: Rec[] = [];
  private seen = new Set<string>();
  private fetched = 0;
  private total: number | null = null;
  more = true;

  add(page: readonly Rec[], totalCount?: unknown): void {
    if (this.total === null && typeof totalCount === "number") this.total = totalCount;
    for (const t of page) {
      const id = String(t.id ?? "");
      if (id && this.seen.has(id)) continue;
      if (id) this.seen.add(id);
      this.tracks.push(t);
    }
    this.fetched += page.length;
    this.more = page.length >= PLAYLIST_PAGE && (this.total === null || this.fetched < this.total);
  }

  get nextOffset(): number {
    return this.fetched;
  }
}

/** Text for the all-songs filter: lower case, the zero-width non-joiner as a space, runs of spaces collapsed. */
export function normalizeFilterText(text: string): string {
  return text
    .toLowerCase()
    .replace(/\u200c/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export function songMatches(track: Rec, query: string): boolean {
  const q = normalizeFilterText(query);
  if (!q) return true;
  const album = (track.album as Rec | undefined) ?? {};
  const artists = Array.isArray(track.artists) ? (track.artists as Rec[]) : [];
  const fields = [
    track.name,
    track.nameFa,
    album.name,
    album.nameFa,
    ...artists.flatMap((a) => [a.name, a.nameFa ?? (a.profile as Rec | undefined)?.name]),
  ];
  return fields.some((f) => typeof f === "string" && normalizeFilterText(f).includes(q));
}

const DATE = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?(?:[T ].*)?$/;

/** A release date as the year, or short month and year (with the day when given); "—" otherwise. */
export function formatReleaseDate(value: unknown, locale: Locale): string {
  const m = typeof value === "string" ? DATE.exec(value.trim()) : null;
  if (!m) return "—";
  const [year, month, day] = [Number(m[1]), m[2] ? Number(m[2]) : null, m[3] ? Number(m[3]) : null];
  const tag = locale === "fa" ? "fa-IR-u-ca-gregory" : "en-US";
  if (month === null)
    return new Intl.DateTimeFormat(tag, { year: "numeric", timeZone: "UTC" }).format(Date.UTC(year, 0, 1));
  if (month < 1 || month > 12) return "—";
  const d = new Date(Date.UTC(year, month - 1, day ?? 1));
  if (day !== null && d.getUTCDate() !== day) return "—";
  return new Intl.DateTimeFormat(tag, {
    year: "numeric",
    month: "short",
    ...(day !== null ? { day: "numeric" } : {}),
    timeZone: "UTC",
  }).format(d);
}

export const RECENT_SEARCHES_KEY = "morvink:recent-searches";

export function readRecentSearches(): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(RECENT_SEARCHES_KEY) ?? "[]") as unknown;
    return Array.isArray(v) ? v.filter((s): s is string => typeof s === "string" && s.trim() !== "").slice(0, 8) : [];
  } catch {
    return [];
  }
}

/** Stores a term at the front, case-insensitive duplicates removed, 8 kept. */
export function rememberSearch(term: string): string[] {
  const text = term.trim();
  if (!text) return readRecentSearches();
  const next = [text, ...readRecentSearches().filter((s) => s.toLowerCase() !== text.toLowerCase())].slice(0, 8);
  localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(next));
  return next;
}

export function forgetSearch(term: string): string[] {
  const next = readRecentSearches().filter((s) => s !== term);
  localStorage.setItem(RECENT_SEARCHES_KEY, JSON.stringify(next));
  return next;
}

/** The top search result: the first entry that is not "NotFound". */
export function topResult(answer: Rec | null | undefined): Rec | null {
  const items = ((answer?.searchV2 as Rec | undefined)?.topResultsV2 as Rec | undefined)?.itemsV2;
  if (!Array.isArray(items)) return null;
  for (const entry of items as Rec[]) {
    const item = (entry.item as Rec | undefined) ?? entry;
    const data = (item.data as Rec | undefined) ?? item;
    if (data.__typename !== "NotFound") return data;
  }
  return null;
}

/** Identifier matches first, then the other songs, without repeats by `uri`. */
export function mergeSongResults(first: readonly Rec[], rest: readonly Rec[]): Rec[] {
  const seen = new Set<string>();
  const out: Rec[] = [];
  for (const t of [...first, ...rest]) {
    const key = String(t.uri ?? t.id ?? "");
    if (key && seen.has(key)) continue;
    if (key) seen.add(key);
    out.push(t);
  }
  return out;
}

/** The songs of a recently played answer (`rows`, `items` or `tracks`), other kinds left out. */
export function recentlyPlayedSongs(answer: Rec | null | undefined): Rec[] {
  return ((answer?.rows ?? answer?.items ?? answer?.tracks ?? []) as Rec[])
    .map((r) => (r.track as Rec | undefined) ?? r)
    .filter((r) => !r.type || r.type === "track" || r.type === "mp3");
}
