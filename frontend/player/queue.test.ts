import { describe, expect, it } from "vitest";
import {
  appendToQueue,
  clearManualTracks,
  collectionIdsMatch,
  completionEndsList,
  findNextPlayableIndex,
  getQueueSections,
  getWrappedIndex,
  insertManualTracks,
  nextCompletionIndex,
  shufflePreservingCurrent,
  toReorderIndices,
} from "./queue";
import { contextWith, list, song } from "./testing/fixture";

const ids = (tracks: { id: unknown }[]) => tracks.map((t) => t.id);

describe("queue index arithmetic", () => {
  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, -7, 3, 0],
    [0, 1, 0, null],
    [0, 1, 2.5, null],
  ])("wraps %i by %i in %i to %s", (index, offset, length, want) => {
    expect(getWrappedIndex(index, offset, length)).toBe(want);
  });

  it.each([
    { name: "next after the last wraps to the first", at: 2, dir: 1 as const, gone: [], want: 0 },
    { name: "previous before the first wraps to the last", at: 0, dir: -1 as const, gone: [], want: 2 },
    { name: "unavailable entries are skipped forward", at: 0, dir: 1 as const, gone: ["b"], want: 2 },
    { name: "unavailable entries are skipped backward", at: 0, dir: -1 as const, gone: ["c"], want: 1 },
    { name: "one playable entry is itself", at: 0, dir: 1 as const, gone: ["b", "c"], want: 0 },
    { name: "nothing playable", at: 0, dir: 1 as const, gone: ["a", "b", "c"], want: null },
  ])("$name", ({ at, dir, gone, want }) => {
    expect(findNextPlayableIndex(list(["a", "b", "c"]).tracks, at, dir, gone)).toBe(want);
  });

  it("compares ids strictly: a number never equals its text", () => {
    expect(findNextPlayableIndex([song(1), song("1")], 0, 1, ["1"])).toBe(0);
  });

  it("completion follows repeat and knows when the list has ended", () => {
    const c = contextWith({ playlist: list(["a", "b", "c"]), currentIndex: 2 });
    expect(nextCompletionIndex(c)).toBe(0);
    expect(completionEndsList(c)).toBe(true);
    expect(completionEndsList({ ...c, currentIndex: 1 })).toBe(false);
    expect(nextCompletionIndex({ ...c, repeatMode: "one" })).toBe(2);
    expect(completionEndsList({ ...c, repeatMode: "one" })).toBe(false);
  });

  it("shuffles a copy and keeps the current entry where it lands", () => {
    const tracks = list(["a", "b", "c", "d"]).tracks;
    const { tracks: out, index } = shufflePreservingCurrent(tracks, "b", () => 0);
    expect(ids(out)).toEqual(["b", "c", "d", "a"]);
    expect(index).toBe(0);
    expect(ids(tracks)).toEqual(["a", "b", "c", "d"]);
    expect(shufflePreservingCurrent(tracks, "zz", () => 0.5).index).toBe(0);
  });
});

describe("appending and the play-next block", () => {
  it("60 played entries: appending drops the 10 oldest, the index becomes 50", () => {
    const all = Array.from({ length: 62 }, (_, i) => `t${i}`);
    const c = contextWith({
      playlist: list(all),
      originalPlaylist: list(all),
      currentIndex: 60,
      manualQueueIds: ["t3", "t61"],
    });
    const out = appendToQueue(c, [song("new"), song("t5"), song("new")]);
    expect(out.currentIndex).toBe(50);
    expect(out.playlist!.tracks).toHaveLength(53);
    expect(out.playlist!.tracks[50].id).toBe("t60");
    expect(ids(out.playlist!.tracks).slice(-1)).toEqual(["new"]);
    expect(out.originalPlaylist!.tracks.map((t) => t.id)).not.toContain("t9");
    expect(out.manualQueueIds).toEqual(["t61"]);
    expect(appendToQueue(c, [song("t1")])).toEqual({});
  });

  it.each([
    {
      name: "three queued keep their order before the rest",
      manual: [],
      add: ["x", "y", "z"],
      want: ["a", "x", "y", "z", "b", "c"],
      manualOut: ["x", "y", "z"],
    },
    {
      name: "a second batch goes after the first",
      manual: ["x"],
      start: ["a", "x", "b"],
      add: ["y"],
      want: ["a", "x", "y", "b"],
      manualOut: ["x", "y"],
    },
    { name: "an entry further down moves up", manual: [], add: ["c"], want: ["a", "c", "b"], manualOut: ["c"] },
    { name: "the current entry is never queued", manual: [], add: ["a"], want: null, manualOut: null },
    {
      name: "the last manual entry again changes nothing",
      manual: ["x"],
      start: ["a", "x", "b"],
      add: ["x"],
      want: null,
      manualOut: null,
    },
  ])("play next: $name", ({ manual, start, add, want, manualOut }) => {
    const out = insertManualTracks(
      list(start ?? ["a", "b", "c"]).tracks,
      0,
      manual,
      add.map((id) => song(id)),
    );
    if (want === null) return expect(out).toBeNull();
    expect(ids(out!.tracks)).toEqual(want);
    expect(out!.currentIndex).toBe(0);
    expect(out!.manualQueueIds).toEqual(manualOut);
  });

  it("clearing the manual block removes only manual entries after the current one", () => {
    const out = clearManualTracks(list(["x", "a", "y", "b"]).tracks, 1, ["x", "y"]);
    expect(ids(out!.tracks)).toEqual(["x", "a", "b"]);
    expect(out!.removedIds).toEqual(["y"]);
    expect(clearManualTracks(list(["a"]).tracks, 0, [])).toBeNull();
  });

  it("queue sections split manual, upcoming and autoplay entries within the limit", () => {
    const s = getQueueSections(list(["a", "b", "m", "c", "d", "e"]), 0, ["m"], 3, ["d", "e"]);
    expect(s.nowPlaying!.track.id).toBe("a");
    expect(s.queued.map((r) => r.track.id)).toEqual(["m"]);
    expect(s.upcoming.map((r) => r.track.id)).toEqual(["b", "c"]);
    expect(s.autoplay.map((r) => r.track.id)).toEqual(["d"]);
  });

  it.each([
    [1, 4, { from: 1, to: 3 }],
    [4, 1, { from: 4, to: 1 }],
    [2, 3, null],
    [2, 2, null],
  ])("a drop from %i at %i is the move %j", (from, to, want) => {
    expect(toReorderIndices(from, to)).toEqual(want);
  });

  it.each([
    ["morvink:playlist:42", "42", true],
    ["a:b", "b", false],
    ["", "", false],
    [undefined, undefined, false],
  ])("collection ids %s and %s match: %s", (a, b, want) => {
    expect(collectionIdsMatch(a, b)).toBe(want);
  });
});
