// The tracks of a collection, for playing or queueing it: one request per
// address at a time, non-empty answers kept until the collection changes
// (a playlist edit forgets its list, so the next play reads the new songs).
import {
  bareId,
  collectionBareId,
  encodeSegment,
  isMorvinkPlaylist,
  type CatalogRecord,
  appendQueryParams,
} from "../core/address";
import { readJson, request } from "../core/api";
import { URLS } from "../core/urls";

export interface CollectionRecord extends CatalogRecord {
  type?: string;
}

export function collectionAddress(record: CollectionRecord): string | null {
  const id = record.id ?? record.playlistId ?? record.uri;
  if (!id) return null;
  const kind = record.type ?? record.kind;
  if (kind === "playlist" || kind === "playlistMorvink") {
    if (isMorvinkPlaylist(record)) return appendQueryParams(URLS.PLAYLIST_MORVINK_V3, { id, all: true });
    return `${URLS.PLAYLIST_V3}/${encodeSegment(collectionBareId(id))}`;
  }
  const path = { album: URLS.ALBUM_V3, artist: URLS.ARTIST_V3, show: URLS.SHOW_V3 }[kind ?? ""];
  return path ? `${path}/${encodeSegment(collectionBareId(id))}` : null;
}

type Answer = Record<string, unknown>;

export function tracksOf(answer: Answer | null): unknown[] {
  if (!answer) return [];
  for (const key of ["tracks", "items", "songs", "album_tracks", "podcasts"]) {
    const v = answer[key];
    if (Array.isArray(v) && v.length) return v;
  }
  const top = (answer.artistUnion as { discography?: { topTracks?: unknown } } | undefined)?.discography?.topTracks;
  if (Array.isArray(top)) return top;
  const items = (top as { items?: unknown } | undefined)?.items;
  return Array.isArray(items) ? items : [];
}

const running = new Map<string, Promise<unknown[]>>();
const owners = new Map<string, string>();

export function fetchCollectionTracks(record: CollectionRecord): Promise<unknown[]> {
  const address = collectionAddress(record);
  if (!address) return Promise.resolve([]);
  const known = running.get(address);
  if (known) return known;
  const p = (async () => {
    try {
      const r = await request(address, { timeoutMs: 10000 });
      return r.ok ? tracksOf(await readJson<Answer>(r)) : [];
    } catch {
      return [];
    }
  })();
  running.set(address, p);
  owners.set(address, bareId(String(record.id ?? record.playlistId ?? record.uri)));
  void p.then((tracks) => {
    if (!tracks.length) running.delete(address);
  });
  return p;
}

/**
 * Forgets the kept track list of a collection after its songs changed, under
 * every identifier form that names it (full or bare).
 */
export function forgetCollectionTracks(record: CollectionRecord): void {
  const id = record.id ?? record.playlistId ?? record.uri;
  if (!id) return;
  const bare = bareId(id);
  for (const [address, owner] of owners) {
    if (owner === bare) {
      running.delete(address);
      owners.delete(address);
    }
  }
}
