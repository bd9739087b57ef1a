// The user's library on the service: drop plans and their toasts, batches,
// follow coalescing, ownership, playlist toasts, and kept track lists that
// follow playlist edits; requests go to a small stateful loopback service.
import { describe, expect, it } from "vitest";
import { Cookies } from "../../core/cookies";
import { fetchCollectionTracks } from "../collection";
import { libraryMessages, playlistMessages } from "./messages";
import {
  addResultToast,
  FollowQueue,
  importLimitText,
  isInLibrary,
  isOwnedPlaylist,
  singleTapToast,
  movePinnedRows,
  pinnedRows,
  railDropPlan,
  resolveLibraryTarget,
  runRailDrop,
  sortUserPlaylists,
  type LibraryTarget,
} from "./rules";
import {
  addTracksToUserPlaylist,
  deleteOwnedPlaylist,
  mutateLibraryBatch,
  removeTrackFromPlaylist,
  reportPoliticalTrack,
  setPinned,
  trackSaveDestinations,
} from "./service";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";

const state = { pins: new Set<string>(), playlist: ["a", "b"] };
const page = desktopPage((req, res) => {
  const url = new URL(req.url, "http://x");
  const p = url.pathname;
  if (p.startsWith("/api/user/pin/")) {
    if (state.pins.size >= 6) return json(res, 409, { reason: "limit-reached" });
    state.pins.add(url.searchParams.get("id")!);
    return json(res, 200, { success: true });
  }
  if (p === "/api/user/save/track")
    return url.searchParams.get("trackId") === "bad"
      ? json(res, 200, { success: false })
      : json(res, 200, { success: true });
  if (p === "/api/v3/playlist-morvink") return json(res, 200, { tracks: state.playlist.map((id) => ({ id })) });
  if (p === "/api/morvink/tracks/addToPlaylist") {
    const body = JSON.parse(req.body) as { trackIds: string[] };
    const fresh = body.trackIds.filter((id) => !state.playlist.includes(id));
    state.playlist.push(...fresh);
    return json(res, 200, {
      success: true,
      added: fresh.length,
      duplicates: body.trackIds.length - fresh.length,
      failed: 0,
    });
  }
  if (p === "/api/morvink/tracks/removeFromPlaylist") {
    state.playlist = state.playlist.filter((id) => id !== url.searchParams.get("trackId"));
    return json(res, 200, { success: true });
  }
  if (p === "/api/v3/playlist-morvink/delete") return json(res, 200, { success: true });
  if (p === "/api/report/track")
    return json(
      res,
      200,
      JSON.parse(req.body).trackId === "old" ? { status: "already_flagged" } : { status: "flagged" },
    );
  if (p === "/api/morvink/tracks/save-destinations")
    return json(res, 200, {
      likedSongs: false,
      playlists: [{ id: "17_mix", containsTrack: state.playlist.includes(url.searchParams.get("trackId")!) }],
    });
  json(res, 404, { error: "unknown" });
});

const en = libraryMessages.en;
const t = (kind: LibraryTarget["kind"], id: string): LibraryTarget => ({ kind, id });

describe("sidebar drops", () => {
  it("three onto pins with four pinned: two pinned, the limit, then the count", async () => {
    state.pins = new Set(["p1", "p2", "p3", "p4"]);
    const toasts: string[] = [];
    let refreshed = 0;
    await runRailDrop(
      "pins",
      [t("album", "x1"), t("album", "x2"), t("album", "x3")],
      {
        save: async () => {},
        favorite: async () => {},
        pin: (target) => setPinned("17", target, true),
        refresh: () => void refreshed++,
        toast: (text) => toasts.push(text),
      },
      en,
    );
    expect(toasts).toEqual(["You can’t pin any more", "2 items pinned"]);
    expect(state.pins.size).toBe(6);
    expect(refreshed).toBe(1);
  });

  it.each([
    ["songs", [t("track", "1")], "Added to your library"],
    ["songs", [t("track", "1"), t("track", "2")], "2 songs added to your library"],
    ["albums", [t("album", "1"), t("album", "2"), t("album", "3")], "3 albums added to your library"],
    ["favorite-songs", [t("track", "1"), t("track", "2")], "2 songs added to your favorites"],
    ["favorites", [t("artist", "1"), t("album", "2")], "2 items added to your favorites"],
    ["pins", [t("track", "1")], "Pinned"],
  ] as const)("%s ← %j", async (target, targets, text) => {
    const toasts: string[] = [];
    const ok = async () => {};
    await runRailDrop(
      target,
      [...targets],
      { save: ok, favorite: ok, pin: async () => "ok", refresh: ok, toast: (s) => toasts.push(s) },
      en,
    );
    expect(toasts).toEqual([text]);
  });

  it("a failed save shows the failure and still refreshes", async () => {
    const toasts: string[] = [];
    let refreshed = false;
    await runRailDrop(
      "songs",
      [t("track", "1")],
      {
        save: () => Promise.reject(new Error("down")),
        favorite: async () => {},
        pin: async () => "ok",
        refresh: () => void (refreshed = true),
        toast: (s) => toasts.push(s),
      },
      en,
    );
    expect([toasts, refreshed]).toEqual([["Couldn’t save"], true]);
  });

  it("a political-content report tells a first report from a repeated one", async () => {
    expect([await reportPoliticalTrack("old"), await reportPoliticalTrack("new")]).toEqual(["already", "sent"]);
  });

  it.each([
    ["track", "songs", true],
    ["track", "favorite-songs", true],
    ["track", "playlist:9", true],
    ["track", "favorites", false],
    ["album", "albums", true],
    ["album", "songs", false],
    ["album", "favorites", true],
    ["artist", "pins", true],
    ["podcast", "playlist:9", false],
  ] as const)("a %s drag lights %s: %s", (kind, target, lit) => {
    expect(railDropPlan(kind, target)).toBe(lit);
  });
});

describe("library batches and buttons", () => {
  it("a batch of two songs whose first fails saves the second and refreshes once", async () => {
    let refreshes = 0;
    const saved: string[] = [];
    const done = await mutateLibraryBatch(
      "17",
      [t("track", "bad"), t("track", "good")],
      true,
      () => refreshes++,
      (x) => saved.push(x.id),
    );
    expect([done, saved, refreshes]).toEqual([1, ["good"], 1]);
    expect(page.server().seen.map((s) => s.url)).toEqual([
      "/api/user/save/track?userId=17&trackId=bad",
      "/api/user/save/track?userId=17&trackId=good",
    ]);
  });

  it("follow, unfollow, follow while the first runs sends one request", async () => {
    const sent: boolean[] = [];
    let release = () => {};
    const q = new FollowQueue(
      (f) => {
        sent.push(f);
        return new Promise<void>((ok) => (release = ok));
      },
      () => {},
    );
    const first = q.want(true);
    void q.want(false);
    void q.want(true);
    release();
    await first;
    expect(sent).toEqual([true]);
  });

  it("follow then unfollow while it runs sends the unfollow next", async () => {
    const sent: boolean[] = [];
    const q = new FollowQueue(
      async (f) => void sent.push(f),
      () => {},
    );
    const first = q.want(true);
    void q.want(false);
    await first;
    expect(sent).toEqual([true, false]);
  });

  it("targets, membership and pins come from the user record", () => {
    const userData = {
      track: [{ trackId: "5", track: { id: "5" }, pinnedAt: "2026-01-02", pinOrder: 1 }],
      album: [{ albumId: "spotify:album:AL", album: { id: "AL" }, pinnedAt: "2026-01-01" }],
      userArtist: [{ artistId: "spotify:artist:AR", artist: { id: "AR" }, pinnedAt: "2026-01-03", pinOrder: 0 }],
    };
    expect(resolveLibraryTarget({ type: "mp3", id: "5" })).toEqual({ kind: "track", id: "5" });
    expect(resolveLibraryTarget({ type: "album", id: "AL" })).toEqual({ kind: "album", id: "spotify:album:AL" });
    expect(
      isInLibrary(userData, [
        { type: "album", id: "AL" },
        { type: "track", id: "5" },
      ]),
    ).toBe(true);
    expect(isInLibrary(userData, [{ type: "track", id: "6" }])).toBe(false);
    const pins = pinnedRows(userData);
    expect(pins.map((r) => r.key)).toEqual(["artist:spotify:artist:AR", "track:5", "album:spotify:album:AL"]);
    expect(movePinnedRows(pins, "artist:spotify:artist:AR", 3).map((r) => r.kind)).toEqual([
      "track",
      "album",
      "artist",
    ]);
    expect(movePinnedRows(pins, "album:spotify:album:AL", 0).map((r) => r.kind)).toEqual(["album", "artist", "track"]);
  });

  it.each([
    [{ id: "spotify:playlistMorvink:17_abc" }, "17", true],
    [{ id: "spotify:playlistMorvink:17_abc" }, "1", false],
    [{ id: "spotify:playlistMorvink:170_abc" }, "17", false],
    [{ id: "spotify:playlist:17_abc" }, "17", false],
    [{ id: "other", myplaylist: true }, "4", true],
  ])("ownership of %j for user %s: %s", (record, user, owned) => {
    expect(isOwnedPlaylist(record, user)).toBe(owned);
  });

  it("the user's playlists are newest first, undated last, ties by name", () => {
    const sorted = sortUserPlaylists([
      { name: "b" },
      { name: "z", dateCreated: "2026-01-01" },
      { name: "y", updatedAt: "2026-03-01" },
      { name: "a" },
    ]);
    expect(sorted.map((p) => p.name)).toEqual(["y", "z", "a", "b"]);
  });

  it.each([
    [
      429,
      { code: "active_limit_reached" },
      "You already have 3 sync requests in progress. Wait for one to finish before starting another.",
    ],
    [
      429,
      { code: "daily_limit_reached", limit: 5 },
      "You have reached 5 sync requests in 24 hours. Try again when your allowance resets.",
    ],
    [429, { code: "other" }, null],
    [200, { duplicate: true }, null],
  ])("import answer %s %j", (status, body, text) => {
    expect(importLimitText(status, body, en)).toBe(text);
  });
});

describe("playlist additions", () => {
  const p = playlistMessages.en;
  it.each([
    [{ added: 0, duplicates: 1, failed: 0 }, "Already in “Mix”", true],
    [{ added: 0, duplicates: 3, failed: 0 }, "All 3 songs are already in “Mix”", true],
    [{ added: 1, duplicates: 0, failed: 0 }, "Added to “Mix”", true],
    [{ added: 2, duplicates: 1, failed: 0 }, "2 songs added to “Mix” · 1 already there", true],
    // songs the service failed to add are not "already there"
    [{ added: 0, duplicates: 0, failed: 3 }, "Couldn't add to the playlist", false],
    [{ added: 0, duplicates: 2, failed: 1 }, "Couldn't add to the playlist", false],
    [{ added: 2, duplicates: 0, failed: 1 }, "2 songs added to “Mix” · 1 not added", true],
    [{ added: 1, duplicates: 1, failed: 1 }, "Added to “Mix” · 1 already there · 1 not added", true],
  ])("%j", (result, text, ok) => {
    expect(addResultToast(result, "Mix", p)).toEqual({ text, ok });
  });

  it("a single song in A alone: tapping A removes it, and it is then out of the library", async () => {
    state.playlist = ["a"];
    const before = await trackSaveDestinations("17", "a");
    expect(before.playlists).toEqual([{ id: "17_mix", containsTrack: true }]);
    await removeTrackFromPlaylist("a", "17_mix");
    const after = await trackSaveDestinations("17", "a");
    expect(singleTapToast(true, "A", after, p)).toBe("Removed from your library");
    expect(singleTapToast(true, "A", { likedSongs: true, playlists: [] }, p)).toBe("Removed from “A”");
    expect(singleTapToast(false, "A", after, p)).toBe("Added to “A”");
  });

  it("the Persian texts have the same rows", () => {
    expect(addResultToast({ added: 2, duplicates: 0, failed: 1 }, "میکس", playlistMessages.fa).text).toBe(
      "۲ آهنگ به «میکس» اضافه شد · ۱ اضافه نشد",
    );
  });

  it("an edited playlist plays its new songs", async () => {
    Cookies.set("token", "tok");
    state.playlist = ["a", "b"];
    const record = { id: "spotify:playlistMorvink:17_mix", type: "playlist" };
    const ids = async () => ((await fetchCollectionTracks(record)) as { id: string }[]).map((x) => x.id);
    expect(await ids()).toEqual(["a", "b"]);
    expect(await addTracksToUserPlaylist(["c", "a"], "17_mix")).toEqual({ added: 1, duplicates: 1, failed: 0 });
    expect(await ids()).toEqual(["a", "b", "c"]);
    await removeTrackFromPlaylist("a", "spotify:playlistMorvink:17_mix");
    expect(await ids()).toEqual(["b", "c"]);
    const add = page.server().seen.find((s) => s.url === "/api/morvink/tracks/addToPlaylist")!;
    expect(add.headers["x-morvink-token"]).toBe("tok");
    state.playlist = [];
    await deleteOwnedPlaylist("17_mix");
    expect(await ids()).toEqual([]);
  });
});
