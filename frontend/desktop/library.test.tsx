// The library access layer: its stores following native events, the
// analysis merge, playlists and the folder picker, against the shell's page
// script with scripted answers.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  addToPlaylist,
  analysisPausedStore,
  analysisRunsStore,
  knownStore,
  LAST_PLAYLIST_KEY,
  lastPlaylist,
  pickFolder,
  playlistsStore,
  searchLocal,
  toLocalTrack,
  useScan,
  withAnalysis,
} from "./library";
import { installShell, shell, type Answer } from "../testing/shell";

beforeAll(installShell);
beforeEach(() => {
  shell.reset();
  localStorage.clear();
});
afterEach(cleanup);

const answers = (table: Record<string, (args: Record<string, unknown>) => Answer>) => {
  shell.answer = (m) => table[m.cmd]?.(m.args ?? {}) ?? { ok: true, value: null };
};
const settle = () => act(async () => {});

describe("tracks", () => {
  it("makes the console's track of a library song", () => {
    const row = { id: "local:a b/1", path: "/m/1.mp3", title: "T", artist: "A", album: "", folder_id: 1 };
    expect(toLocalTrack({ ...row, duration_ms: 61000 })).toEqual({
      id: "local:a b/1",
      name: "T",
      artist: "A",
      link: "local-track:local:a b/1",
      image: "/api/local-art/local%3Aa%20b%2F1",
      durationMs: 61000,
      features: null,
    });
    expect("durationMs" in toLocalTrack({ ...row, duration_ms: null })).toBe(false);
  });

  it("searches with the query and swallows a failure", async () => {
    answers({ library_tracks: () => ({ ok: false, error: "database is locked" }) });
    expect(await searchLocal("music")).toEqual([]);
    expect(shell.calls("library_tracks")).toEqual([{ query: "music" }]);
  });

  it.each([
    ["/home/u/Music", "/home/u/Music"],
    [null, null],
    [["/a", "/b"], null],
  ])("the folder dialog answering %j gives %j", async (answer, want) => {
    answers({ "plugin:dialog|open": () => ({ ok: true, value: answer }) });
    expect(await pickFolder()).toBe(want);
    expect(shell.calls("plugin:dialog|open")).toEqual([
      { options: { directory: true, multiple: false, recursive: true } },
    ]);
  });
});

describe("withAnalysis", () => {
  const track = (id: string, bpm?: number) => ({ id, features: bpm === undefined ? null : { bpm } });

  it("makes no call and returns the same list when every track has a tempo", async () => {
    const list = [track("a", 120), track("b", 90)];
    expect(await withAnalysis(list)).toBe(list);
    expect(shell.calls("library_analysis")).toEqual([]);
  });

  it("merges the stored features of the tracks without a tempo; a failure changes nothing", async () => {
    const list = [track("a", 120), track("b"), track("c")];
    answers({
      library_analysis: () => ({ ok: true, value: { b: { features: { bpm: 128, keyMode: 1 } }, c: { hotCues: [] } } }),
    });
    const merged = await withAnalysis(list);
    expect(shell.calls("library_analysis")).toEqual([{ ids: ["b", "c"] }]);
    expect(merged.map((t) => t.features)).toEqual([{ bpm: 120 }, { bpm: 128, keyMode: 1 }, null]);
    expect(merged[0]).toBe(list[0]);
    expect(merged[2]).toBe(list[2]);

    answers({ library_analysis: () => ({ ok: false, error: "poisoned lock: another task failed inside" }) });
    expect(await withAnalysis(list)).toEqual(list);
  });
});

describe("stores", () => {
  it("follow their events: known sets, playlists in name order, analysis runs and the pause flag", async () => {
    let known = { stems: ["local:1"], analysed: ["local:1", "x"] };
    let lists = [
      { id: 2, name: "beta", tracks: 1 },
      { id: 1, name: "Alpha", tracks: 0 },
      { id: 3, name: "gamma", tracks: 4 },
    ];
    answers({
      library_known: () => ({ ok: true, value: known }),
      playlists_list: () => ({ ok: true, value: lists }),
      analysis_pause: (args) => ({ ok: true, value: "paused" in args ? args.paused : true }),
    });
    for (const s of [knownStore, playlistsStore, analysisRunsStore, analysisPausedStore]) s.start();
    await settle();
    expect([...knownStore.get().stems]).toEqual(["local:1"]);
    expect([...knownStore.get().analysed]).toEqual(["local:1", "x"]);
    expect(playlistsStore.get().map((p) => p.name)).toEqual(["Alpha", "beta", "gamma"]);
    expect(analysisPausedStore.get()).toBe(true);

    // refetched on every event; a failed refetch keeps what was there
    known = { stems: [], analysed: ["x"] };
    await act(async () => shell.event("library-known", null));
    expect([...knownStore.get().analysed]).toEqual(["x"]);
    const before = knownStore.get();
    answers({ library_known: () => ({ ok: false, error: "database is locked" }) });
    await act(async () => shell.event("library-known", null));
    expect(knownStore.get()).toBe(before);

    lists = [{ id: 4, name: "Zed", tracks: 0 }];
    answers({ playlists_list: () => ({ ok: true, value: lists }) });
    await act(async () => shell.event("playlists", null));
    expect(playlistsStore.get()).toEqual(lists);

    const seen: ReadonlyMap<string, number>[] = [];
    const off = analysisRunsStore.subscribe(() => seen.push(analysisRunsStore.get()));
    await act(async () => {
      shell.event("analysis", { id: "a", status: "waiting", progress: 0, message: null });
      shell.event("analysis", { id: "b", status: "working", progress: 0.4, message: null });
      shell.event("analysis", { id: "a", status: "failed", progress: 0, message: "no audio" });
      shell.event("analysis", { id: "b", status: "done", progress: 1, message: null });
    });
    off();
    expect(seen.map((m) => Object.fromEntries(m))).toEqual([{ a: 0 }, { a: 0, b: 0.4 }, { b: 0.4 }, {}]);
    expect(new Set(seen).size).toBe(4);

    await act(async () => shell.event("analysis-paused", false));
    expect(analysisPausedStore.get()).toBe(false);
  });

  it("shows a folder's scan while it runs and ignores other folders", async () => {
    let shown: unknown = "unset";
    function Probe() {
      shown = useScan(7);
      return null;
    }
    render(<Probe />);
    await settle();
    const scan = (folder_id: number, done: number, finished = false) =>
      act(async () => shell.event("library-scan", { folder_id, done, total: 30, finished }));
    await scan(7, 0);
    expect(shown).toEqual({ done: 0, total: 30 });
    await scan(8, 25);
    expect(shown).toEqual({ done: 0, total: 30 });
    await scan(7, 25);
    expect(shown).toEqual({ done: 25, total: 30 });
    await scan(7, 30, true);
    expect(shown).toBeNull();
  });
});

describe("playlists", () => {
  it("remembers the playlist last added to and stores slim entries", async () => {
    const t = {
      id: "local:9",
      name: "N",
      artist: "A",
      link: "local-track:local:9",
      image: "/i",
      durationMs: 5,
      features: undefined,
      extra: 1,
    };
    await addToPlaylist(12, [t]);
    expect(localStorage.getItem(LAST_PLAYLIST_KEY)).toBe("12");
    expect(shell.calls("playlist_add")).toEqual([
      {
        id: 12,
        tracks: [
          {
            id: "local:9",
            name: "N",
            artist: "A",
            link: "local-track:local:9",
            image: "/i",
            durationMs: 5,
            features: null,
          },
        ],
      },
    ]);
    const lists = [
      { id: 1, name: "a", tracks: 0 },
      { id: 12, name: "b", tracks: 1 },
    ];
    expect(lastPlaylist(lists)).toBe(lists[1]);
    localStorage.setItem(LAST_PLAYLIST_KEY, "1x");
    expect(lastPlaylist(lists)).toBeNull();
    localStorage.setItem(LAST_PLAYLIST_KEY, "99");
    expect(lastPlaylist(lists)).toBeNull();
  });
});
