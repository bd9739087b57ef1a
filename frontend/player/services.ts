// The playback machine's services on the page: the stored queue, the ad
// break, the Sing pair, the continuation of a finished list and the
// recently played entries (where a song's audio comes from is in
// sources.ts). Storage failures fall back to defaults; request failures
// reject with the texts the machine shows.
import { readJson, request } from "../core/api";
import { SERVICE_ORIGIN } from "../core/address";
import type { PersistedPlayback, PlaybackContext, Playlist, Track, TrackId } from "./context";
import type { ContinuationAnswer, ContinuationRequest } from "./continuation";
import { MixerRequestError, type AdBreak } from "./machine";
import { toTrackKey } from "./sources";

export const PLAYBACK_KEY = "morvink_playback_v1";
export const AD_CADENCE_KEY = "morvink_ad_cadence_v1";

function storage(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? localStorage : sessionStorage;
  } catch {
    return null;
  }
}

const isList = (v: unknown): v is Playlist =>
  !!v && typeof v === "object" && Array.isArray((v as { tracks?: unknown }).tracks);

// ---- stored queue ----------------------------------------------------------------

export function hydratePlayback(
  local: Storage | null = storage("local"),
  session: Storage | null = storage("session"),
): PersistedPlayback {
  const out: PersistedPlayback = {
    playlist: null,
    originalPlaylist: null,
    currentIndex: null,
    shuffled: false,
    repeatMode: "off",
    manualQueueIds: [],
    guestPlayCount: 0,
    lastGuestCountedTrackId: null,
    completedSinceAd: 0,
  };
  try {
    const raw = JSON.parse(local?.getItem(PLAYBACK_KEY) ?? "null");
    if (raw && raw.version === 1) {
      if (isList(raw.playlist)) out.playlist = raw.playlist;
      if (isList(raw.originalPlaylist)) out.originalPlaylist = raw.originalPlaylist;
      const n = out.playlist?.tracks.length ?? 0;
      if (n && typeof raw.currentIndex === "number" && Number.isFinite(raw.currentIndex))
        out.currentIndex = Math.min(Math.max(0, Math.floor(raw.currentIndex)), n - 1);
      out.shuffled = raw.shuffled === true;
      out.repeatMode = raw.repeatMode === "one" ? "one" : "off";
      if (Array.isArray(raw.manualQueueIds))
        out.manualQueueIds = raw.manualQueueIds.filter((x: unknown) => typeof x === "string");
      const g = Math.floor(Number(raw.guestPlayCount));
      out.guestPlayCount = Number.isFinite(g) && g >= 0 ? g : 0;
      if (typeof raw.lastGuestCountedTrackId === "string") out.lastGuestCountedTrackId = raw.lastGuestCountedTrackId;
    }
  } catch {
    return hydrateCadence(session, { ...out, playlist: null, originalPlaylist: null, currentIndex: null });
  }
  return hydrateCadence(session, out);
}

function hydrateCadence(session: Storage | null, out: PersistedPlayback): PersistedPlayback {
  try {
    const raw = JSON.parse(session?.getItem(AD_CADENCE_KEY) ?? "null");
    const n = Math.floor(Number(raw?.completedSinceAd));
    if (raw?.version === 1 && Number.isFinite(n) && n >= 0) out.completedSinceAd = n;
  } catch {
    out.completedSinceAd = 0;
  }
  return out;
}

export function persistPlayback(
  c: PlaybackContext,
  local: Storage | null = storage("local"),
  session: Storage | null = storage("session"),
): void {
  try {
    local?.setItem(
      PLAYBACK_KEY,
      JSON.stringify({
        version: 1,
        playlist: c.playlist,
        originalPlaylist: c.originalPlaylist,
        currentIndex: c.currentIndex,
        shuffled: c.shuffled,
        repeatMode: c.repeatMode,
        manualQueueIds: c.manualQueueIds,
        guestPlayCount: c.guestPlayCount,
        lastGuestCountedTrackId: c.lastGuestCountedTrackId,
      }),
    );
  } catch {
    // A full or refused store keeps the previous queue.
  }
  try {
    session?.setItem(AD_CADENCE_KEY, JSON.stringify({ version: 1, completedSinceAd: c.completedSinceAd }));
  } catch {
    // As above.
  }
}

// ---- ad break ---------------------------------------------------------------------

export const AD_CHECK_TIMEOUT_MS = 3000;

export function isAdTrack(v: unknown): v is Track {
  const t = v as Record<string, unknown> | null;
  if (!t || typeof t !== "object" || t.type !== "ad") return false;
  for (const k of ["id", "trackName", "images", "downloadLink", "bucketLink", "streamLink"])
    if (typeof t[k] !== "string") return false;
  if (typeof t.trackDuration !== "number" || !(t.trackDuration > 0) || !Array.isArray(t.artists)) return false;
  return (t.artists as { profile?: { name?: unknown } }[]).every(
    (a) => typeof a?.profile?.name === "string" && a.profile.name !== "",
  );
}

export async function checkAdBreak(token: string | undefined, probe = false): Promise<AdBreak> {
  const headers: Record<string, string> = token ? { authorization: token } : {};
  let r: Response;
  try {
    r = await request("/api/ads/check-break" + (probe ? "?probe=1" : ""), { headers, timeoutMs: AD_CHECK_TIMEOUT_MS });
  } catch (e) {
    if ((e as { name?: string })?.name === "AbortError") throw new Error("Ad break request timed out");
    throw e;
  }
  if (!r.ok) throw new Error(`Ad break request failed with status ${r.status}`);
  const body = await readJson<{ config?: { playAfterTracks?: unknown; adsEnabled?: unknown }; ads?: unknown }>(r);
  const pta = body?.config?.playAfterTracks;
  const enabled = body?.config?.adsEnabled;
  if (
    !body ||
    !Number.isInteger(pta) ||
    (pta as number) <= 0 ||
    (enabled !== undefined && typeof enabled !== "boolean") ||
    !Array.isArray(body.ads) ||
    !body.ads.every(isAdTrack)
  )
    throw new Error("Invalid ad break response");
  return { config: { playAfterTracks: pta as number, adsEnabled: enabled !== false }, ads: body.ads as Track[] };
}

// ---- Sing pair ------------------------------------------------------------------

export async function fetchMixerSources(songAddress: string): Promise<{ vocal: string; accompaniment: string }> {
  const absolute = new URL(songAddress, SERVICE_ORIGIN).href;
  const r = await request("/api/removeVocals?trackUrl=" + encodeURIComponent(absolute), {
    method: "POST",
    headers: { "content-type": "application/json" },
  });
  if (!r.ok) throw new MixerRequestError(r.status);
  const body = await readJson<{ vocal?: unknown; accompaniment?: unknown }>(r);
  if (typeof body?.vocal !== "string" || typeof body?.accompaniment !== "string")
    throw new Error("Invalid mixer response");
  return { vocal: body.vocal, accompaniment: body.accompaniment };
}

// ---- continuation -------------------------------------------------------------------

export function createContinuationClient(token: () => string | undefined, source = "album") {
  return async (req: ContinuationRequest & { limit?: number }): Promise<ContinuationAnswer> => {
    if (!req.seedIds.length) return { tracks: [], nextCursor: req.cursor, hasMore: false };
    const t = token();
    const headers: Record<string, string> = t ? { "x-morvink-token": t } : {};
    const ai = req.aiContinuation !== undefined && req.aiContinuation !== null;
    let r: Response;
    if (ai) {
      r = await request("/api/v3/continue", {
        method: "POST",
        headers: { ...headers, "content-type": "application/json" },
        body: JSON.stringify({
          seed: req.seedIds,
          exclude: req.excludeIds,
          cursor: req.cursor,
          source,
          aiContinuation: req.aiContinuation,
        }),
      });
    } else {
      const q = new URLSearchParams({ seed: req.seedIds.join(","), cursor: String(req.cursor), source });
      if (req.excludeIds.length) q.set("exclude", req.excludeIds.join(","));
      if (req.limit !== undefined) q.set("limit", String(req.limit));
      r = await request("/api/v3/continue?" + q.toString(), { headers });
    }
    if (!r.ok) throw new Error(`continuation failed: ${r.status}`);
    const body =
      (await readJson<{ tracks?: unknown; nextCursor?: unknown; hasMore?: unknown; aiContinuation?: unknown }>(r)) ??
      {};
    const tracks = Array.isArray(body.tracks) ? (body.tracks as Track[]) : [];
    const out: ContinuationAnswer = {
      tracks,
      nextCursor: typeof body.nextCursor === "number" ? body.nextCursor : req.cursor + tracks.length,
      hasMore: body.hasMore !== false,
    };
    if (ai && body.aiContinuation !== undefined) out.aiContinuation = body.aiContinuation;
    return out;
  };
}

// ---- recently played -------------------------------------------------------------------------

export interface RecentlyPlayedEntry {
  itemId: string;
  itemType: "PLAYLIST" | "ARTIST" | "ALBUM" | "TRACK";
  name: string;
  images: string;
  item: Record<string, unknown>;
}

const blank = (v: unknown) => typeof v !== "string" || v.trim() === "";

export function pickImages(o: Record<string, unknown>): string {
  const images = o.images;
  if (Array.isArray(images)) {
    const first = images[0] as unknown;
    if (typeof first === "string") return first;
    if (first && typeof (first as { url?: unknown }).url === "string") return (first as { url: string }).url;
  }
  for (const k of ["images", "image", "cover", "artwork"]) if (!blank(o[k])) return o[k] as string;
  return "";
}

/** What the recently-played list gets for the current track of a list, or null. */
export function toRecentlyPlayedEntry(
  list: Playlist | null,
  track: Track | null,
  continuation: { queueKey: string | null; appendedIds: TrackId[] },
  queueKey: string,
): RecentlyPlayedEntry | null {
  if (!track) return null;
  if (continuation.queueKey === queueKey && continuation.appendedIds.includes(track.id)) return null;
  if (list) {
    const id = [list.id, list.uri].find((v) => !blank(v)) as string | undefined;
    const kind = `${list.type ?? list.kind ?? list.itemType ?? ""}${id ?? ""}`.toLowerCase();
    const type = kind.includes("playlist")
      ? "PLAYLIST"
      : kind.includes("artist")
        ? "ARTIST"
        : kind.includes("album")
          ? "ALBUM"
          : null;
    const name = (list.name ?? list.title) as string | undefined;
    const image = pickImages(list) || pickImages(track);
    if (type && id && !["action-playlist", "undefined", "null"].includes(id.toLowerCase()) && !blank(name) && image) {
      const item: Record<string, unknown> = { ...list };
      for (const k of ["tracks", "items", "songs", "album_tracks", "podcasts"]) delete item[k];
      return { itemId: id, itemType: type, name: name!, images: image, item };
    }
  }
  const name = [track.trackName, track.name, track.title].find((v) => !blank(v)) as string | undefined;
  const image = pickImages(track);
  const id = toTrackKey(track.id);
  if (!id || !name || !image) return null;
  return { itemId: id, itemType: "TRACK", name, images: image, item: { ...track } };
}
