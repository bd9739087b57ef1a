// The cover generator's settings: where they start, the clamped positions and
// the request body of "Generate Image".
import type { Rec } from "./tracks";

export interface Position {
  x: number;
  y: number;
}

export interface CoverSettings {
  artistImageUrl: string;
  text: string;
  textColor: string;
  fontSize: number;
  fontWeight: string;
  fontFamily: string;
  textAlign: "left" | "center" | "right";
  textPosition: Position;
  icon: string | null;
  iconPosition: Position;
  iconScale: number;
}

/** The playlist's name over its last song's artist picture (the artist and song name when unnamed). */
export function initialCover(name: string, track: Rec | null): CoverSettings {
  const song = track ? [String(track.artist ?? ""), String(track.name ?? "")].filter(Boolean).join(" - ") : "";
  return {
    artistImageUrl: String(track?.artistImage ?? ""),
    text: name.trim() ? name : song,
    textColor: "#ffffff",
    fontSize: 110,
    fontWeight: "bold",
    fontFamily: "dana, sans-serif",
    textAlign: "left",
    textPosition: { x: 5, y: 75 },
    icon: null,
    iconPosition: { x: 20, y: 20 },
    iconScale: 100,
  };
}

/** A position field in percent: 0..100, 0 for what is not a number. */
export function clampPercent(value: number): number {
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
}

export function coverRequest(s: CoverSettings, playlistId: string): Record<string, unknown> {
  const at = (p: Position) => ({ x: clampPercent(p.x), y: clampPercent(p.y) });
  return {
    artistImageUrl: s.artistImageUrl,
    customText: s.text,
    textPosition: at(s.textPosition),
    textColor: s.textColor,
    fontSize: s.fontSize,
    fontWeight: s.fontWeight,
    fontFamily: s.fontFamily,
    textAlign: s.textAlign,
    customIcon: s.icon,
    iconPosition: at(s.iconPosition),
    iconScale: s.iconScale,
    playlistId,
  };
}
