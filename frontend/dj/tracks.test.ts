import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fetchFeatures, takeDjSeed, toDjTrack, SEED } from "./tracks";

const fetchMock = vi.fn<(address: string, init?: RequestInit) => Promise<Response>>();
beforeEach(() => {
  fetchMock.mockReset();
  vi.stubGlobal("fetch", fetchMock);
  sessionStorage.clear();
});
afterEach(() => vi.unstubAllGlobals());

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

describe("toDjTrack", () => {
  it.each([
    [
      "a catalogue id with its prefix",
      { id: "spotify:track:42", playUrl: "/api/mp3/42" },
      { id: "42", link: "/api/mp3/42" },
    ],
    ["an album", { id: "1", kind: "album", playUrl: "x" }, null],
    ["no link", { id: "1" }, null],
    ["a bucket link", { id: 1, bucketLink: "b" }, { id: "1", link: "b" }],
  ])("%s", (_, object, want) => {
    const t = toDjTrack(object, "en");
    if (want === null) expect(t).toBeNull();
    else expect(t).toMatchObject(want);
  });
  it("names in Persian with fallbacks and joins artists", () => {
    const t = toDjTrack(
      {
        id: "1",
        playUrl: "p",
        nameFa: "",
        trackName: "Song",
        artists: [{ nameFa: "الف" }, { profile: { name: "B" } }, {}],
        trackDuration: "0",
      },
      "fa",
    )!;
    expect(t.name).toBe("Song");
    expect(t.artist).toBe("الف, B");
    expect(t.durationMs).toBeUndefined();
    expect(toDjTrack({ id: "1", playUrl: "p", artists: [], artistNames: "X" }, "en")!.artist).toBe("X");
    expect(toDjTrack({ id: "1", playUrl: "p", trackDuration: "abc" }, "en")!.durationMs).toBeUndefined();
  });
});

describe("fetchFeatures", () => {
  it("asks three ids at a time and stops at a failed answer", async () => {
    fetchMock
      .mockResolvedValueOnce(json({ tracks: { a: { features: { bpm: 120 } }, b: null } }))
      .mockResolvedValueOnce(json({}, 500));
    const found = await fetchFeatures(["a", "b", "c", "d", "e", "f", "g"]);
    expect(fetchMock.mock.calls.map((c) => c[0])).toEqual([
      "/api/playback/analysis?id=a&id=b&id=c",
      "/api/playback/analysis?id=d&id=e&id=f",
    ]);
    expect([...found]).toEqual([
      ["a", { bpm: 120 }],
      ["b", null],
    ]);
  });
  it("makes three requests for seven ids", async () => {
    fetchMock.mockImplementation(async () => json({ tracks: {} }));
    await fetchFeatures(["1", "2", "3", "4", "5", "6", "7"]);
    expect(fetchMock.mock.calls.map((c) => c[0])).toHaveLength(3);
    expect(fetchMock.mock.calls[2][0]).toBe("/api/playback/analysis?id=7");
  });
});

describe("the seed", () => {
  it("is read once", () => {
    sessionStorage.setItem(SEED, JSON.stringify({ id: "9", playUrl: "/api/mp3/9", name: "N" }));
    expect(takeDjSeed("en")).toMatchObject({ id: "9", name: "N" });
    expect(takeDjSeed("en")).toBeNull();
  });
  it("ignores text that is not JSON", () => {
    sessionStorage.setItem(SEED, "{");
    expect(takeDjSeed("en")).toBeNull();
  });
});
