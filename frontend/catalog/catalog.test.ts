// Service request addresses, identifiers, section retries and the event
// outbox, with the desktop bridge sending to a loopback server.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installCookieJar } from "../core/cookies";
import { installDesktopNet } from "../core/net";
import {
  albumAddress,
  appendQueryParams,
  artistTracksAddress,
  buildApiRoute,
  buildFavoriteRoute,
  encodeSegment,
  genreAddress,
  localArtAddress,
  resolveTrackDownloadUrl,
  sectionsAddress,
  toCatalogId,
  toSameOriginRoute,
} from "../core/address";
import { api } from "../core/api";
import { collectionAddress, fetchCollectionTracks } from "./collection";
import {
  activateOutbox,
  flushEvents,
  readOutbox,
  stopOutbox,
  trimOutbox,
  writeOutbox,
  type UsageEvent,
} from "../core/events";
import { detectDesktopOs, isTvUserAgent, platformLabel } from "../core/platform";
import { parsePreferences } from "./prefs";
import { retainSectionsDuringRecovery, sectionRetryDelay } from "./sections";
import { json, startServer, type TestServer } from "../testing/server";
import { installShell } from "../testing/shell";

let server: TestServer;
beforeAll(async () => {
  installShell();
  installCookieJar();
  server = await startServer((req, res) => json(res, 200, { path: req.url }));
  installDesktopNet(server.base, true);
});
afterAll(() => server.close());
beforeEach(() => {
  server.seen = [];
  localStorage.clear();
});

/** The path a built address reaches the service with, after the URL parser. */
const sent = (address: string) => new URL(address, "http://page.localhost/").pathname;

describe("addresses", () => {
  it("appends only parameters with a value", () => {
    expect(appendQueryParams("/api/x", { userId: 5, trackId: undefined })).toBe("/api/x?userId=5");
    expect(appendQueryParams("/api/x", { a: null })).toBe("/api/x");
    expect(buildApiRoute("api/y", { q: "a b" })).toBe("/api/y?q=a+b");
    expect(buildFavoriteRoute("track", { id: 1 }, false)).toBe("/api/user/unfavorite/track?id=1");
  });

  it.each([
    ["a/b", "/api/local-art/a%2Fb"],
    ["a?b", "/api/local-art/a%3Fb"],
    ["a#b", "/api/local-art/a%23b"],
    ["50%", "/api/local-art/50%25"],
    ["a\\b", "/api/local-art/a%5Cb"],
    ["..", "/api/local-art/%252E%252E"],
    [".", "/api/local-art/%252E"],
    ["%2e%2E", "/api/local-art/%252E%252E"],
    ["local:ab12", "/api/local-art/local%3Aab12"],
  ])("an id %j stays one segment", (id, path) => {
    expect(sent(localArtAddress(id))).toBe(path);
  });

  it.each(["../../user/delete", "x/../../y", "a?b#c", "..", "\\..\\"])("data %j never leaves its endpoint", (id) => {
    for (const address of [
      localArtAddress(id),
      sectionsAddress(id),
      artistTracksAddress(id, 1, 20),
      collectionAddress({ id, type: "album" })!,
      genreAddress(id),
      albumAddress(id),
    ]) {
      const path = sent(address);
      const prefix = address.split("/").slice(0, -1).join("/") + "/";
      expect(path.startsWith(prefix), `${address} -> ${path}`).toBe(true);
      expect(path.split("/").length, address).toBe(prefix.split("/").length);
      expect(new URL(address, "http://page.localhost/").hash).toBe("");
    }
  });

  it("keeps the genre JSON readable and escapes what would change the path", () => {
    const a = genreAddress("pop");
    expect(a).toBe(
      '/api/spot/genre/web/{"pagePagination":{"offset":0,"limit":10},"sectionPagination":{"offset":0,"limit":10},"uri":"spotify:page:pop"}',
    );
    expect(genreAddress("a/b?c#d%e\\f")).toContain('"uri":"spotify:page:a%2Fb%3Fc%23d%25e%5C%5Cf"');
  });

  it("builds the catalogue record addresses", () => {
    expect(decodeURIComponent(albumAddress("spotify:album:7").split("/").pop()!)).toBe(
      '{"uri":"spotify:album:7","offset":0,"locale":"","limit":50}',
    );
    expect(artistTracksAddress("9", 2, 20, "popular")).toBe(
      "/api/morvink/artists/tracks/9?page=2&limit=20&sortBy=playcount&sortOrder=desc",
    );
    expect(collectionAddress({ id: "u1_abc", type: "playlist", isMine: true })).toBe(
      "/api/v3/playlist-morvink?id=u1_abc&all=true",
    );
    expect(collectionAddress({ id: "spotify:playlist:p1", type: "playlist" })).toBe("/api/v3/playlist/p1");
    expect(collectionAddress({ id: "morvink:x/y", type: "show" })).toBe("/api/v3/show/morvink%3Ax%2Fy");
    expect(collectionAddress({ type: "album" })).toBeNull();
    expect(collectionAddress({ id: "1", type: "track" })).toBeNull();
  });

  it.each([
    ["playlist", "42", { uri: "spotify:playlist:42" }, "spotify:playlist:42"],
    ["playlist", "42", { myplaylist: true }, "spotify:playlistMorvink:42"],
    ["playlist", "42", { id: "morvink:playlist:42" }, "spotify:playlistMorvink:42"],
    ["album", " 7 ", undefined, "spotify:album:7"],
    ["album", "spotify:album:7", undefined, "spotify:album:7"],
    ["artist", "", undefined, ""],
  ])("toCatalogId(%s, %j)", (kind, id, record, want) => {
    expect(toCatalogId(kind, id, record)).toBe(want);
  });

  it("turns service addresses into same-origin paths", () => {
    expect(toSameOriginRoute("https://www.morvink.app/api/mp3/1?x=2")).toBe("/api/mp3/1?x=2");
    expect(toSameOriginRoute("https://cdn.example.com/api/mp3/1")).toBe("https://cdn.example.com/api/mp3/1");
    expect(toSameOriginRoute("/api/a")).toBe("/api/a");
    expect(resolveTrackDownloadUrl({ downloadLink: "", streamLink: "https://morvink.app/api/s" })).toBe("/api/s");
    expect(resolveTrackDownloadUrl({})).toBe("");
  });
});

describe("section pages", () => {
  it.each([
    [500, [3000, 6000, 12000, null]],
    [20000, [10000, 20000, 40000, null]],
    [undefined, [3000, 6000, 12000, null]],
  ])("retryAfterMs %j gives %j", (retryAfterMs, want) => {
    const record = { degraded: true, retryAfterMs };
    expect([0, 1, 2, 3].map((n) => sectionRetryDelay(record, n))).toEqual(want);
    expect(sectionRetryDelay({ degraded: false }, 0)).toBeNull();
  });

  it("keeps the previous sections for a degraded empty answer of the same revision", () => {
    const prev = { revision: 3, sections: [1, 2] };
    expect(retainSectionsDuringRecovery({ degraded: true, revision: 3, sections: [] }, prev).sections).toEqual([1, 2]);
    expect(retainSectionsDuringRecovery({ degraded: true, revision: 4, sections: [] }, prev).sections).toEqual([]);
    expect(retainSectionsDuringRecovery({ degraded: false, sections: [] }, prev).sections).toEqual([]);
  });
});

describe("requests", () => {
  it("answers JSON for 2xx and null otherwise", async () => {
    server.handle = (req, res) => (req.url === "/api/ok" ? json(res, 200, { a: 1 }) : json(res, 500, {}));
    expect(await api("/api/ok")).toEqual({ a: 1 });
    expect(await api("/api/bad", { method: "POST", body: "{}" })).toBeNull();
    expect(server.seen[1].headers["content-type"]).toBe("application/json");
  });

  it("shares one collection request per address and forgets an empty answer", async () => {
    let n = 0;
    server.handle = (_req, res) => json(res, 200, n++ === 0 ? { tracks: [] } : { items: [{ id: 1 }] });
    const first = await fetchCollectionTracks({ id: "c1", type: "album" });
    expect(first).toEqual([]);
    const [a, b] = await Promise.all([
      fetchCollectionTracks({ id: "c1", type: "album" }),
      fetchCollectionTracks({ id: "c1", type: "album" }),
    ]);
    expect(a).toEqual([{ id: 1 }]);
    expect(b).toBe(a);
    expect(server.seen.map((s) => s.url)).toEqual(["/api/v3/album/c1", "/api/v3/album/c1"]);
  });
});

function ev(i: number, analytics = false, ageMs = 0): UsageEvent {
  return {
    eventId: `e${analytics ? "a" : "u"}${i}`,
    createdAt: new Date(Date.now() - ageMs + i).toISOString(),
    userId: "u1",
    eventType: "play",
    ...(analytics ? { channel: "analytics" as const } : {}),
  };
}

describe("event outbox", () => {
  it("keeps the newest 500 user events before any analytics", () => {
    const all = [
      ...Array.from({ length: 600 }, (_, i) => ev(i)),
      ...Array.from({ length: 100 }, (_, i) => ev(i, true)),
    ];
    const kept = trimOutbox(all);
    expect(kept).toHaveLength(500);
    expect(kept.every((e) => e.channel !== "analytics")).toBe(true);
    expect(kept[0].eventId).toBe("eu100");
  });

  it("drops week-old and unnamed entries and turns numeric track ids into text", () => {
    localStorage.setItem(
      "morvink_event_outbox_v2",
      JSON.stringify([ev(1, false, 8 * 86400000), { createdAt: new Date().toISOString() }, { ...ev(2), trackId: 7 }]),
    );
    expect(readOutbox()).toEqual([{ ...ev(2), trackId: "7", createdAt: readOutbox()[0].createdAt }]);
    localStorage.setItem("morvink_event_outbox_v2", "{broken");
    expect(readOutbox()).toEqual([]);
  });

  it("removes only accepted events and sends the rest 100 ms later", async () => {
    const events = [ev(1), ev(2), ev(3)];
    writeOutbox(events);
    let first = true;
    server.handle = (req, res) => {
      const batch = JSON.parse(req.body) as UsageEvent[];
      json(res, 200, { accepted: first ? [batch[0].eventId] : batch.map((e) => e.eventId) });
      first = false;
    };
    activateOutbox("u1");
    await flushEvents();
    expect(readOutbox().map((e) => e.eventId)).toEqual(["eu2", "eu3"]);
    // the second batch is answered and taken off the outbox
    await vi.waitFor(() => expect(readOutbox()).toEqual([]));
    stopOutbox();
    expect(server.seen).toHaveLength(2);
    expect((JSON.parse(server.seen[1].body) as UsageEvent[]).map((e) => e.eventId)).toEqual(["eu2", "eu3"]);
  });
});

describe("client data", () => {
  it("falls back to defaults field by field", () => {
    expect(parsePreferences('{"hideRecentlySearch":true,"showCanvasVideoPlayer":"no"}')).toMatchObject({
      hideRecentlySearch: true,
      showCanvasVideoPlayer: true,
    });
    expect(parsePreferences("nope").showSvgAnimationCover).toBe(true);
  });

  it.each([
    ["Mozilla/5.0 (Linux; Android 9; BRAVIA 4K) Chrome/90", false, "Android TV"],
    ["Mozilla/5.0 (Linux; Android 13) Chrome/120 Mobile", false, "PWA Android"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", false, "PWA iOS"],
    ["Mozilla/5.0 (X11; Linux x86_64) Chrome/120", true, "Web Chrome (PWA Mode)"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", true, "Unknown Platform (PWA Mode)"],
  ])("platform of %s", (agent, standalone, want) => {
    expect(platformLabel(agent, standalone)).toBe(want);
  });

  it("tells TVs and desktop systems", () => {
    expect(isTvUserAgent("Something AFTMM Build")).toBe(true);
    expect(isTvUserAgent("Mozilla/5.0 (X11; Linux x86_64)")).toBe(false);
    expect(detectDesktopOs("Mozilla/5.0 (Windows NT 10.0; Win64)")).toBe("windows");
    expect(detectDesktopOs("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)")).toBe("mac");
    expect(detectDesktopOs("Mozilla/5.0 (iPad; CPU OS 17 like Mac OS X)")).toBeNull();
    expect(detectDesktopOs("")).toBeNull();
  });
});
