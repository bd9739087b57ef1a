import { describe, expect, it } from "vitest";
import type { PlaybackContext } from "./context";
import type { PlaybackEvent } from "./machine";
import { bindMediaSession, mediaPositionState, type MediaSessionLike } from "./mediaSession";
import { contextWith, crossfadeSession, list, song } from "./testing/fixture";

const crossfade = crossfadeSession(1, "b");
const playing = (over: Partial<PlaybackContext> = {}) =>
  contextWith({
    playlist: list(["a", "b"]),
    currentIndex: 0,
    resolvedPrimarySource: "/api/mp3/a.mp3",
    desiredTransport: "playing",
    ...over,
  });

describe("media session", () => {
  it.each([
    ["the element's duration", 200, 180_000, 1, 50, { duration: 200, playbackRate: 1, position: 50 }],
    [
      "the entry's duration when the element has none",
      NaN,
      180_000,
      1,
      50,
      { duration: 180, playbackRate: 1, position: 50 },
    ],
    [
      "a position past the end is held at the end",
      100,
      undefined,
      1.5,
      130,
      { duration: 100, playbackRate: 1.5, position: 100 },
    ],
    ["no rate counts as 1", 100, undefined, 0, -3, { duration: 100, playbackRate: 1, position: 0 }],
    ["no duration known: cleared", 0, undefined, 1, 10, null],
  ])("position state from %s", (_n, elDuration, entryMs, rate, position, want) => {
    expect(mediaPositionState(elDuration, song("a", { trackDuration: entryMs }), rate, position)).toEqual(want);
  });

  function sessionRig(entry = song("a"), ctx = playing({ position: 40, duration: 100 })) {
    const handlers = new Map<string, ((d: { seekTime?: number; seekOffset?: number }) => void) | null>();
    const session: MediaSessionLike = { setActionHandler: (a, fn) => void handlers.set(a, fn) };
    const sent: PlaybackEvent[] = [];
    const moved: number[] = [];
    let healthy = false;
    let gestures = 0;
    let republished = 0;
    bindMediaSession(session, {
      context: () => ctx,
      current: () => entry,
      send: (e) => void sent.push(e),
      gesture: () => void gestures++,
      playingHealthily: () => healthy,
      republish: () => void republished++,
      seekElement: (t) => void moved.push(t),
      updatePosition: () => {},
    });
    return {
      handlers,
      sent,
      moved,
      setHealthy: (h: boolean) => (healthy = h),
      counts: () => ({ gestures, republished }),
    };
  }

  it.each([
    ["a podcast, default offsets", song("p", { type: "persianPodcast" }), {}, {}, [25, 70]],
    [
      "a podcast, given offsets",
      song("p", { type: "persianPodcast" }),
      { seekOffset: 10 },
      { seekOffset: 10 },
      [30, 50],
    ],
  ])("seek actions of %s", (_n, entry, back, fwd, want) => {
    const r = sessionRig(entry);
    r.handlers.get("seekbackward")!(back);
    r.handlers.get("seekforward")!(fwd);
    expect(r.sent).toEqual(want.map((position) => ({ type: "SEEK", position })));
    expect(r.moved).toEqual(want);
  });

  it("songs have no seek-forward or seek-backward handlers; seeks stay within the song", () => {
    const r = sessionRig(song("a"), playing({ position: 95, duration: 100 }));
    expect(r.handlers.get("seekbackward")).toBeNull();
    expect(r.handlers.get("seekforward")).toBeNull();
    r.handlers.get("seekto")!({ seekTime: 130 });
    r.handlers.get("seekto")!({});
    expect(r.sent).toEqual([{ type: "SEEK", position: 100 }]);
  });

  it("seekto during a crossfade cancels it first; play counts as a gesture unless already playing healthily", () => {
    const r = sessionRig(song("a"), playing({ crossfadeSession: crossfade, duration: 100 }));
    r.handlers.get("seekto")!({ seekTime: 12 });
    r.handlers.get("play")!({});
    r.setHealthy(true);
    r.handlers.get("play")!({});
    expect(r.sent.map((e) => e.type)).toEqual(["AUDIO.CROSSFADE_CANCELLED", "SEEK", "PLAY"]);
    expect(r.counts()).toEqual({ gestures: 1, republished: 1 });
  });
});
