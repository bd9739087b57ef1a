// The browser's list rules: which rows each filter keeps and the order of
// each sort (missing values last, ties in list order, titles by locale), on
// their own and in the order the table applies them.
import { describe, expect, it } from "vitest";
import { arrange, filterTracks, keptOf, sortTracks, type FilterContext } from "./list";
import type { Sort } from "./view";
import type { DjTrack } from "../tracks";

const track = (id: string, name: string, artist: string, extra: Partial<DjTrack> = {}): DjTrack => ({
  id,
  link: "local-track:" + id,
  name,
  artist,
  ...extra,
});
const major = (pc: number) => ({ keyPitchClass: pc, keyMode: "major" });
const minor = (pc: number) => ({ keyPitchClass: pc, keyMode: "minor" });

// In list order. Keys: 8B (pc 0 major), 8A (pc 9 minor), 9B (pc 7 major), 10B (pc 2 major), 3B (pc 1 major).
const LIST: DjTrack[] = [
  track("t1", "Same", "Zed", { durationMs: 200000, features: { bpm: 120, ...major(0) } }),
  track("t2", "پاییز", "", { durationMs: 90000, features: { bpm: 90.4 } }),
  track("t3", "éclair", "alpha", { features: { bpm: Number.NaN, ...minor(9) } }),
  track("t4", "same", "Beta", { durationMs: 200000, features: { bpm: 120, ...major(7) } }),
  track("t5", "بهار", "beta", { features: null }),
  track("t6", "Ezra", "", { durationMs: 61000, features: { bpm: 89.6, ...major(2) } }),
  track("t7", "eclair", "Alpha", {
    durationMs: Number.POSITIVE_INFINITY,
    features: { bpm: "128" as unknown as number },
  }),
  track("t8", "تابستان", "ب", { durationMs: 90000, features: { bpm: 90.4, keyPitchClass: 0, keyMode: "dorian" } }),
  track("t9", "apple 10", "Zed", { features: { bpm: 175, ...major(1) } }),
  track("t10", "Apple 9", "", { durationMs: 0, features: { bpm: 0, ...major(0) } }),
];
const ids = (list: DjTrack[]) => list.map((t) => t.id);

describe("sorting the rows", () => {
  it.each<[Sort | null, string[]]>([
    [null, ["t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"]],
    // Lower-cased titles by locale: accents after the bare letter, "same" and "Same" tie, Latin before
    // Persian, and Persian in its alphabet's order (ب, پ, ت), not by code point.
    [{ by: "name", up: true }, ["t9", "t10", "t7", "t3", "t6", "t1", "t4", "t5", "t2", "t8"]],
    [{ by: "name", up: false }, ["t8", "t2", "t5", "t1", "t4", "t6", "t3", "t7", "t10", "t9"]],
    // An empty artist counts as missing: last in list order both ways.
    [{ by: "artist", up: true }, ["t3", "t7", "t4", "t5", "t1", "t9", "t8", "t2", "t6", "t10"]],
    [{ by: "artist", up: false }, ["t8", "t1", "t9", "t4", "t5", "t3", "t7", "t2", "t6", "t10"]],
    // A tempo that is not a finite number is missing; equal tempos keep the list order, also descending.
    [{ by: "bpm", up: true }, ["t10", "t6", "t2", "t8", "t1", "t4", "t9", "t3", "t5", "t7"]],
    [{ by: "bpm", up: false }, ["t9", "t1", "t4", "t2", "t8", "t6", "t10", "t3", "t5", "t7"]],
    // Camelot rank: 3B, 8A, 8B, 8B, 9B, 10B; an unknown mode is no key.
    [{ by: "key", up: true }, ["t9", "t3", "t1", "t10", "t4", "t6", "t2", "t5", "t7", "t8"]],
    [{ by: "key", up: false }, ["t6", "t4", "t1", "t10", "t3", "t9", "t2", "t5", "t7", "t8"]],
    [{ by: "time", up: true }, ["t10", "t6", "t2", "t8", "t1", "t4", "t3", "t5", "t7", "t9"]],
    [{ by: "time", up: false }, ["t1", "t4", "t2", "t8", "t6", "t10", "t3", "t5", "t7", "t9"]],
  ])("%j", (sort, expected) => {
    expect(ids(sortTracks(LIST, sort))).toEqual(expected);
  });

  it("gives the same order to the same list asked again, and leaves the list as it was", () => {
    const before = ids(LIST);
    const once = sortTracks(LIST, { by: "name", up: false });
    expect(sortTracks(LIST, { by: "name", up: true })).not.toEqual(once);
    expect(sortTracks(LIST, { by: "name", up: false })).toEqual(once);
    expect(ids(LIST)).toEqual(before);
    expect(sortTracks(LIST, null)).toBe(LIST);
  });

  it("orders a new list by its own values, not by an earlier list's", () => {
    const list = [track("a", "b", ""), track("b", "a", "")];
    expect(ids(sortTracks(list, { by: "name", up: true }))).toEqual(["b", "a"]);
    const copy = [...list];
    copy[1] = { ...copy[1], name: "c" };
    expect(ids(sortTracks(copy, { by: "name", up: true }))).toEqual(["a", "b"]);
  });
});

const none = { fav: false, analysed: false, stems: false };
const context = (over: Partial<FilterContext> = {}): FilterContext => ({
  filters: none,
  liveKey: null,
  compatible: false,
  favorite: (t) => t.id === "t2" || t.id === "t5",
  analysed: new Set(["t5", "t7"]),
  stems: new Set(["t3", "t4", "t5"]),
  ...over,
});

describe("filtering the rows", () => {
  it.each<[string, Partial<FilterContext>, string[]]>([
    ["nothing on", {}, ["t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"]],
    // A tempo in the features (0 counts) or a stored analysis.
    [
      "analysed only",
      { filters: { ...none, analysed: true } },
      ["t1", "t2", "t4", "t5", "t6", "t7", "t8", "t9", "t10"],
    ],
    ["favourites only", { filters: { ...none, fav: true } }, ["t2", "t5"]],
    ["with stems only", { filters: { ...none, stems: true } }, ["t3", "t4", "t5"]],
    ["stems and favourites", { filters: { ...none, fav: true, stems: true } }, ["t5"]],
    // 8B: the same key, 8A, 9B and 7B fit; 3B and 10B clash; no key is unknown.
    ["compatible keys", { compatible: true, liveKey: "8B" }, ["t1", "t3", "t4", "t10"]],
    ["compatible keys without a live key", { compatible: true, liveKey: null }, ids(LIST)],
    ["a live key with the filter off", { compatible: false, liveKey: "8B" }, ids(LIST)],
    [
      "compatible and analysed",
      { compatible: true, liveKey: "8B", filters: { ...none, analysed: true } },
      ["t1", "t4", "t10"],
    ],
  ])("%s", (_name, over, expected) => {
    expect(ids(filterTracks(LIST, context(over)))).toEqual(expected);
  });

  it("then sorts what is left, missing values still last", () => {
    const kept = filterTracks(LIST, context({ filters: { ...none, analysed: true } }));
    expect(ids(sortTracks(kept, { by: "bpm", up: false }))).toEqual([
      "t9",
      "t1",
      "t4",
      "t2",
      "t8",
      "t6",
      "t10",
      "t5",
      "t7",
    ]);
    expect(ids(sortTracks(kept, { by: "name", up: true }))).toEqual([
      "t9",
      "t10",
      "t7",
      "t6",
      "t1",
      "t4",
      "t5",
      "t2",
      "t8",
    ]);
  });

  it("gives the whole list's order, filtered, the rows of sorting the filtered list", () => {
    const filters: Partial<FilterContext>[] = [
      {},
      { filters: { ...none, analysed: true } },
      { filters: { ...none, stems: true } },
      { compatible: true, liveKey: "8B" },
    ];
    const sorts: (Sort | null)[] = [
      null,
      ...(["name", "artist", "bpm", "key", "time"] as const).flatMap((by) => [true, false].map((up) => ({ by, up }))),
    ];
    for (const over of filters)
      for (const sort of sorts) {
        const c = context(over);
        expect(ids(arrange(LIST, keptOf(LIST, c), sort)), JSON.stringify([over, sort])).toEqual(
          ids(sortTracks(filterTracks(LIST, c), sort)),
        );
      }
  });
});
