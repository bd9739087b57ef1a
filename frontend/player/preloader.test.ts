// @vitest-environment node
import "fake-indexeddb/auto";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  createPreloader,
  downloadAudio,
  LAST_USED_KEY,
  openPreloadDb,
  prunePreloads,
  sniffAudioType,
} from "./preloader";
import type { FromWorker } from "./sources";
import { startServer, type TestServer } from "../testing/server";

const bytes = (...b: (number | string)[]) =>
  new Uint8Array(b.flatMap((x) => (typeof x === "string" ? [...x].map((c) => c.charCodeAt(0)) : [x])));
const MP3 = bytes("ID3", 3, 0, 0, 0, 0, 0, 0);

describe("audio type from the first bytes", () => {
  it.each([
    [bytes(0, 0, 0, 0x20, "ftyp", "M4A "), "audio/mp4"],
    [bytes("ID3", 4), "audio/mpeg"],
    [bytes("OggS", 0), "audio/ogg"],
    [bytes("fLaC"), "audio/flac"],
    [bytes("RIFF", 0, 0, 0, 0, "WAVE"), "audio/wav"],
    [bytes(0xff, 0xf1, 0x50), "audio/aac"],
    [bytes(0xff, 0xfb, 0x90), "audio/mpeg"],
    [bytes(0xff, 0xfb, 0xf0), null],
    [bytes(0xff, 0xfb, 0x9c), null],
    [bytes(0xff, 0xe9, 0x90), null],
    [bytes("<!doctype html>"), null],
  ])("%s is %s", (b, want) => {
    expect(sniffAudioType(b)).toBe(want);
  });
});

describe("preloader in the browser database", () => {
  let server: TestServer;
  let posted: FromWorker[];
  beforeAll(async () => {
    server = await startServer((req, res) => {
      const id = req.url.split("/").pop()!.replace(".mp3", "");
      if (id === "gone") return void (res.writeHead(404), res.end());
      if (id === "part")
        return void (res.writeHead(206, { "content-range": "bytes 0-9/100" }), res.end(Buffer.from(MP3)));
      if (id === "page") return void (res.writeHead(200, { "content-type": "text/html" }), res.end("<!doctype html>"));
      if (id === "empty") return void (res.writeHead(200), res.end());
      res.writeHead(200, { "content-type": "audio/mpeg" });
      res.end(Buffer.from(MP3));
    });
  });
  afterAll(() => server.close());
  beforeEach(async () => {
    posted = [];
    server.seen.length = 0;
    const db = await openPreloadDb();
    await db.clear("preload");
    await db.clear("download");
    db.close();
  });

  const url = (id: string) => `${server.base}api/mp3/${id}.mp3`;
  const make = (now = () => 1000) => createPreloader({ db: openPreloadDb, post: (m) => posted.push(m), now });

  it.each([
    ["part", "Audio download failed: 206"],
    ["page", "Audio download format is invalid"],
    ["empty", "Audio download is empty"],
    ["gone", "Audio download failed: 404"],
  ])("a download of %s fails with %s", async (id, text) => {
    await expect(downloadAudio(url(id), new AbortController().signal)).rejects.toThrow(text);
  });

  it("fetches the window's targets whole with the token, stores them and serves them back", async () => {
    const p = make();
    await p.handle({
      type: "preload-window",
      token: "tok",
      window: {
        key: "k",
        keepIds: ["1", "2", "gone", "part"],
        targets: ["2", "gone", "part"].map((id) => ({ id, url: url(id) })),
      },
    });
    expect(server.seen.map((s) => s.url)).toEqual(["/api/mp3/2.mp3", "/api/mp3/gone.mp3", "/api/mp3/part.mp3"]);
    expect(server.seen[0].headers["x-morvink-token"]).toBe("tok");
    expect(server.seen[0].headers.range).toBeUndefined();
    expect(posted).toEqual([{ type: "preload-unavailable", trackId: "gone" }]);
    const db = await openPreloadDb();
    expect((await db.getAllKeys("preload")).sort()).toEqual(["2", LAST_USED_KEY]);
    db.close();
    await p.handle({ type: "get", fileName: "2" });
    const hit = posted.pop() as { blob: Blob; trackId: string };
    expect(hit.trackId).toBe("2");
    expect(hit.blob.type).toBe("audio/mpeg");
    await p.handle({ type: "get", fileName: "part" });
    expect(posted.pop()).toEqual({ error: "File not found", trackId: "part" });
    // A second window with the same stored target downloads nothing.
    server.seen.length = 0;
    await p.handle({
      type: "preload-window",
      window: { key: "k2", keepIds: ["2"], targets: [{ id: "2", url: url("2") }] },
    });
    expect(server.seen).toEqual([]);
  });

  it("looks finished downloads up first, also under a numeric key", async () => {
    const db = await openPreloadDb();
    await db.put("download", { blob: new Blob(["d"], { type: "audio/ogg" }), trackName: "Kept" }, 42);
    db.close();
    await make().handle({ type: "get", fileName: "42" });
    expect(posted[0]).toMatchObject({ trackId: "42", trackName: "Kept" });
  });

  it("keeps four songs: of five, the least recently used outside the keep set goes, never a kept one", async () => {
    const db = await openPreloadDb();
    const used: Record<string, number> = { a: 10, b: 20, c: 30, d: 40, e: 50, ghost: 1 };
    for (const id of "abcde") await db.put("preload", { blob: new Blob(["x"]), trackId: id }, id);
    await db.put("preload", { entries: used }, LAST_USED_KEY);
    await prunePreloads(db, new Set(["a", "c", "e"]));
    expect((await db.getAllKeys("preload")).filter((k) => k !== LAST_USED_KEY).sort()).toEqual(["a", "c", "d", "e"]);
    expect(Object.keys(((await db.get("preload", LAST_USED_KEY)) as { entries: object }).entries).sort()).toEqual([
      "a",
      "c",
      "d",
      "e",
    ]);
    await prunePreloads(db, new Set(["a", "c", "d", "e"]), 2);
    expect((await db.getAllKeys("preload")).length).toBe(5);
    db.close();
  });
});
