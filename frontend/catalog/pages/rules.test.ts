// Rules of the catalogue pages: sections, artist blocks, playlist paging,
// the all-songs filter, release dates, recent searches, the recognition
// signature and the recognition outcomes.
import { beforeEach, describe, expect, it } from "vitest";
import {
  artistSongBlocks,
  cardSubtitle,
  formatReleaseDate,
  itemLink,
  latestRelease,
  mergeSongResults,
  PlaylistPages,
  posterEyebrow,
  readRecentSearches,
  rememberSearch,
  songMatches,
  topResult,
  visibleSections,
  type Section,
} from "./rules";
import { crc32, frequencyOf, makeSignature, SIGNATURE_PREFIX } from "./signature";
import { meterLevel, recognize, SampleStore, toInt16, type Capture, type Match } from "./listening";

const items = [{ kind: "album", id: "1", name: "A", imageUrl: "x" }];
const tagged = (tag: string, extra: Partial<Section> = {}): Section => ({
  items,
  presentation: { coverType: { renderTag: tag } },
  ...extra,
});

describe("section rules", () => {
  it("recently played is dropped on home only when hidden", () => {
    const only = [tagged("CIRCLE_V1", { providers: ["recently.played"] })];
    expect(visibleSections(only, "home", true)).toEqual([]);
    expect(visibleSections(only, "home", false)).toHaveLength(1);
    expect(visibleSections(only, "new", true)).toHaveLength(1);
  });

  it("sections without items, and carousels without banners, show nothing", () => {
    expect(
      visibleSections(
        [tagged("CIRCLE_V1", { items: [] }), { interaction: "banner-carousel", banners: [] }],
        "new",
        false,
      ),
    ).toEqual([]);
    const fallback: Section = { items, presentation: { coverType: { fallback: { renderTag: "TRACK_GRID_V1" } } } };
    expect(visibleSections([fallback, { interaction: "morvink-ai" }], "new", false)).toHaveLength(2);
  });

  it.each([
    [{ kind: "playlist", generatedKind: "daily_mix" }, "madeForYou"],
    [{ kind: "album", albumType: "SINGLE" }, "newSingle"],
    [{ kind: "album" }, "newRelease"],
    [{ kind: "podcast" }, "djMix"],
    [{ kind: "track" }, "song"],
    [{ kind: "playlist" }, "playlist"],
  ])("poster eyebrow of %j", (item, eyebrow) => {
    expect(posterEyebrow(item)).toBe(eyebrow);
  });

  it.each([
    [{ kind: "show", id: "7" }, "/podcast/7"],
    [{ kind: "playlistMorvink", id: "17_a" }, "/playlistMorvink/17_a"],
    [{ kind: "other", id: "1" }, "#"],
    [{ kind: "album" }, "#"],
  ])("link of %j", (item, link) => {
    expect(itemLink(item)).toBe(link);
  });

  it("card subtitles: playlist owners, Persian artists, names", () => {
    expect(cardSubtitle({ kind: "playlist", owner: { name: "Ana" } }, "en")).toBe("Ana");
    expect(cardSubtitle({ kind: "album", artistNames: "X", artistNamesFa: "ایکس" }, "fa")).toBe("ایکس");
    expect(cardSubtitle({ kind: "album", artists: [{ name: "X" }, { name: "Y" }] }, "en")).toBe("X, Y");
    expect(cardSubtitle({ kind: "track", albumName: "LP" }, "en")).toBe("LP");
  });

  const release = (name: string, year: number) => ({ releases: { items: [{ name, date: { year } }] } });
  it.each([
    [
      "a single strictly newer wins",
      { albums: { items: [release("LP", 2020)] }, singles: { items: [release("S", 2021)] } },
      "S",
    ],
    [
      "the same year keeps the album",
      { albums: { items: [release("LP", 2021)] }, singles: { items: [release("S", 2021)] } },
      "LP",
    ],
    [
      "NotFound entries are skipped",
      {
        albums: { items: [{ __typename: "NotFound" }, release("LP", 2019)] },
        compilations: { items: [release("C", 2018)] },
      },
      "LP",
    ],
  ])("latest release: %s", (_n, discography, name) => {
    expect(latestRelease(discography)?.name).toBe(name);
  });

  it("an artist without top songs shows all songs first, 24 at most, without a second block", () => {
    const songs = Array.from({ length: 40 }, (_, i) => ({ id: String(i) }));
    expect(artistSongBlocks([], songs)).toMatchObject({ first: "all", secondAll: false });
    expect(artistSongBlocks([], songs).all).toHaveLength(24);
    const withTop = artistSongBlocks(songs.slice(0, 12), songs);
    expect([withTop.first, withTop.top.length, withTop.secondAll]).toEqual(["top", 9, true]);
  });
});

describe("lists and search", () => {
  it("a second page that repeats a song shows it once, and paging stops at the total", () => {
    const pages = new PlaylistPages();
    const page = (from: number) => Array.from({ length: 50 }, (_, i) => ({ id: String(from + i) }));
    pages.add(page(0), 99);
    expect([pages.more, pages.nextOffset]).toEqual([true, 50]);
    pages.add([{ id: "49" }, ...page(50).slice(0, 48)]);
    expect(pages.tracks).toHaveLength(98);
    expect(new Set(pages.tracks.map((t) => t.id)).size).toBe(98);
    pages.add([{ id: "98" }]);
    expect(pages.more).toBe(false);
  });

  const song = { name: "Del\u200cTang", album: { name: "Night" }, artists: [{ name: "Ana  Blue", nameFa: "آنا" }] };
  it.each([
    ["del tang", true],
    ["DEL  TANG", true],
    ["ana blue", true],
    ["آنا", true],
    ["night", true],
    ["day", false],
  ])("the filter %j matches: %s", (q, hit) => {
    expect(songMatches(song, q)).toBe(hit);
  });

  it.each([
    ["2021", "en", "2021"],
    ["2021-03", "en", "Mar 2021"],
    ["2021-03-05T10:00:00Z", "en", "Mar 5, 2021"],
    ["2021-02-30", "en", "—"],
    ["2021-13", "en", "—"],
    ["soon", "en", "—"],
    ["2021", "fa", "۲۰۲۱"],
  ] as const)("release date %s (%s)", (value, locale, text) => {
    expect(formatReleaseDate(value, locale)).toBe(text);
  });

  beforeEach(() => localStorage.clear());
  it("recent searches: newest first, duplicates by case removed, 8 kept", () => {
    for (const t of ["a", "b", "c", "d", "e", "f", "g", "h", "i"]) rememberSearch(t);
    rememberSearch("C");
    expect(readRecentSearches()).toEqual(["C", "i", "h", "g", "f", "e", "d", "b"]);
    localStorage.setItem("morvink:recent-searches", "{bad");
    expect(readRecentSearches()).toEqual([]);
  });

  it("the top result skips NotFound; identifier matches lead the songs", () => {
    const answer = {
      searchV2: {
        topResultsV2: {
          itemsV2: [
            { item: { data: { __typename: "NotFound" } } },
            { item: { data: { __typename: "Album", name: "LP" } } },
          ],
        },
      },
    };
    expect(topResult(answer)?.name).toBe("LP");
    expect(mergeSongResults([{ uri: "u2" }], [{ uri: "u1" }, { uri: "u2" }]).map((t) => t.uri)).toEqual(["u2", "u1"]);
  });
});

function parse(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const word = (i: number) => view.getUint32(i * 4, true);
  const peaks: { band: number; pass: number; hz: number }[] = [];
  let at = 56;
  while (at < bytes.length) {
    const band = view.getUint32(at, true) - 0x60030040;
    const size = view.getUint32(at + 4, true);
    let p = at + 8;
    let pass = 0;
    while (p < at + 8 + size) {
      if (bytes[p] === 255) {
        pass = view.getUint32(p + 1, true);
        p += 5;
      }
      pass += bytes[p];
      peaks.push({ band, pass, hz: frequencyOf(view.getUint16(p + 3, true)) });
      p += 5;
    }
    at += 8 + size + ((4 - (size % 4)) % 4);
  }
  return { word, peaks };
}

// a 64 ms tone burst every second: each stands out in time and frequency
function bursts(seconds: number, hz: number): Int16Array {
  const out = new Int16Array(seconds * 16000);
  for (let i = 0; i < out.length; i++) {
    const on = i % 16000 >= 8000 && i % 16000 < 9024;
    out[i] = on ? Math.round(12000 * Math.sin((2 * Math.PI * hz * i) / 16000)) : 0;
  }
  return out;
}

describe("recognition signature", () => {
  it("12 s of tone bursts: header, sample field, CRC and peaks near 1000 Hz", async () => {
    let pauses = 0;
    const sig = await makeSignature(bursts(12, 1000), async () => void pauses++);
    const { word, peaks } = parse(sig.bytes);
    expect(pauses).toBe(Math.floor(1500 / 32));
    expect(word(0)).toBe(0xcafe2580);
    expect(word(10)).toBe(195840);
    expect(word(7)).toBe(0x18000000);
    expect(word(1)).toBe(crc32(sig.bytes, 8));
    expect(word(2)).toBe(sig.bytes.length - 48);
    expect(sig.samplems).toBe(12000);
    expect(sig.uri.startsWith(SIGNATURE_PREFIX)).toBe(true);
    expect(peaks.length).toBeGreaterThan(0);
    expect(peaks.every((p) => p.band === 1 && Math.abs(p.hz - 1000) < 30)).toBe(true);
    expect(Math.max(...peaks.map((p) => p.pass))).toBeLessThan(1500 - 46);
  });

  it("a CRC-32 of the standard check text", () => {
    expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
  });

  it("silence gives a signature without bands", async () => {
    const sig = await makeSignature(new Int16Array(64000), async () => {});
    expect(sig.bytes.length).toBe(56);
  });
});

describe("recognition outcomes", () => {
  function capture(feed: boolean) {
    const store = new SampleStore();
    const state = { closed: 0 };
    const c: Capture = { store, close: () => void state.closed++ };
    // each sleep of 50 ms delivers 50 ms of audio when feeding
    const sleep = async () => {
      if (feed) store.push(new Int16Array(800));
    };
    return { c, state, sleep };
  }
  it.each([
    ["silence (no samples)", false, () => Promise.resolve(null), { phase: "failed", reason: "silent" }, 0],
    ["four failed requests", true, () => Promise.reject(new Error("503")), { phase: "failed", reason: "error" }, 4],
    ["four answers without a match", true, () => Promise.resolve(null), { phase: "noMatch" }, 4],
  ] as const)("%s", async (_n, feed, answer, outcome, requests) => {
    const { c, state, sleep } = capture(feed);
    let sent = 0;
    const out = await recognize({
      open: async () => c,
      recognize: () => (sent++, answer()),
      sleep,
      grace: 200,
    });
    expect(out).toEqual(outcome);
    expect(sent).toBe(requests);
    expect(state.closed).toBe(1);
  });

  it("a match on the second attempt stops and closes", async () => {
    const { c, state, sleep } = capture(true);
    const seen: number[] = [];
    const match: Match = { title: "T", artist: "A", query: "T A" };
    const out = await recognize({
      open: async () => c,
      recognize: async (s) => (seen.push(s.samplems), seen.length === 2 ? match : null),
      sleep,
    });
    expect(out).toEqual({ phase: "matched", match });
    expect(seen).toEqual([4000, 7000]);
    expect(state.closed).toBe(1);
  });

  it("samples are rounded and clamped; the meter falls by 0.82", () => {
    expect([...toInt16([0, 0.5, 2, -2])]).toEqual([0, 16384, 32767, -32768]);
    expect(meterLevel([1, -1], 0)).toBe(1);
    expect(meterLevel([0, 0], 1)).toBeCloseTo(0.82);
  });
});
