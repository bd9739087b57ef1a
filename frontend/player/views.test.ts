import { describe, expect, it } from "vitest";
import {
  activeLyricsIndex,
  backgroundColour,
  displayPlaybackArtistNames,
  displayPlaybackTitle,
  lyricsDirection,
  lyricsProgress,
  normalizePlaybackArtists,
  textColourFor,
} from "./display";
import {
  createLyricsScrollReveal,
  endTimeText,
  lyricsAddress,
  scrubKey,
  scrubRatio,
  shareDataFor,
  shareEntry,
  swipeOffset,
  swipeOutcome,
} from "./hooks";
import { shortcutEvent } from "./shortcuts";
import { singLevel } from "./views";
import { song } from "./testing/fixture";

describe("display rules", () => {
  const t = song(1, {
    trackName: "Night",
    nameFa: " شب ",
    artists: [{ profile: { name: "Ava", nameFa: "آوا" } }, "Bo", { name: "Cy" }],
  });
  it.each([
    ["en", "Night", "Ava, Bo, Cy"],
    ["fa", "شب", "آوا, Bo, Cy"],
  ])("in %s: title %s, artists %s", (locale, title, artists) => {
    expect(displayPlaybackTitle(t, locale)).toBe(title);
    expect(displayPlaybackArtistNames(t, locale)).toBe(artists);
  });

  it("falls back to the entry's artist text and its Persian names", () => {
    expect(displayPlaybackArtistNames(song(2, { artists: [], artistName: "Dee" }), "en")).toBe("Dee");
    expect(displayPlaybackArtistNames(song(2, { artists: [], artistNamesFa: "دی" }), "fa")).toBe("دی");
    expect(displayPlaybackTitle(song(3, { trackName: undefined, nameFa: "" }), "fa")).toBe("");
    expect(normalizePlaybackArtists(song(4, { artists: { items: ["", "Ed"] } }))).toEqual([
      { profile: { name: "Ed" } },
    ]);
  });
});

describe("keyboard shortcuts", () => {
  const target = (over = {}) => ({
    active: () => true,
    snapshot: () => ({ position: 30, duration: 200, volume: 0.95 }),
    send: () => {},
    ...over,
  });
  const key = (init: KeyboardEventInit, on?: Element) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    Object.defineProperty(e, "target", { value: on ?? document.body });
    return e;
  };
  const input = document.createElement("input");
  const button = document.createElement("button");
  const off = document.createElement("div");
  off.setAttribute("data-playback-shortcuts", "off");
  const slider = document.createElement("div");
  slider.setAttribute("role", "slider");

  it.each([
    ["Space", { code: "Space", key: " " }, undefined, { type: "TOGGLE_PLAY" }],
    ["Space in a text field", { code: "Space", key: " " }, input, null],
    ["Space on a button", { code: "Space", key: " " }, button, null],
    ["Space on a slider", { code: "Space", key: " " }, slider, null],
    ["Space where shortcuts are off", { code: "Space", key: " " }, off, null],
    ["Ctrl+Right", { key: "ArrowRight", ctrlKey: true }, undefined, { type: "NEXT", cause: "user_skip" }],
    ["Ctrl+Right on a button", { key: "ArrowRight", ctrlKey: true }, button, { type: "NEXT", cause: "user_skip" }],
    [
      "Ctrl+Shift+Right",
      { key: "ArrowRight", ctrlKey: true, shiftKey: true },
      undefined,
      { type: "SEEK", position: 35 },
    ],
    ["Meta+Shift+Left", { key: "ArrowLeft", metaKey: true, shiftKey: true }, undefined, { type: "SEEK", position: 25 }],
    ["Ctrl+Up", { key: "ArrowUp", ctrlKey: true }, undefined, { type: "SET_VOLUME", volume: 1 }],
    ["Ctrl+S", { key: "s", code: "KeyS", ctrlKey: true }, undefined, { type: "TOGGLE_SHUFFLE" }],
    ["M", { key: "m", code: "KeyM" }, undefined, { type: "TOGGLE_MUTE" }],
    ["Alt+M", { key: "m", code: "KeyM", altKey: true }, undefined, null],
  ] as const)("%s", (_name, init, on, want) => {
    expect(shortcutEvent(key(init, on), target())).toEqual(want);
  });

  it("without a duration the seek keys do nothing; with the frame only M is left here", () => {
    expect(
      shortcutEvent(
        key({ key: "ArrowRight", ctrlKey: true, shiftKey: true }),
        target({ snapshot: () => ({ position: 0, duration: 0, volume: 1 }) }),
      ),
    ).toBeNull();
    expect(shortcutEvent(key({ key: "ArrowRight", ctrlKey: true }), target({ frameKeys: true }))).toBeNull();
    expect(shortcutEvent(key({ code: "Space", key: " " }), target({ frameKeys: true }))).toBeNull();
    expect(shortcutEvent(key({ key: "m", code: "KeyM" }), target({ frameKeys: true }))).toEqual({
      type: "TOGGLE_MUTE",
    });
    expect(shortcutEvent(key({ key: "m", code: "KeyM" }), target({ active: () => false }))).toBeNull();
  });
});

describe("scrubber, times and Sing", () => {
  it.each([
    ["touch a quarter right of the middle", "touch", 0.5, 150, 200, 0.75],
    ["mouse at a quarter", "mouse", 0.5, 150, 50, 0.25],
    ["touch beyond the end", "touch", 0.9, 0, 300, 1],
  ] as const)("%s", (_n, kind, start, startX, x, want) => {
    expect(scrubRatio(kind, start, startX, x, 0, 200)).toBeCloseTo(want);
  });

  it.each([
    ["ArrowRight", 30, 200, 35],
    ["ArrowDown", 3, 200, 0],
    ["End", 30, 200, 200],
    ["Home", 30, 200, 0],
    ["ArrowRight", 30, 0, null],
    ["a", 30, 200, null],
  ])("key %s at %i of %i is %s", (k, p, d, want) => {
    expect(scrubKey(k, p, d)).toBe(want);
  });

  it.each([
    [65, 200, "remaining", "en", "-2:15"],
    [65, 0, "remaining", "en", "1:05"],
    [65, 200, "total", "fa", "۳:۲۰"],
  ] as const)("end time at %i of %i (%s, %s) is %s", (p, d, mode, locale, want) => {
    expect(endTimeText(p, d, mode, locale)).toBe(want);
  });

  it("the hold-and-drag level follows the distance over the track height", () => {
    expect(singLevel(0.3, 300, 300 - 72)).toBeCloseTo(0.8);
    expect(singLevel(0.3, 300, 300 - 84, true)).toBeCloseTo(0.8);
    expect(singLevel(0.3, 300, 500)).toBe(0);
    expect(singLevel(0.3, 300, 0)).toBe(1);
  });
});

describe("lyrics", () => {
  const lines = [
    { startTimeMs: "1000", words: "one" },
    { startTimeMs: "5000", words: "two" },
    { startTimeMs: "9000", words: "three" },
  ];
  it.each([
    [500, -1, 0],
    [1000, 0, 0],
    [6000, 1, 0.5],
    [60_000, 2, 1],
  ])("at %i ms the active line is %i (progress %s)", (ms, want, progress) => {
    const i = activeLyricsIndex(lines, ms);
    expect(i).toBe(want);
    expect(lyricsProgress(i, lines.length)).toBe(progress);
  });

  it.each([
    [lines, "fa-IR", undefined, "rtl"],
    [lines, "ckb_IQ", undefined, "rtl"],
    [lines, "en", undefined, "ltr"],
    [[{ startTimeMs: "0", words: "سلام دنیا hi" }], undefined, undefined, "rtl"],
    [lines, "fa", false, "ltr"],
  ] as const)("direction of %j in %s (flag %s) is %s", (l, lang, flag, want) => {
    expect(lyricsDirection([...l], lang, flag)).toBe(want);
  });

  it.each([
    ["#424242", "#ffffff"],
    ["#ffeb3b", "#000000"],
    ["#fff", "#000000"],
  ])("text on %s is %s", (bg, want) => {
    expect(textColourFor(bg)).toBe(want);
  });

  it("reads the colour from text, JSON or an object, else #424242; the id is one encoded segment", () => {
    expect([
      backgroundColour("abcdef"),
      backgroundColour('"#112233"'),
      backgroundColour({ primary: "#123" }),
      backgroundColour(7),
    ]).toEqual(["#abcdef", "#112233", "#123", "#424242"]);
    expect(lyricsAddress(song("../x?y", { trackName: "Tune", artists: [{ profile: { name: "Ava" } }] }))).toBe(
      "/api/spot/lyrics/..%2Fx%3Fy?title=Ava%20Tune",
    );
  });
});

describe("share", () => {
  it("titles the share with the shown title and artists and points at the track page; nothing for an ad", () => {
    expect(shareDataFor(song("a b"), "Night", "Ava, Bo", "Listen")).toEqual({
      title: "Night - Ava, Bo",
      text: "Listen",
      url: "https://morvink.app/track/a%20b",
    });
    expect(shareDataFor(song(1), "Night", "", "Listen")?.title).toBe("Night");
    expect(shareDataFor(song(1, { type: "ad" }), "Ad", "", "Listen")).toBeNull();
    expect(shareDataFor(null, "", "", "Listen")).toBeNull();
  });

  it.each([
    ["completed", async () => {}, true, [["share", { targetKind: "track", targetId: 7, outcome: "completed" }]]],
    ["cancelled", async () => Promise.reject(new DOMException("no", "AbortError")), false, []],
    ["not offered", undefined, false, []],
  ])("a %s share", async (_n, share, want, reports) => {
    const seen: unknown[] = [];
    const got = await shareEntry(song(7), { url: "u" }, share, (name, fields) => void seen.push([name, fields]));
    expect(got).toBe(want);
    expect(seen).toEqual(reports);
  });
});

describe("the sheet's artwork swipe", () => {
  it.each([
    ["a drag of 28 % left", -112, 400, 1000, true, true, "next"],
    ["a drag of 27 % left", -108, 400, 1000, true, true, null],
    ["a drag right", 120, 400, 1000, true, true, "previous"],
    ["a short flick at 0.45 px/ms", -45, 400, 100, true, true, "next"],
    ["a slower short move", -44, 400, 100, true, true, null],
    ["left with no next", -200, 400, 1000, false, true, null],
    ["right with no previous", 200, 400, 1000, true, false, null],
  ])("%s", (_n, dx, width, ms, canNext, canPrevious, want) => {
    expect(swipeOutcome(dx, width, ms, canNext, canPrevious)).toBe(want);
  });

  it("follows the finger where a change is possible and is damped to 12 % where not", () => {
    expect(swipeOffset(-150, 400, true, true)).toBe(-150);
    expect(swipeOffset(-30, 400, false, true)).toBe(-10);
    expect(swipeOffset(-300, 400, false, true)).toBe(-48);
    expect(swipeOffset(300, 400, true, false)).toBe(48);
  });
});

describe("the lyrics' scroll reveal", () => {
  function rig() {
    const timers: { fn: () => void; ms: number; live: boolean }[] = [];
    const changes: boolean[] = [];
    const r = createLyricsScrollReveal(
      (fn, ms) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return () => void (t.live = false);
      },
      (v) => void changes.push(v),
    );
    const fire = () => timers.filter((t) => t.live).forEach((t) => ((t.live = false), t.fn()));
    return { r, timers, changes, fire };
  }

  it("the user scrolling up reveals the passed lines for 3 s; a new scroll up starts the 3 s again", () => {
    const { r, timers, changes, fire } = rig();
    r.scrolled(400, 0);
    r.scrolled(300, 10);
    expect(r.revealed).toBe(true);
    r.userUp();
    expect(timers.filter((t) => t.live).map((t) => t.ms)).toEqual([3000]);
    fire();
    expect(r.revealed).toBe(false);
    expect(changes).toEqual([true, false]);
  });

  it("its own following scroll and scrolling down reveal nothing", () => {
    const { r, changes } = rig();
    r.scrolled(400, 0);
    r.following(1000);
    r.scrolled(100, 500);
    r.scrolled(600, 1500);
    expect(changes).toEqual([]);
    r.scrolled(500, 1600);
    expect(changes).toEqual([true]);
  });
});
