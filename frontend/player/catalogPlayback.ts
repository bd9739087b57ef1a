// The web player's side of the catalogue's play and queue requests: the
// catalogue pages hand over service song records; this turns them into
// queue entries and sends the playback machine the matching events.
// Called on the page's main thread only; registered while the player is
// mounted.
import { setCatalogPlayback, type CatalogPlayback, type PlayableList } from "../catalog";
import type { PlaybackContext, Playlist, Track } from "./context";
import type { PlaybackEvent } from "./machine";

export interface PlaybackActorLike {
  send(event: PlaybackEvent): void;
  getSnapshot(): { context: PlaybackContext };
}

type Rec = Record<string, unknown>;

const text = (v: unknown) => (typeof v === "string" && v ? v : undefined);

/** A queue entry for a service song record; records without an id are left out. */
export function toPlayerTrack(r: Rec): Track | null {
  const id = r.id ?? r.trackId;
  if ((typeof id !== "string" || !id) && typeof id !== "number") return null;
  const duration = r.trackDuration ?? r.duration_ms ?? r.durationMs;
  return {
    ...r,
    id,
    type: text(r.type) ?? "track",
    trackName: text(r.trackName) ?? text(r.name) ?? text(r.title),
    ...(typeof duration === "number" && Number.isFinite(duration) ? { trackDuration: duration } : {}),
  };
}

const entries = (records: Rec[]) => records.map(toPlayerTrack).filter((t): t is Track => t !== null);

export function catalogPlaybackFor(actor: PlaybackActorLike, random: () => number = Math.random): CatalogPlayback {
  const hasQueue = () => !!actor.getSnapshot().context.playlist?.tracks.length;
  // Queueing with nothing in the player makes the songs the queue, paused.
  const queueOr = (type: "APPEND_TRACKS" | "ENQUEUE_TRACKS", records: Rec[]) => {
    const tracks = entries(records);
    if (!tracks.length) return;
    if (hasQueue()) actor.send({ type, tracks });
    else
      actor.send({
        type: "LOAD_PLAYLIST",
        playlist: { id: `queue:${tracks[0].id}`, tracks },
        index: 0,
        autoplay: false,
      });
  };
  return {
    playList(list: PlayableList, startIndex: number, options = {}) {
      const all = list.tracks.map(toPlayerTrack);
      const tracks = all.filter((t): t is Track => t !== null);
      if (!tracks.length) return;
      const playlist: Playlist = { ...list, tracks };
      // The start song keeps its place when records without an id are left out.
      const kept = all.slice(0, Math.max(0, startIndex)).filter((t) => t !== null).length;
      const index = options.shuffle ? Math.floor(random() * tracks.length) : Math.min(kept, tracks.length - 1);
      actor.send({ type: "LOAD_PLAYLIST", playlist, index, autoplay: true });
      const c = actor.getSnapshot().context;
      if (options.shuffle && !c.shuffled && c.playlist?.id === list.id) actor.send({ type: "TOGGLE_SHUFFLE" });
    },
    enqueue: (records) => queueOr("APPEND_TRACKS", records),
    playNext: (records) => queueOr("ENQUEUE_TRACKS", records),
  };
}

/** Registers the player with the catalogue pages; the returned function unregisters it. */
export function registerCatalogPlayback(actor: PlaybackActorLike): () => void {
  setCatalogPlayback(catalogPlaybackFor(actor));
  return () => setCatalogPlayback(null);
}
