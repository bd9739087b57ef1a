// Rules of the genre and podcast pages: the genre record's header and shelves
// as card items, and a podcast episode's integer id, facts and background.
import type { Locale } from "../../core/locale";
import type { Rec } from "./rules";

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function label(v: unknown): string {
  return typeof v === "string" ? v : text((v as Rec | undefined)?.transformedLabel);
}

/** The first picture address of a service image field (text, list or {sources}). */
export function imageOf(v: unknown): string {
  if (typeof v === "string") return v;
  if (Array.isArray(v)) return imageOf(v[0]);
  const r = v as Rec | undefined;
  if (!r) return "";
  if (typeof r.url === "string") return r.url;
  if (r.sources) return imageOf(r.sources);
  if (r.items) return imageOf(r.items);
  return "";
}

export interface GenreHeader {
  title: string;
  image: string;
  color: string;
}

export interface GenreShelf {
  title: string;
  items: Rec[];
}

/** A browse item as a card item: its kind is the second field of its `uri`; null when not found. */
export function genreItem(entry: Rec): Rec | null {
  const data = (((entry.content as Rec | undefined)?.data ?? entry.data ?? entry) as Rec) ?? {};
  if (data.__typename === "NotFound" || entry.__typename === "NotFound") return null;
  const uri = text(entry.uri) || text(data.uri);
  const [, kind, id] = uri.split(":");
  if (!kind || !id) return null;
  const profile = data.profile as Rec | undefined;
  const artists = ((data.artists as Rec | undefined)?.items ?? data.artists) as Rec[] | undefined;
  return {
    kind: kind === "episode" ? "podcast" : kind,
    id,
    name: text(data.name) || text(profile?.name),
    nameFa: text(data.nameFa) || undefined,
    imageUrl: imageOf(data.images ?? data.coverArt ?? (data.visuals as Rec | undefined)?.avatarImage ?? data.imageUrl),
    artistNames: Array.isArray(artists)
      ? artists
          .map((a) => text(a.name) || text((a.profile as Rec | undefined)?.name))
          .filter(Boolean)
          .join(", ")
      : "",
    owner: (data.ownerV2 as Rec | undefined)?.data ?? data.owner,
  };
}

/** The genre page from its answer: `results` → `data` → `browse`; "Browse all" and untitled shelves left out. */
export function genrePage(
  answer: Rec | null | undefined,
  locale: Locale,
): { header: GenreHeader; shelves: GenreShelf[] } | null {
  const browse = (((answer?.results as Rec | undefined)?.data as Rec | undefined)?.browse ?? null) as Rec | null;
  if (!browse) return null;
  const h = (browse.header ?? {}) as Rec;
  const en = label(h.title) || label(h);
  const color = h.color ?? h.backgroundColor;
  const header = {
    title: (locale === "fa" && text(h.titleFa)) || en,
    image: imageOf(h.backgroundImage ?? h.image),
    color: typeof color === "string" ? color : text((color as Rec | undefined)?.hex),
  };
  const sections = (((browse.sections as Rec | undefined)?.items ?? browse.sections ?? []) as Rec[]).filter(Boolean);
  const shelves: GenreShelf[] = [];
  for (const s of sections) {
    const data = (s.data ?? {}) as Rec;
    const title = label(data.title) || label(s.title);
    if (!title || title === "Browse all") continue;
    const entries = ((s.sectionItems as Rec | undefined)?.items ?? s.items ?? []) as Rec[];
    const items = entries.map(genreItem).filter((x): x is Rec => !!x);
    if (items.length) shelves.push({ title: (locale === "fa" && text(data.titleFa ?? s.titleFa)) || title, items });
  }
  return { header, shelves };
}

/** The integer id of a podcast route id (its last colon field), or null. */
export function podcastNumber(id: string): number | null {
  const last = id.split(":").pop() ?? "";
  return /^\d+$/.test(last) ? Number(last) : null;
}

/** A podcast record's background: the `hex` of `bg_colors`, else `color`. */
export function podcastBackground(record: Rec): string {
  const bg = record.bg_colors;
  const hex = Array.isArray(bg) ? (bg[0] as Rec | undefined)?.hex : (bg as Rec | undefined)?.hex;
  return text(hex) || text(record.color);
}
