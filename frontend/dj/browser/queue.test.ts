// The play queue, the stored browser view, which service playlists are the user's own, and the table's row window.
import { beforeEach, describe, expect, it } from "vitest";
import {
  QUEUE_KEY,
  clearQueue,
  enqueue,
  enqueueAt,
  getQueue,
  moveInQueue,
  readStoredQueue,
  resetQueue,
  takeNext,
} from "./queue";
import { ownsPlaylist } from "./sources";
import { VIEW_KEY, loadView, nextSort, readView } from "./view";
import { OVERSCAN, sliceOf } from "./window";

const track = (id: string) => ({ id, link: "local-track:" + id, name: "Song " + id, artist: "" });
const ids = () => getQueue().map((t) => t.id);

beforeEach(() => {
  localStorage.clear();
  resetQueue();
});

describe("the play queue", () => {
  it("keeps a track once: queuing it again moves it to the end, or to the front", () => {
    enqueue([track("a"), track("b"), track("c")]);
    enqueue(track("a"));
    expect(ids()).toEqual(["b", "c", "a"]);
    enqueue(track("c"), true);
    expect(ids()).toEqual(["c", "b", "a"]);
    enqueue([track("d"), track("b")], true);
    expect(ids()).toEqual(["d", "b", "c", "a"]);
    resetQueue();
    expect(ids()).toEqual(["d", "b", "c", "a"]);
  });

  it.each([
    [0, 99, ["b", "c", "a"]],
    [2, -5, ["c", "a", "b"]],
    [1, 1, ["a", "b", "c"]],
    [3, 0, ["a", "b", "c"]],
    [-1, 0, ["a", "b", "c"]],
  ])("moveInQueue(%i, %i)", (from, to, expected) => {
    enqueue([track("a"), track("b"), track("c")]);
    moveInQueue(from, to);
    expect(ids()).toEqual(expected);
  });

  it("takes the first track not on a deck, and inserts at a clamped place", () => {
    enqueue([track("a"), track("b"), track("c")]);
    expect(takeNext(["a"])?.id).toBe("b");
    expect(ids()).toEqual(["a", "c"]);
    enqueueAt(track("c"), 0);
    enqueueAt(track("x"), 50);
    expect(ids()).toEqual(["c", "a", "x"]);
    expect(takeNext(["a", "c", "x"])).toBeNull();
    clearQueue();
    expect(takeNext([])).toBeNull();
  });

  it.each([
    ["not JSON", "{", []],
    ["not a list", '{"id":"a"}', []],
    ["null and bare values", '[null, 3, "a", [], {"id":"a","link":"l"}]', ["a"]],
    ["entries without a text id or link", '[{"id":1,"link":"l"},{"id":"b"},{"link":"l"},{"id":"c","link":"l"}]', ["c"]],
    ["the same id twice", '[{"id":"a","link":"l"},{"id":"a","link":"m"}]', ["a"]],
  ])("reads a stored queue with %s", (_, stored, expected) => {
    localStorage.setItem(QUEUE_KEY, stored);
    expect(ids()).toEqual(expected);
    // The next-track step of AutoMix reads the same entries without failing.
    expect(takeNext([])?.id ?? null).toBe(expected[0] ?? null);
  });

  it("gives stored entries without a name or artist empty texts", () => {
    expect(readStoredQueue('[{"id":"a","link":"l","name":5}]')).toEqual([{ id: "a", link: "l", name: "", artist: "" }]);
  });
});

describe("the stored browser view", () => {
  it.each([
    ["nothing", null, { sort: null, filters: { fav: false, analysed: false, stems: false } }],
    [
      "a whole view",
      '{"sort":{"by":"bpm","up":false},"filters":{"fav":true,"analysed":false,"stems":true}}',
      { sort: { by: "bpm", up: false }, filters: { fav: true, analysed: false, stems: true } },
    ],
    [
      "a null filters",
      '{"sort":{"by":"key","up":true},"filters":null}',
      { sort: { by: "key", up: true }, filters: { fav: false, analysed: false, stems: false } },
    ],
    [
      "an unknown sort and text flags",
      '{"sort":{"by":"mood","up":true},"filters":{"fav":"yes","stems":true}}',
      { sort: null, filters: { fav: false, analysed: false, stems: true } },
    ],
    ["a list", "[1,2]", { sort: null, filters: { fav: false, analysed: false, stems: false } }],
    ["broken JSON", "{", { sort: null, filters: { fav: false, analysed: false, stems: false } }],
  ])("reads %s field by field", (_, stored, expected) => {
    expect(readView(stored)).toEqual(expected);
    if (stored !== null) localStorage.setItem(VIEW_KEY, stored);
    expect(loadView()).toEqual(expected);
  });

  it("cycles a column head ascending, descending, off", () => {
    const once = nextSort(null, "bpm");
    const twice = nextSort(once, "bpm");
    expect([once, twice, nextSort(twice, "bpm"), nextSort(twice, "name")]).toEqual([
      { by: "bpm", up: true },
      { by: "bpm", up: false },
      null,
      { by: "name", up: true },
    ]);
  });
});

describe("own service playlists", () => {
  it.each([
    [{ originalId: "spotify:playlistMorvink:12_ab" }, 12, true],
    [{ originalId: "spotify:playlistMorvink:112_ab" }, 12, false],
    [{ originalId: "spotify:playlistMorvink:12_ab" }, 1, false],
    [{ originalId: "spotify:playlistMorvink:x12_ab" }, 12, false],
    [{ id: "morvink:playlistMorvink:7_a" }, "7", true],
    [{ originalId: "spotify:playlist:12_ab" }, 12, false],
    [{ originalId: "spotify:playlistMorvink:12_ab" }, null, false],
  ])("%j is owned by user %s: %s", (raw, user, owned) => {
    expect(ownsPlaylist(raw, user)).toBe(owned);
  });
});

describe("the table's row window", () => {
  it.each([
    ["the top of a long list", 5000, 0, 240, { start: 0, end: 10 + OVERSCAN }],
    ["scrolled 1000 rows down", 5000, 24000, 240, { start: 1000 - OVERSCAN, end: 1010 + OVERSCAN }],
    ["above the rows (the toolbar still shows)", 5000, -100, 240, { start: 0, end: 10 + OVERSCAN }],
    ["past the end", 30, 24000, 240, { start: 30, end: 30 }],
    ["a short list", 7, 0, 240, { start: 0, end: 7 }],
    ["no size yet: a screenful is assumed", 5000, 0, 0, { start: 0, end: 50 + OVERSCAN }],
  ])("%s", (_what, count, scrolled, height, want) => {
    expect(sliceOf(count, scrolled, height)).toEqual(want);
  });
});
