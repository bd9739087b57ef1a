// The stems panel, the analysis button and the saved hot cues against a
// scripted native side with named events.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { native, peaks, settle } from "../testing/fixture";
import { emit } from "./testing/fixture";

vi.mock("../../core/bridge", async () => (await import("./testing/fixture")).desktopBridge());

const { LocaleProvider } = await import("../../core/i18n");
const { StemPanel } = await import("../stems/StemPanel");
const { AnalyseButton } = await import("../stems/AnalyseButton");
const { cuesFrom, useSavedCues } = await import("../stems/savedCues");
const { stemsWords } = await import("../stems/messages");
const { stepOf, takesRecord, workingNote } = await import("../stems/model");
const { DjDeck } = await import("../deck");

type Props = { deck: number; hasTrack: boolean; trackId: string | null; title: string };
const panelProps: Props = { deck: 0, hasTrack: true, trackId: "local:1", title: "Artist - Song" };

function panels(...list: Props[]) {
  return panelsIn("en", ...list);
}
function panelsIn(locale: "en" | "fa", ...list: Props[]) {
  return render(
    <LocaleProvider locale={locale}>
      {list.map((p, i) => (
        <StemPanel key={i} {...p} />
      ))}
    </LocaleProvider>,
  );
}
const state = (i = 0) => document.querySelectorAll(".dj-stems")[i].getAttribute("data-state");
const calls = (cmd: string) => native.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  native.reset();
  localStorage.clear();
  native.handlers.set("library_known", () => ({ stems: [], analysed: [] }));
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  native.handlers.set("library_known", () => ({ stems: [], analysed: [] }));
  emit("library-known");
  await settle();
});

describe("stems records and texts", () => {
  it.each([
    [{ deck: 1, track: "local:1" }, "local:1", false],
    [{ deck: 0, track: "local:2" }, "local:1", false],
    [{ deck: 0, track: null }, "local:1", true],
    [{ deck: 0, track: "local:2" }, null, true],
    [{ deck: 0, track: "local:1" }, "local:1", true],
  ])("record %j for the panel of deck 0 with track %s: taken %s", (r, track, taken) => {
    expect(takesRecord({ status: "working", progress: 0, ...r }, 0, track)).toBe(taken);
  });

  it.each([
    [{ status: "downloading", progress: 0.256 }, 0, "26%"],
    [{ status: "preparing", progress: 0, seconds: 7.6 }, 1, "8s"],
    [{ status: "preparing", progress: 0 }, 1, ""],
    [{ status: "working", progress: 0.5 }, 2, "50%"],
    [{ status: "paused", progress: 0.42 }, 2, "42%"],
  ] as const)("%j: step %i, note %j", (r, step, note) => {
    expect(stepOf({ deck: 0, ...r })).toBe(step);
    expect(workingNote({ deck: 0, ...r })).toBe(note);
  });

  it("spells the Persian texts with the zero-width non-joiner", () => {
    const fa = stemsWords.fa;
    expect([fa.toOriginal, fa.toStems, fa.redo].join(" ")).toContain("استم\u200cها");
    expect(fa.toOriginal).toContain("می\u200cشن");
    expect(fa.toStems).toContain("می\u200cشه");
  });
});

describe("the stems panel", () => {
  it("goes working, then ready, on this deck's records only, and warms the model", async () => {
    panels(panelProps);
    await act(settle);
    expect(calls("stems_warm")).toHaveLength(1);
    expect(state()).toBe("idle");
    fireEvent.click(screen.getByText("Separate"));
    expect(state()).toBe("working");
    expect(screen.getByText("Loading model")).toBeTruthy();
    expect(calls("stems_separate")).toEqual([{ deck: 0, model: "htdemucs", track: "local:1", processor: false }]);
    act(() => emit("stems", { deck: 0, track: "local:1", status: "working", progress: 0.3 }));
    expect(screen.getByText("Separating")).toBeTruthy();
    expect(screen.getByText("30%")).toBeTruthy();
    act(() => emit("stems", { deck: 1, track: "local:1", status: "ready", progress: 1 }));
    act(() => emit("stems", { deck: 0, track: "local:9", status: "ready", progress: 1 }));
    expect(state()).toBe("working");
    act(() => emit("stems", { deck: 0, track: "local:1", status: "ready", progress: 1 }));
    expect(state()).toBe("ready");
    fireEvent.click(screen.getByText("Vocal"));
    expect(native.last("stemGains")).toBeUndefined();
    await act(settle);
    expect(native.last("stemGains")).toMatchObject({ deck: 0, gains: [0, 1, 1, 1] });
  });

  it("shows a refused separation with its error text, and tries again", async () => {
    native.handlers.set("stems_separate", () => {
      throw "stem separation is not available in this build";
    });
    panels(panelProps);
    await act(settle);
    fireEvent.click(screen.getByText("Separate"));
    await act(settle);
    expect(state()).toBe("failed");
    expect(screen.getByText("Could not separate this song").getAttribute("title")).toBe(
      "stem separation is not available in this build",
    );
    expect(screen.getByText("Try again")).toBeTruthy();
  });

  // The client's own words as they reach the page from a failed model download.
  const offline = "model download failed: Could not resolve host: models.example";
  const refused = "model download failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
  it.each([
    ["en", offline, "Could not separate this song", "You're offline: the model could not be downloaded"],
    ["en", refused, "Could not separate this song", "You're offline: the model could not be downloaded"],
    ["fa", offline, "جدا کردن این آهنگ انجام نشد", "اینترنت وصل نیست: مدل دانلود نشد"],
    ["en", "model download 404 Not Found", "Could not separate this song", "model download 404 Not Found"],
    ["fa", "model download 404 Not Found", "جدا کردن این آهنگ انجام نشد", "model download ۴۰۴ Not Found"],
  ] as const)("in %s, a failure with %j says why under %j", async (locale, message, failed, why) => {
    panelsIn(locale, panelProps);
    await act(settle);
    act(() => emit("stems", { deck: 0, track: "local:1", status: "failed", progress: 0, message }));
    expect(state()).toBe("failed");
    expect(screen.getByText(failed).getAttribute("title")).toBe(message);
    expect(document.querySelector(".dj-stems__why")?.textContent).toBe(why);
  });

  it("says nothing more for a failure without a message, nor once it works again", async () => {
    panels(panelProps);
    await act(settle);
    act(() => emit("stems", { deck: 0, track: "local:1", status: "failed", progress: 0, message: null }));
    expect(state()).toBe("failed");
    expect(document.querySelector(".dj-stems__why")).toBeNull();
    act(() => emit("stems", { deck: 0, track: "local:1", status: "failed", progress: 0, message: offline }));
    expect(document.querySelector(".dj-stems__why")).not.toBeNull();
    fireEvent.click(screen.getByText("Try again"));
    expect(state()).toBe("working");
    expect(document.querySelector(".dj-stems__why")).toBeNull();
  });

  it("cancels back to idle, and pauses at step 2", async () => {
    panels(panelProps);
    await act(settle);
    fireEvent.click(screen.getByText("Separate"));
    act(() => emit("stems", { deck: 0, track: "local:1", status: "paused", progress: 0.4 }));
    fireEvent.click(screen.getByTitle("Resume"));
    expect(calls("stems_pause")).toEqual([{ deck: 0, paused: false }]);
    fireEvent.click(screen.getByTitle("Cancel"));
    expect(calls("stems_cancel")).toEqual([{ deck: 0 }]);
    expect(state()).toBe("idle");
  });

  it("takes stored stems back without a separation, and forgets them once deleted", async () => {
    native.handlers.set("library_known", () => ({ stems: ["local:1"], analysed: [] }));
    emit("library-known");
    panels(panelProps);
    await act(settle);
    expect(calls("stems_separate")).toEqual([{ deck: 0, model: "htdemucs", track: "local:1" }]);
    act(() => emit("stems", { deck: 0, track: "local:1", status: "ready", progress: 1, message: "cached" }));
    expect(state()).toBe("ready");
    vi.useFakeTimers();
    const remove = () =>
      document.querySelector<HTMLButtonElement>(
        '.dj-stems__ready button[title="Delete this song\'s stems"], .dj-stems__ready button[title="Click again to delete"]',
      )!;
    fireEvent.click(remove());
    expect(remove().title).toBe("Click again to delete");
    act(() => vi.advanceTimersByTime(2600));
    expect(remove().title).toBe("Delete this song's stems");
    fireEvent.click(remove());
    fireEvent.click(remove());
    expect(calls("stems_clear")).toEqual([{ track: "local:1" }]);
    vi.useRealTimers();
    native.handlers.set("library_known", () => ({ stems: [], analysed: [] }));
    emit("library-known");
    await act(settle);
    expect(calls("stems_use")).toEqual([{ deck: 0, on: false, forget: true }]);
    expect(state()).toBe("idle");
  });

  it("switches to the full song and back, and flips back when refused", async () => {
    panels(panelProps);
    await act(settle);
    act(() => emit("stems", { deck: 0, track: "local:1", status: "ready", progress: 1 }));
    fireEvent.click(screen.getByText("Stems"));
    expect(calls("stems_use")).toEqual([{ deck: 0, on: false }]);
    expect(screen.getByText("Original")).toBeTruthy();
    native.handlers.set("stems_use", () => {
      throw "no";
    });
    fireEvent.click(screen.getByText("Original"));
    await act(settle);
    expect(screen.getByText("Original")).toBeTruthy();
  });

  it("exports under the title, or Morvink without one, and says so", async () => {
    native.handlers.set("plugin:dialog|open", () => "/home/dj/out");
    panels({ ...panelProps, title: "" });
    await act(settle);
    act(() => emit("stems", { deck: 0, track: "local:1", status: "ready", progress: 1 }));
    fireEvent.click(screen.getByText("Save all"));
    await act(settle);
    expect(calls("stems_export")).toEqual([
      { track: "local:1", parts: ["vocals", "drums", "bass", "other"], dest: "/home/dj/out", title: "Morvink" },
    ]);
    expect(screen.getByTitle("Saved").textContent).toBe("✓");
  });

  it("folds both decks' panels together and keeps the fold", async () => {
    panels(panelProps, { ...panelProps, deck: 1, trackId: "local:2" });
    await act(settle);
    fireEvent.click(screen.getAllByTitle("Minimize: Stems")[0]);
    expect([...document.querySelectorAll(".dj-stems")].map((p) => p.hasAttribute("data-shut"))).toEqual([true, true]);
    expect(localStorage.getItem("morvink:dj-stems-shut")).toBe("1");
    cleanup();
    panels(panelProps);
    expect(screen.getByTitle("Open: Stems")).toBeTruthy();
  });

  it("without a ready track asks for a song first", async () => {
    panels({ deck: 0, hasTrack: false, trackId: null, title: "" });
    await act(settle);
    expect(state()).toBe("empty");
    expect(screen.getByText("Load a song first")).toBeTruthy();
    expect((screen.getByText("Separate") as HTMLButtonElement).disabled).toBe(true);
  });
});

async function readyDeck(features: Record<string, unknown> | null = null) {
  native.handlers.set("deck_load", () => peaks(60));
  const deck = new DjDeck(0);
  await deck.load({ id: "local:1", link: "local-track:local:1", name: "Song", artist: "", features });
  await settle();
  return deck;
}

describe("the analysis button", () => {
  it("queues the deck's song, shows its progress and then that it is analysed", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
    const deck = await readyDeck();
    render(
      <LocaleProvider locale="en">
        <AnalyseButton deck={deck} />
      </LocaleProvider>,
    );
    await act(settle);
    fireEvent.click(screen.getByText("Analyse"));
    expect(calls("analysis_queue")).toEqual([{ items: [{ id: "local:1", source: "local-track:local:1" }] }]);
    act(() => emit("analysis", { id: "local:1", status: "working", progress: 0.42 }));
    expect((screen.getByText("42%") as HTMLButtonElement).disabled).toBe(true);
    native.handlers.set("library_known", () => ({ stems: [], analysed: ["local:1"] }));
    act(() => emit("analysis", { id: "local:1", status: "done", progress: 1 }));
    emit("library-known");
    await act(settle);
    expect(screen.getByText("Analysed ✓").title).toBe(
      "Analysed: tempo, key, loudness and vocals. Click to analyse again.",
    );
    vi.unstubAllGlobals();
    deck.dispose();
  });
});

describe("the analysis button after a failure", () => {
  const why = () => document.querySelector(".dj-analyse-why");
  async function button(locale: "en" | "fa") {
    vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
    const deck = await readyDeck();
    render(
      <LocaleProvider locale={locale}>
        <AnalyseButton deck={deck} />
      </LocaleProvider>,
    );
    await act(settle);
    return deck;
  }

  it.each([
    [
      "en",
      "model download failed: Could not resolve host: models.example",
      "Analyse",
      "Could not analyse this song. You're offline: the model could not be downloaded",
    ],
    [
      "fa",
      "model download failed: Could not resolve host: models.example",
      "آنالیز",
      "آنالیز این آهنگ انجام نشد. اینترنت وصل نیست: مدل دانلود نشد",
    ],
    ["en", "the song's file is gone", "Analyse", "Could not analyse this song. the song's file is gone"],
    ["fa", "decoding failed at 12 s", "آنالیز", "آنالیز این آهنگ انجام نشد. decoding failed at ۱۲ s"],
    ["en", null, "Analyse", "Could not analyse this song"],
  ] as const)("in %s, %j keeps the button %j and says %j until the next run", async (locale, message, label, text) => {
    const deck = await button(locale);
    act(() =>
      emit("analysis", { id: "local:1", status: "working", progress: 0.25, message: "downloading the beat model" }),
    );
    act(() => emit("analysis", { id: "local:1", status: "failed", progress: 0, message }));
    expect(screen.getByText(label).tagName).toBe("BUTTON");
    expect(why()?.textContent).toBe(text);
    expect(why()?.getAttribute("title") ?? null).toBe(message);
    act(() => emit("analysis", { id: "local:1", status: "waiting", progress: 0, message: null }));
    expect(why()).toBeNull();
    act(() => emit("analysis", { id: "local:1", status: "done", progress: 1, message: null }));
    vi.unstubAllGlobals();
    deck.dispose();
  });

  it("says why when the queueing itself is refused", async () => {
    native.handlers.set("analysis_queue", () => {
      throw "poisoned lock: another task failed inside";
    });
    const deck = await button("en");
    fireEvent.click(screen.getByText("Analyse"));
    await act(settle);
    expect(why()?.textContent).toBe("Could not analyse this song. poisoned lock: another task failed inside");
    native.handlers.delete("analysis_queue");
    act(() => emit("analysis", { id: "local:1", status: "done", progress: 1, message: null }));
    vi.unstubAllGlobals();
    deck.dispose();
  });
});

function Cues({ deck }: { deck: InstanceType<typeof DjDeck> }) {
  useSavedCues(deck, "local:1", true);
  return null;
}

describe("saved hot cues", () => {
  it.each([
    [
      [{ ms: 1500 }, { ms: -1 }, { ms: null }, { ms: "7" }, null, { ms: 0 }],
      [1.5, null, null, null, null, 0, null, null],
    ],
    [[{ ms: Number.NaN }, { ms: Infinity }], null],
    [[], null],
    ["not a list", null],
  ])("%j become %j", (stored, expected) => {
    expect(cuesFrom(stored)).toEqual(expected);
  });

  it("fill a deck without cues, and leave a deck that has one", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
    native.handlers.set("library_analysis", () => ({ "local:1": { hotCues: [{ ms: 2000 }, { ms: 4000 }] } }));
    const empty = await readyDeck();
    render(<Cues deck={empty} />);
    await act(settle);
    expect(empty.state.hotCues.slice(0, 3)).toEqual([2, 4, null]);
    cleanup();
    const cued = await readyDeck();
    cued.patch({ hotCues: [null, null, 9, null, null, null, null, null] });
    render(<Cues deck={cued} />);
    await act(settle);
    expect(cued.state.hotCues.slice(0, 3)).toEqual([null, null, 9]);
    vi.unstubAllGlobals();
    empty.dispose();
    cued.dispose();
  });
});
