// The self-test harness against a loopback service through the desktop
// bridge, with the shell's page script answering the native commands.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { Cookies } from "../../core/cookies";
import { markedPlaylists, SELFTEST_MARK } from "./cleanup";
import { runMode, runSelftest } from "./harness";
import { JSON_POST_PATH, SELFTEST_PLAYLIST } from "./modes";
import { colourCount, plainId, typeInto, waitFor } from "./steps";
import { desktopPage } from "../../testing/fixture";
import { json, type Seen } from "../../testing/server";
import { shell } from "../../testing/shell";

let library: unknown = {};
let results: unknown[] = [];
let userName = "Sara";

const page = desktopPage((req: Seen, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/search") return json(res, 200, { results });
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: userName }] });
  if (path === "/api/v3/user/library") return json(res, 200, library);
  if (path === "/api/user/profile/update") {
    userName = JSON.parse(req.body).name;
    return json(res, 200, { success: true });
  }
  if (path === "/api/user/favorite") return json(res, 405, { error: "method" });
  json(res, 200, { ok: true, path });
});
beforeEach(() => {
  results = [];
  library = {};
  userName = "Sara";
  delete window.__MORVINK_REAL_TOKEN__;
  delete window.__MORVINK_SELFTEST_TRACK__;
});

const reportSent = () => String(shell.calls("selftest_report")[0]?.report);

describe("steps", () => {
  it("waits until the test gives a value, or throws with the label", async () => {
    let n = 0;
    expect(await waitFor("count", () => (++n >= 3 ? n : null), 1000)).toBe(3);
    await expect(waitFor("never", () => null, 150)).rejects.toThrow("timed out: never");
  });

  it("counts colours at every 97th pixel", () => {
    const data = new Uint8ClampedArray(388 * 4);
    data.set([255, 0, 0], 388);
    data.set([255, 0, 0], 776);
    data.set([0, 0, 255], 1164);
    data.set([9, 9, 9], 4);
    expect(colourCount(data)).toBe(3);
  });

  it("types through the value setter with input and change events", () => {
    const field = document.createElement("input");
    const seen: string[] = [];
    field.addEventListener("input", () => seen.push("input " + field.value));
    field.addEventListener("change", () => seen.push("change"));
    typeInto(field, "music");
    expect(seen).toEqual(["input music", "change"]);
  });

  it("drops the catalogue prefix of an id", () => {
    expect(plainId("spotify_album_abc")).toBe("abc");
    expect(plainId("abc")).toBe("abc");
  });
});

describe("test playlists", () => {
  it("deletes only playlists whose name carries the marker", () => {
    const answer = {
      playlists: [
        { id: "spotify:playlistMorvink:7_mine", name: "Road trip", description: `notes ${SELFTEST_MARK}` },
        { id: "spotify:playlistMorvink:7_test", name: SELFTEST_PLAYLIST },
        { uri: "spotify:playlistMorvink:7_old", title: "old " + SELFTEST_MARK },
        { id: "spotify:playlist:other", name: SELFTEST_PLAYLIST },
      ],
      nested: { rows: [{ playlist: { id: "spotify:playlistMorvink:7_test", name: SELFTEST_PLAYLIST } }] },
    };
    expect(markedPlaylists(answer)).toEqual(["spotify:playlistMorvink:7_test", "spotify:playlistMorvink:7_old"]);
    expect(markedPlaylists(null)).toEqual([]);
  });

  it("signedin removes the marked playlists and keeps the user's own", async () => {
    Cookies.set("token", "tok");
    library = {
      playlists: [
        { id: "spotify:playlistMorvink:7_mine", name: "Mine", note: SELFTEST_MARK },
        { id: "spotify:playlistMorvink:7_test", name: SELFTEST_PLAYLIST },
      ],
    };
    const { report } = await runMode("signedin");
    expect(report).toMatchObject({ hasToken: true, signedInUser: true, cleanup: [200] });
    const deletes = page.server().seen.filter((s) => s.url === "/api/v3/playlist-morvink/delete");
    expect(deletes.map((d) => JSON.parse(d.body))).toEqual([{ id: "spotify:playlistMorvink:7_test" }]);
    expect(deletes[0].headers.authorization).toBe("tok");
  });

  it("signedin without a token reports only that", async () => {
    const { report } = await runMode("signedin");
    expect(Object.keys(report)).toEqual(["origin", "ua", "hasToken"]);
    expect(page.server().seen).toEqual([]);
  });
});

describe("calls", () => {
  it("records every request kind, puts the account name back and marks its playlist", async () => {
    Cookies.set("token", "tok");
    window.__MORVINK_SELFTEST_TRACK__ = "calls";
    await runSelftest();
    const text = reportSent();
    const report = JSON.parse(text) as Record<string, string>;
    expect(Object.keys(report).slice(0, 2)).toEqual(["origin", "ua"]);
    expect(text.split("\n")[1]).toBe(` "origin": "${location.origin}",`);
    expect(report.xhrGet).toBe('200 {"results":[]}');
    expect(report.fetchPostBody).toBe(`200 {"ok":true,"path":"${JSON_POST_PATH}"}`);
    expect(report.fetchDelete).toBe('405 {"error":"method"}');
    expect(report.nameRestored).toMatch(/^200 /);
    expect(userName).toBe("Sara");
    const posts = page.server().seen.filter((s) => s.url === JSON_POST_PATH);
    expect(posts.map((p) => [p.body, p.headers["content-type"], p.headers["x-morvink-token"]])).toEqual([
      ["{}", "application/json", "tok"],
      ['{"query":"music","source":"selftest"}', "application/json", "tok"],
      ["{}", "application/json", "tok"],
      ['{"query":"music","source":"selftest"}', "application/json", "tok"],
    ]);
    const create = page.server().seen.find((s) => s.url === "/api/user/createPlaylistV2")!;
    expect(JSON.parse(create.body).name).toContain(SELFTEST_MARK);
    expect(shell.calls("selftest_log")[0]).toEqual({ line: "start" });
  });
});

describe("runs", () => {
  it("restores the real token and reports the error when a mode fails", async () => {
    Cookies.set("token", "test-token");
    window.__MORVINK_REAL_TOKEN__ = "real";
    window.__MORVINK_SELFTEST_TRACK__ = "downloads";
    await runSelftest();
    expect(JSON.parse(reportSent())).toEqual({ error: "Error: no song found" });
    expect(localStorage.getItem("cookie:token")).toBe("real");
  });

  it("caps reads addresses back as written while they load from the local API", async () => {
    const { report } = await runMode("caps");
    expect(report.sourceReadback).toEqual({
      attribute: "/api/mp3/selftest",
      property: location.origin + "/api/mp3/selftest",
      propertyAttribute: "/api/mp3/selftest",
      image: "/api/image?url=selftest",
    });
    expect(report.caps).toMatchObject({ standalone: true, notification: null, worker: "undefined" });
  });

  it("logs console errors and warnings with their channel", async () => {
    window.__MORVINK_SELFTEST_TRACK__ = "signedin";
    await runSelftest();
    const quiet = { e: console.error, w: console.warn };
    console.warn("careful", 1);
    console.error = quiet.e;
    await vi.waitFor(() => expect(shell.calls("selftest_log").map((c) => c.line)).toContain("warn: careful 1"));
  });
});
