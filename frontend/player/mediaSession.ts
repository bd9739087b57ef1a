// The operating system's media session for the web player: the action
// handlers (media keys, lock screen), the seek actions of podcasts and the
// position state. [main] Engines without a media session, or without one of
// its actions, are left alone: every call is guarded.
import { isPodcast, type PlaybackContext, type Track } from "./context";
import type { PlaybackEvent } from "./machine";

export const SEEK_BACKWARD_SECONDS = 15;
export const SEEK_FORWARD_SECONDS = 30;

type Details = { seekTime?: number; seekOffset?: number };

export interface MediaSessionLike {
  setActionHandler(action: string, handler: ((details: Details) => void) | null): void;
  setPositionState?(state?: { duration: number; playbackRate: number; position: number }): void;
}

/** The position state: the element's duration, else the entry's; none without a known duration. */
export function mediaPositionState(elementDuration: number, entry: Track | null, rate: number, position: number) {
  const fromEntry = typeof entry?.trackDuration === "number" ? entry.trackDuration / 1000 : 0;
  const duration = Number.isFinite(elementDuration) && elementDuration > 0 ? elementDuration : fromEntry;
  if (!(duration > 0)) return null;
  const at = Number.isFinite(position) ? position : 0;
  return { duration, playbackRate: rate > 0 ? rate : 1, position: Math.min(duration, Math.max(0, at)) };
}

export interface MediaSessionDeps {
  context(): PlaybackContext;
  current(): Track | null;
  send(e: PlaybackEvent): void;
  /** A `PLAY` from the media keys counts as a user gesture. */
  gesture(): void;
  /** Whether the output already plays healthily (a "play" then only publishes again). */
  playingHealthily(): boolean;
  republish(): void;
  /** Moves the element at once, ahead of the machine. */
  seekElement(seconds: number): void;
  updatePosition(): void;
}

/** Sets the action handlers; call again when the current entry changes between podcast and song. */
export function bindMediaSession(session: MediaSessionLike, deps: MediaSessionDeps) {
  const set = (action: string, fn: ((d: Details) => void) | null) => {
    try {
      session.setActionHandler(action, fn);
    } catch {
      // Not offered here.
    }
  };
  const seek = (seconds: number) => {
    const c = deps.context();
    if (c.crossfadeSession) deps.send({ type: "AUDIO.CROSSFADE_CANCELLED" });
    const d = c.duration > 0 ? c.duration : Infinity;
    const at = Math.min(d, Math.max(0, seconds));
    deps.send({ type: "SEEK", position: at });
    deps.seekElement(at);
    deps.updatePosition();
  };
  set("play", () => {
    if (deps.playingHealthily()) return deps.republish();
    deps.gesture();
    deps.send({ type: "PLAY", cause: "media_session" });
  });
  set("pause", () => deps.send({ type: "PAUSE", cause: "media_session" }));
  set("nexttrack", () => deps.send({ type: "NEXT", cause: "media_session" }));
  set("previoustrack", () => deps.send({ type: "PREVIOUS", cause: "media_session" }));
  set("seekto", (d) => typeof d.seekTime === "number" && Number.isFinite(d.seekTime) && seek(d.seekTime));
  if (isPodcast(deps.current())) {
    set("seekbackward", (d) => seek(deps.context().position - (d.seekOffset || SEEK_BACKWARD_SECONDS)));
    set("seekforward", (d) => seek(deps.context().position + (d.seekOffset || SEEK_FORWARD_SECONDS)));
  } else {
    set("seekbackward", null);
    set("seekforward", null);
  }
}
