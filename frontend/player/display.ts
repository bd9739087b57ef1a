// How the player shows an entry: title, artist names and list name in the
// interface language, and the lyrics' reading direction and text colour.
import type { Playlist, Track } from "./context";

type Credit =
  string | { name?: string; nameFa?: string; profile?: { name?: string; nameFa?: string }; [k: string]: unknown };

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function displayPlaybackTitle(t: Track | null | undefined, locale: string): string {
  if (!t) return "";
  if (locale === "fa" && trimmed(t.nameFa)) return trimmed(t.nameFa);
  return typeof t.trackName === "string" ? t.trackName : "";
}

export function getPlaybackArtistName(c: Credit): string {
  if (typeof c === "string") return c.trim();
  return trimmed(c?.profile?.name) || trimmed(c?.name);
}

export function persianArtistName(c: Credit): string {
  return typeof c === "string" ? "" : trimmed(c?.nameFa) || trimmed(c?.profile?.nameFa);
}

export function displayPlaybackArtistName(c: Credit, locale: string): string {
  return (locale === "fa" && persianArtistName(c)) || getPlaybackArtistName(c);
}

export function formatPlaybackArtistNames(names: string[]): string {
  return names.filter(Boolean).join(", ");
}

function credits(t: Track): Credit[] {
  const a = t.artists as unknown;
  if (Array.isArray(a)) return a as Credit[];
  if (a && typeof a === "object" && Array.isArray((a as { items?: unknown }).items))
    return (a as { items: Credit[] }).items;
  return [];
}

function fallbackArtist(t: Track): string {
  for (const k of ["artist", "artistName", "artistNames"]) if (trimmed(t[k])) return trimmed(t[k]);
  return "";
}

export function displayPlaybackArtistNames(t: Track | null | undefined, locale: string): string {
  if (!t) return "";
  const list = credits(t);
  const plain = formatPlaybackArtistNames(list.map(getPlaybackArtistName)) || fallbackArtist(t);
  if (locale !== "fa") return plain;
  if (trimmed(t.artistNamesFa)) return trimmed(t.artistNamesFa);
  if (list.some((c) => persianArtistName(c)))
    return formatPlaybackArtistNames(list.map((c) => displayPlaybackArtistName(c, "fa")));
  return plain;
}

export function normalizePlaybackArtists(
  t: Track,
): { profile: { name: string }; nameFa?: string; uri?: string; id?: unknown }[] {
  const out = credits(t)
    .map((c) => {
      const name = getPlaybackArtistName(c);
      if (!name) return null;
      const x = typeof c === "string" ? {} : c;
      return {
        profile: { name },
        ...(persianArtistName(c) ? { nameFa: persianArtistName(c) } : {}),
        ...(typeof x.uri === "string" ? { uri: x.uri } : {}),
        ...(x.id !== undefined ? { id: x.id } : {}),
      };
    })
    .filter((c): c is NonNullable<typeof c> => c !== null);
  if (!out.length && fallbackArtist(t)) return [{ profile: { name: fallbackArtist(t) } }];
  return out;
}

export function displayPlaybackListName(l: Playlist | null | undefined, locale: string): string {
  if (!l) return "";
  return (locale === "fa" && trimmed(l.nameFa)) || (typeof l.name === "string" ? l.name : "");
}

/** The first picture of an entry: a text, or the first element's text or `url`. */
export function pickImage(v: unknown): string {
  if (typeof v === "string") return v;
  if (Array.isArray(v)) {
    const first = v[0] as unknown;
    if (typeof first === "string") return first;
    if (first && typeof (first as { url?: unknown }).url === "string") return (first as { url: string }).url;
  }
  if (v && typeof v === "object") {
    const o = v as Record<string, unknown>;
    for (const k of ["cover", "large", "medium", "small", "url"]) if (typeof o[k] === "string") return o[k] as string;
  }
  return "";
}

// ---- lyrics ----------------------------------------------------------------------

const RTL_LANGS = new Set([
  "ar",
  "arc",
  "azb",
  "ckb",
  "dv",
  "fa",
  "glk",
  "he",
  "iw",
  "lrc",
  "mzn",
  "pnb",
  "prs",
  "ps",
  "sd",
  "syr",
  "ug",
  "ur",
  "yi",
]);

export interface LyricsLine {
  startTimeMs: string;
  words: string;
}

export function lyricsDirection(lines: LyricsLine[], language?: string, isRtl?: boolean): "rtl" | "ltr" {
  if (typeof isRtl === "boolean") return isRtl ? "rtl" : "ltr";
  if (language && RTL_LANGS.has(language.toLowerCase().split(/[-_]/)[0])) return "rtl";
  const text = lines.map((l) => l.words).join(" ");
  const rtl = (text.match(/[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/g) ?? []).length;
  const ltr = (text.match(/[A-Za-z\u00C0-\u024F\u0370-\u03FF\u0400-\u04FF]/g) ?? []).length;
  return rtl > ltr ? "rtl" : "ltr";
}

export function activeLyricsIndex(lines: LyricsLine[], positionMs: number): number {
  let active = -1;
  for (let i = 0; i < lines.length; i++) {
    if (Number(lines[i].startTimeMs) <= positionMs) active = i;
    else break;
  }
  return active;
}

export function lyricsProgress(active: number, count: number): number {
  if (active < 0) return 0;
  return count <= 1 ? 1 : active / (count - 1);
}

function parseHex(v: unknown): string | null {
  if (typeof v === "string") {
    const s = v.trim();
    if (/^#?([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(s)) return s.startsWith("#") ? s : "#" + s;
    try {
      return parseHex(JSON.parse(s));
    } catch {
      return null;
    }
  }
  if (v && typeof v === "object") {
    const o = v as Record<string, unknown>;
    return parseHex(o.hex) ?? parseHex(o.background) ?? parseHex(o.primary);
  }
  return null;
}

export function backgroundColour(v: unknown): string {
  return parseHex(v) ?? "#424242";
}

/** Black or white text for a background, by its relative luminance. */
export function textColourFor(background: string): "#000000" | "#ffffff" {
  let h = background.replace("#", "");
  if (h.length === 3) h = [...h].map((c) => c + c).join("");
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
  const lin = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const l = 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  return l > 0.179 ? "#000000" : "#ffffff";
}
