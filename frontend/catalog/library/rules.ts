// The user's library as the signed-in user record holds it: rows by kind,
// targets, pins, the sidebar's drop plan, ownership of playlists, and the
// toasts of drops and playlist additions.
import { bareId, toCatalogId } from "../../core/address";
import { playlistMessages, libraryMessages, type CountKind } from "./messages";

export type LibraryKind = "track" | "album" | "playlist" | "artist" | "podcast";

export const LIBRARY_KIND_ROWS: readonly { kind: LibraryKind; field: string; idField: string; itemField: string }[] = [
  { kind: "track", field: "track", idField: "trackId", itemField: "track" },
  { kind: "album", field: "album", idField: "albumId", itemField: "album" },
  { kind: "playlist", field: "playlist", idField: "playlistId", itemField: "playlist" },
  { kind: "artist", field: "userArtist", idField: "artistId", itemField: "artist" },
  { kind: "podcast", field: "persianPodcast", idField: "persianPodcastId", itemField: "persianPodcast" },
];

export const MAX_PINS = 6;

export type Row = Record<string, unknown>;
export type UserData = Record<string, unknown>;

export interface LibraryTarget {
  kind: LibraryKind;
  id: string;
}

export function libraryKindOf(record: Row): LibraryKind | null {
  const t = String(record.type ?? record.kind ?? "");
  if (t === "track" || t === "mp3") return "track";
  if (t === "podcast" || t === "persianPodcast") return "podcast";
  if (t === "playlist" || t === "playlistMorvink") return "playlist";
  if (t === "artist" || t === "album") return t;
  return null;
}

export function resolveLibraryTarget(record: Row): LibraryTarget | null {
  const kind = libraryKindOf(record);
  const raw = record.trackId ?? record.playlistId ?? record.artistId ?? record.id;
  if (!kind || raw === undefined || raw === null || raw === "") return null;
  const id = String(raw);
  if (kind === "track" || kind === "podcast") return { kind, id };
  return { kind, id: toCatalogId(kind, id, record) };
}

function rowsOf(userData: UserData | null | undefined, field: string): Row[] {
  const v = userData?.[field];
  return Array.isArray(v) ? (v as Row[]) : [];
}

function rowId(row: Row, idField: string): string {
  return String(row[idField] ?? (idField === "albumId" ? row.id : "") ?? "");
}

export function libraryRowFor(userData: UserData | null | undefined, target: LibraryTarget | null): Row | null {
  if (!target) return null;
  const kindRow = LIBRARY_KIND_ROWS.find((r) => r.kind === target.kind)!;
  return rowsOf(userData, kindRow.field).find((row) => rowId(row, kindRow.idField) === target.id) ?? null;
}

/** Whether every record is in the library. */
export function isInLibrary(userData: UserData | null | undefined, records: Row[]): boolean {
  if (!records.length) return false;
  return records.every((record) => {
    const kind = libraryKindOf(record);
    const target = resolveLibraryTarget(record);
    if (!kind || !target) return false;
    if (kind === "album") {
      const bare = bareId(String(record.albumId ?? record.id ?? ""));
      return rowsOf(userData, "album").some((row) => {
        const id = String(row.albumId ?? row.id ?? "");
        return id === bare || id === "spotify:album:" + bare;
      });
    }
    return libraryRowFor(userData, target) !== null;
  });
}

export interface PinnedRow {
  key: string;
  kind: LibraryKind;
  id: string;
  row: Row;
  item: Row;
}

/** The pinned rows of all kinds, by `pinOrder` (missing last) then `pinnedAt`, the first six. */
export function pinnedRows(userData: UserData | null | undefined): PinnedRow[] {
  const all: PinnedRow[] = [];
  for (const kindRow of LIBRARY_KIND_ROWS) {
    for (const row of rowsOf(userData, kindRow.field)) {
      const item = row[kindRow.itemField] as Row | undefined;
      if (!row.pinnedAt || !item) continue;
      const id = rowId(row, kindRow.idField);
      all.push({ key: `${kindRow.kind}:${id}`, kind: kindRow.kind, id, row, item });
    }
  }
  const order = (r: PinnedRow) => (typeof r.row.pinOrder === "number" ? r.row.pinOrder : Infinity);
  all.sort((a, b) => order(a) - order(b) || String(a.row.pinnedAt).localeCompare(String(b.row.pinnedAt)));
  return all.slice(0, MAX_PINS);
}

/** Moves the row with `key` to `index` (one less when moving down), clamped. */
export function movePinnedRows<T extends { key: string }>(rows: readonly T[], key: string, index: number): T[] {
  const from = rows.findIndex((r) => r.key === key);
  if (from < 0) return [...rows];
  const rest = rows.filter((_, i) => i !== from);
  const to = Math.max(0, Math.min(rest.length, index > from ? index - 1 : index));
  rest.splice(to, 0, rows[from]);
  return rest;
}

export type RailTarget =
  "songs" | "albums" | "artists" | "playlists" | "podcasts" | "favorite-songs" | "favorites" | "pins";

const SECTION_OF: Record<LibraryKind, RailTarget> = {
  track: "songs",
  album: "albums",
  artist: "artists",
  playlist: "playlists",
  podcast: "podcasts",
};

/** Whether a drag of this kind lights up the sidebar target ("playlist:<id>" for own playlists). */
export function railDropPlan(dragKind: LibraryKind, target: RailTarget | `playlist:${string}`): boolean {
  if (dragKind === "track")
    return target === "songs" || target === "favorite-songs" || target === "pins" || target.startsWith("playlist:");
  return target === SECTION_OF[dragKind] || target === "favorites" || target === "pins";
}

export interface DropOps {
  save(target: LibraryTarget): Promise<void>;
  favorite(target: LibraryTarget): Promise<void>;
  /** Resolves "ok", or "limit" for a refusal whose reason is "limit-reached"; other refusals reject. */
  pin(target: LibraryTarget): Promise<"ok" | "limit">;
  refresh(): Promise<void> | void;
  toast(text: string, kind: "success" | "error"): void;
}

type Texts = (typeof libraryMessages)["en"];

function countKind(targets: LibraryTarget[]): CountKind {
  const kinds = new Set(targets.map((t) => t.kind));
  if (kinds.size !== 1) return "items";
  return ({ track: "songs", album: "albums", artist: "artists", playlist: "playlists", podcast: "podcasts" } as const)[
    targets[0].kind
  ];
}

/** Runs a drop of library targets onto a sidebar target and shows its toasts. */
export async function runRailDrop(
  targetKey: RailTarget,
  targets: LibraryTarget[],
  ops: DropOps,
  t: Texts,
): Promise<void> {
  if (!targets.length) return;
  try {
    if (targetKey === "pins") {
      let pinned = 0;
      for (const target of targets) {
        await ops.save(target);
        if ((await ops.pin(target)) === "limit") {
          ops.toast(t.pinLimit, "error");
          break;
        }
        pinned++;
      }
      if (pinned) ops.toast(pinned === 1 ? t.pinned : t.countPinned(pinned), "success");
    } else if (targetKey === "favorite-songs" || targetKey === "favorites") {
      for (const target of targets) await ops.favorite(target);
      const kind = targetKey === "favorite-songs" ? "songs" : countKind(targets) === "songs" ? "songs" : "items";
      ops.toast(targets.length === 1 ? t.addedToFavorites : t.countAddedToFavorites(targets.length, kind), "success");
    } else {
      for (const target of targets) await ops.save(target);
      ops.toast(
        targets.length === 1 ? t.addedToLibrary : t.countAddedToLibrary(targets.length, countKind(targets)),
        "success",
      );
    }
  } catch (e) {
    console.error("[actions/library]", e);
    ops.toast(t.saveFailed, "error");
  } finally {
    await ops.refresh();
  }
}

export interface AddResult {
  added: number;
  duplicates: number;
  failed: number;
}

type PlaylistTexts = (typeof playlistMessages)["en"];

/**
 * The toast after adding songs to a playlist. Songs the service could not add
 * are never reported as already present: with none added the add failed;
 * otherwise the count not added follows the added text.
 */
export function addResultToast(r: AddResult, name: string, t: PlaylistTexts): { text: string; ok: boolean } {
  const added = Math.max(0, r.added | 0);
  const duplicates = Math.max(0, r.duplicates | 0);
  const failed = Math.max(0, r.failed | 0);
  if (failed > 0 && added === 0) return { text: t.addFailed, ok: false };
  let text: string;
  if (added === 0) text = duplicates === 1 ? t.alreadyInOne(name) : t.allAlreadyIn(duplicates, name);
  else text = added === 1 ? t.addedTo(name) : t.countAddedTo(added, name);
  if (added > 0 && duplicates > 0) text += t.alreadyThere(duplicates);
  if (failed > 0) text += t.notAdded(failed);
  return { text, ok: true };
}

/**
 * Whether a playlist record is the user's own: a user playlist that is marked
 * `myplaylist` or whose identifier's third field starts with the user id and "_".
 */
export function isOwnedPlaylist(record: Row | null | undefined, userId: unknown): boolean {
  if (!record || userId === undefined || userId === null || userId === "") return false;
  const ids = [record.originalId, record.uri, record.id, record.playlistId].filter(
    (v): v is string => typeof v === "string",
  );
  const ownedForm = (v: string) => /^(spotify:playlistMorvink:|morvink:playlist:)/.test(v);
  const userPlaylist =
    record.myplaylist === true ||
    record.kind === "playlistMorvink" ||
    record.subtype === "myplaylist" ||
    ids.some(ownedForm);
  if (!userPlaylist) return false;
  if (record.myplaylist === true) return true;
  const prefix = String(userId) + "_";
  return ids.some((v) => (v.split(":")[2] ?? "").startsWith(prefix));
}

/** Newest first by `updatedAt` (else `dateCreated`; no time last), ties by name. */
export function sortUserPlaylists<T extends Row>(playlists: readonly T[]): T[] {
  const time = (p: Row) => {
    const v = Date.parse(String(p.updatedAt ?? p.dateCreated ?? ""));
    return Number.isFinite(v) ? v : -Infinity;
  };
  const name = (p: Row) => String(p.name ?? p.title ?? "");
  return [...playlists].sort((a, b) => time(b) - time(a) || name(a).localeCompare(name(b)));
}

/** The limit refusal of an import request, or null for any other answer. */
export function importLimitText(status: number, body: Row | null, t: Texts): string | null {
  if (status !== 429 || !body) return null;
  const limit = typeof body.limit === "number" && body.limit > 0 ? body.limit : null;
  if (body.code === "active_limit_reached") return t.activeLimit(limit ?? 3);
  if (body.code === "daily_limit_reached") return t.dailyLimit(limit ?? 20);
  return null;
}

export const IMPORT_LIMIT_SHOW_MS = 7000;

/**
 * The follow button's request queue: one request at a time, clicks while one
 * runs coalesce into the last wanted state, which is sent only when it differs
 * from what the finished request set.
 */
export class FollowQueue {
  private running = false;
  private queued: boolean | null = null;
  constructor(
    private send: (follow: boolean) => Promise<void>,
    private onFailure: (wanted: boolean) => void,
  ) {}

  async want(follow: boolean): Promise<void> {
    if (this.running) {
      this.queued = follow;
      return;
    }
    let next: boolean | null = follow;
    while (next !== null) {
      this.running = true;
      const sent: boolean = next;
      try {
        await this.send(sent);
      } catch {
        this.onFailure(sent);
      }
      this.running = false;
      next = this.queued !== null && this.queued !== sent ? this.queued : null;
      this.queued = null;
    }
  }
}

/** The catalogue form of an artist id for the follow requests. */
export function followArtistId(id: string): string {
  return id.includes(":") ? id : "spotify:artist:" + id;
}

/**
 * The toast after a single song's tap in the playlist sheet: a removal that
 * leaves the song nowhere is a removal from the library.
 */
export function singleTapToast(
  removed: boolean,
  name: string,
  after: { likedSongs: boolean; playlists: { containsTrack: boolean }[] },
  t: PlaylistTexts,
): string {
  if (!removed) return t.addedTo(name);
  const somewhere = after.likedSongs || after.playlists.some((p) => p.containsTrack);
  return somewhere ? t.removedFrom(name) : t.removedFromLibrary;
}

/** Whether the user record has the record among its favourites. */
export function isFavorited(userData: UserData | null | undefined, record: Row): boolean {
  return !!libraryRowFor(userData, resolveLibraryTarget(record))?.favoritedAt;
}
