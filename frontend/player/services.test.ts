import { describe, expect, it } from "vitest";
import { createInitialPlaybackContext } from "./context";
import {
  checkAdBreak,
  createContinuationClient,
  fetchMixerSources,
  hydratePlayback,
  persistPlayback,
  PLAYBACK_KEY,
  toRecentlyPlayedEntry,
} from "./services";
import { json, type TestServer } from "../testing/server";
import { useLoopbackService } from "./testing/loopback";
import { contextWith, list, song } from "./testing/fixture";

function memoryStorage(values: Record<string, string> = {}): Storage {
  const m = new Map(Object.entries(values));
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

describe("stored queue", () => {
  it.each([
    {
      name: "index 7.9 of five becomes 4, repeat 'all' becomes off",
      stored: {
        version: 1,
        playlist: list(["a", "b", "c", "d", "e"]),
        currentIndex: 7.9,
        repeatMode: "all",
        shuffled: "yes",
      },
      want: { currentIndex: 4, repeatMode: "off", shuffled: false },
    },
    {
      name: "a list without tracks is dropped and the index with it",
      stored: { version: 1, playlist: { id: "x" }, currentIndex: 0, guestPlayCount: -2, manualQueueIds: ["a", 3] },
      want: { playlist: null, currentIndex: null, guestPlayCount: 0, manualQueueIds: ["a"] },
    },
    {
      name: "another version restores nothing",
      stored: { version: 2, playlist: list(["a"]), currentIndex: 0 },
      want: { playlist: null, currentIndex: null },
    },
  ])("$name", ({ stored, want }) => {
    const got = hydratePlayback(memoryStorage({ [PLAYBACK_KEY]: JSON.stringify(stored) }), memoryStorage());
    expect(got).toMatchObject(want);
  });

  it("an unreadable store gives the defaults; a written context reads back", () => {
    expect(hydratePlayback(memoryStorage({ [PLAYBACK_KEY]: "{" }), memoryStorage()).playlist).toBeNull();
    const local = memoryStorage();
    const session = memoryStorage();
    const c = contextWith({ playlist: list(["a", "b"]), currentIndex: 1, repeatMode: "one", completedSinceAd: 2 });
    persistPlayback(c, local, session);
    expect(hydratePlayback(local, session)).toMatchObject({ currentIndex: 1, repeatMode: "one", completedSinceAd: 2 });
    const full = {
      ...memoryStorage(),
      setItem: () => {
        throw new Error("full");
      },
    } as Storage;
    expect(() => persistPlayback(c, full, full)).not.toThrow();
  });
});

describe("service requests against a loopback server", () => {
  const service = useLoopbackService();

  const ad = {
    type: "ad",
    id: "ad1",
    trackName: "Ad",
    images: "i",
    downloadLink: "d",
    bucketLink: "b",
    streamLink: "s",
    trackDuration: 15,
    artists: [{ profile: { name: "Brand" } }],
  };

  it.each([
    {
      answer: [200, { config: { playAfterTracks: 2 }, ads: [ad] }],
      want: { config: { playAfterTracks: 2, adsEnabled: true }, ads: [ad] },
    },
    { answer: [503, {}], error: "Ad break request failed with status 503" },
    { answer: [200, { config: { playAfterTracks: 0 }, ads: [] }], error: "Invalid ad break response" },
    {
      answer: [200, { config: { playAfterTracks: 2 }, ads: [{ ...ad, artists: [{}] }] }],
      error: "Invalid ad break response",
    },
  ])("ad break answer $answer.0", async ({ answer, want, error }) => {
    service.server.handle = (_r, res) => json(res, answer[0] as number, answer[1]);
    const got = checkAdBreak("tok");
    if (error) await expect(got).rejects.toThrow(error);
    else await expect(got).resolves.toEqual(want);
    expect(service.server.seen[0].headers.authorization).toBe("tok");
  });

  it("the Sing pair asks with the absolute song address; a 404 is a mixer error with its status", async () => {
    service.server.handle = (_r, res) => json(res, 200, { vocal: "/v.mp3", accompaniment: "/a.mp3" });
    await expect(fetchMixerSources("/api/mp3/7.mp3")).resolves.toEqual({ vocal: "/v.mp3", accompaniment: "/a.mp3" });
    expect(service.server.seen[0].url).toBe(
      "/api/removeVocals?trackUrl=" + encodeURIComponent("https://morvink.app/api/mp3/7.mp3"),
    );
    service.server.handle = (_r, res) => json(res, 404, {});
    await expect(fetchMixerSources("/x")).rejects.toMatchObject({ name: "MixerRequestError", status: 404 });
    service.server.handle = (_r, res) => json(res, 200, { vocal: 1 });
    await expect(fetchMixerSources("/x")).rejects.toThrow("Invalid mixer response");
  });

  it("the continuation sends seeds and exclusions, counts the cursor and fails with its status", async () => {
    const fetchMore = createContinuationClient(() => "tok");
    service.server.handle = (_r, res) => json(res, 200, { tracks: [song("n1"), song("n2")] });
    const got = await fetchMore({ seedIds: ["a", "b"], excludeIds: ["a"], cursor: 3 });
    expect(got).toMatchObject({ nextCursor: 5, hasMore: true });
    expect(service.server.seen[0].url).toBe("/api/v3/continue?seed=a%2Cb&cursor=3&source=album&exclude=a");
    expect(service.server.seen[0].headers["x-morvink-token"]).toBe("tok");
    service.server.handle = (_r, res) => json(res, 502, {});
    await expect(fetchMore({ seedIds: ["a"], excludeIds: [], cursor: 0 })).rejects.toThrow("continuation failed: 502");
    await expect(fetchMore({ seedIds: [], excludeIds: [], cursor: 0 })).resolves.toEqual({
      tracks: [],
      nextCursor: 0,
      hasMore: false,
    });
  });
});

describe("recently played", () => {
  const t = song("t1", { images: [{ url: "/t.jpg" }] });
  const none = { queueKey: null, appendedIds: [] };
  it.each([
    [
      "a playlist",
      { id: "pl-1", type: "playlist", name: "Mix", images: ["/p.jpg"], tracks: [t] },
      { itemId: "pl-1", itemType: "PLAYLIST", images: "/p.jpg" },
    ],
    [
      "an album without its own picture",
      { id: "album:9", name: "LP", tracks: [t] },
      { itemId: "album:9", itemType: "ALBUM", images: "/t.jpg" },
    ],
    [
      "an action list",
      { id: "action-playlist", type: "playlist", name: "X", image: "/x.jpg", tracks: [t] },
      { itemId: "t1", itemType: "TRACK" },
    ],
    [
      "a list of no known kind",
      { id: "q", name: "Q", tracks: [t] },
      { itemId: "t1", itemType: "TRACK", name: "Song t1" },
    ],
  ])("%s", (_n, l, want) => {
    const got = toRecentlyPlayedEntry(l, t, none, "k");
    expect(got).toMatchObject(want);
    if (got?.itemType !== "TRACK") expect(got?.item).not.toHaveProperty("tracks");
  });

  it("a track the continuation appended to this list is never reported", () => {
    const l = { id: "q", tracks: [t] };
    expect(toRecentlyPlayedEntry(l, t, { queueKey: "q::t1", appendedIds: ["t1"] }, "q::t1")).toBeNull();
    expect(toRecentlyPlayedEntry(l, t, { queueKey: "other", appendedIds: ["t1"] }, "q::t1")).not.toBeNull();
    expect(toRecentlyPlayedEntry(null, song("n", { images: [] }), none, "k")).toBeNull();
  });
});
