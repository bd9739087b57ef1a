// Small queue fixtures for the web player's tests.
import { vi } from "vitest";
import { createInitialPlaybackContext, type PlaybackContext, type Playlist, type Track } from "../context";
import type { PlaybackDependencies } from "../machine";
import { crossfadeSessionMachine, type CrossfadeSnapshot } from "../machine/crossfadeSession";

export function song(id: string | number, extra: Partial<Track> = {}): Track {
  return { id, trackName: `Song ${id}`, downloadLink: `/api/mp3/${id}.mp3`, trackDuration: 200_000, ...extra };
}

export function list(ids: (string | number)[], extra: Partial<Playlist> = {}): Playlist {
  return { id: "list-1", name: "List", tracks: ids.map((id) => song(id)), ...extra };
}

export function contextWith(fields: Partial<PlaybackContext>): PlaybackContext {
  return { ...createInitialPlaybackContext({ authStatus: "authenticated" }), ...fields };
}

/** A crossfade session under way toward the given index: its incoming song sounds. */
export function crossfadeSession(targetIndex: number, targetTrackId: string | number): CrossfadeSnapshot {
  return crossfadeSessionMachine.resolveState({
    value: { incoming: "active", bar: "outgoing" },
    context: {
      mixPlan: null,
      direction: "natural",
      targetIndex,
      targetTrackId,
      incomingPlaylist: null,
      durationSeconds: 5,
      syncRemainingSeconds: 0,
      incomingUri: null,
      startedAtMs: 0,
    },
  });
}

/** Services for a playback machine that plays nothing aloud: sources resolve at once, nothing continues. */
export const quietDeps: PlaybackDependencies = {
  hydrate: async () => ({}),
  resolveSource: async (t) => `blob:${t.id}`,
  checkAds: async () => ({ config: { playAfterTracks: 99 }, ads: [] }),
  loadMixer: async () => ({ vocal: "", accompaniment: "" }),
  fetchContinuation: async (r) => ({ tracks: [], nextCursor: r.cursor, hasMore: false }),
  persist: () => {},
  requireAuthentication: vi.fn(),
  notifyTrackUnavailable: () => {},
  notifyMixerUnavailable: () => {},
  notifyMixerServerError: () => {},
  track: () => {},
  product: () => {},
  nowMilliseconds: () => 0,
};
