import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analysis, native, peaks, settle } from "./testing/fixture";

vi.mock("../core/bridge", async () => (await import("./testing/fixture")).bridgeMock());

const { LocaleProvider } = await import("../core/i18n");
const { DjConsole, DjPage, view } = await import("./Console");
const { AuthProvider } = await import("../core/session/AuthProvider");
const { consoleSlots } = await import("./slots");
const { SEED } = await import("./tracks");
const { SETTINGS_KEY } = await import("./settings");
const { DRAG_TYPE } = await import("../core/drag");

const song = (id: string, bpm: number) => ({
  id,
  playUrl: "/api/mp3/" + id,
  name: "Song " + id,
  audioFeatures: { bpm, keyPitchClass: 9, keyMode: "minor" },
});

function mount(locale: "en" | "fa" = "en") {
  return render(
    <LocaleProvider locale={locale}>
      <DjConsole token="t" />
    </LocaleProvider>,
  );
}

beforeEach(() => {
  native.reset();
  sessionStorage.clear();
  localStorage.clear();
  native.handlers.set("deck_load", () => peaks(60));
  native.handlers.set("audio_list_outputs", () => [
    { id: "null-1", name: "Null one" },
    { id: "null-2", name: "Null two" },
  ]);
  vi.stubGlobal("fetch", analysis({}));
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleSlots.createController = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the console", () => {
  it("loads the seed on deck A and advises once both decks hold songs", async () => {
    sessionStorage.setItem(SEED, JSON.stringify(song("a", 120)));
    mount();
    await act(settle);
    expect(native.calls.find((c) => c.cmd === "deck_load")!.args).toMatchObject({ deck: 0, source: "/api/mp3/a" });
    expect(screen.getByTestId("advisor-next").textContent).toBe("Load both decks");
    expect(screen.getByText("Song a")).toBeTruthy();
    const deckB = document.querySelector('[data-deck="b"]')!;
    const data = {
      getData: (type: string) =>
        type === DRAG_TYPE
          ? JSON.stringify({
              id: "b",
              link: "/api/mp3/b",
              name: "Song b",
              artist: "",
              features: { bpm: 126, keyPitchClass: 4, keyMode: "minor" },
            })
          : "",
    };
    fireEvent.drop(deckB, { dataTransfer: data });
    await act(settle);
    expect(screen.getByTestId("advisor-tempo").textContent).toBe("-4.8%");
    expect(screen.getByTestId("advisor-key").textContent).toBe("Compatible");
    expect(screen.getByTestId("advisor-next").textContent).toMatch(/^Mix point \d+:\d\d$/);
  });
  it("ignores a drop without console data", async () => {
    mount();
    await act(settle);
    fireEvent.drop(document.querySelector('[data-deck="a"]')!, { dataTransfer: { getData: () => "" } });
    expect(native.calls.some((c) => c.cmd === "deck_load")).toBe(false);
  });
  it("lists the outputs, applies a choice and saves it", async () => {
    mount();
    await act(settle);
    fireEvent.click(screen.getByText("Settings"));
    await act(settle);
    const select = screen.getByLabelText("Master output") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["System default", "Null one", "Null two"]);
    native.clear();
    fireEvent.change(select, { target: { value: "null-2" } });
    await act(settle);
    expect(native.calls.find((c) => c.cmd === "audio_set_devices")!.args).toEqual({ master: "null-2", headset: "" });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).masterDevice).toBe("null-2");
  });
  // The dialog's own words, group by group.
  const DIALOG_WORDS = [
    "Sound outputs",
    "Master output",
    "Headset output",
    "System default",
    "Mixer",
    "Crossfader curve",
    "Smooth",
    "Linear",
    "Cut",
    "Level tracks automatically",
    "Master limiter",
    "Decks",
    "Tempo range",
    "±8%",
    "±16%",
    "±32%",
    "Key lock on new decks",
    "Snap cues and loops to the beat",
    "Stop time on pause",
    "Off",
    "0.6s",
    "1.2s",
    "2s",
    "AutoMix",
    "Mix length (bars)",
    "Avoid singing over vocals",
    "Swap the bass halfway",
    "Return to the original tempo after a mix",
    "Timeline",
    "Show vocals",
    "Show beat grid",
  ];
  it.each(["en", "fa"] as const)("names every setting in the dialog's own words (%s)", async (locale) => {
    native.handlers.set("audio_list_outputs", () => []);
    mount(locale);
    await act(settle);
    fireEvent.click(screen.getByText(locale === "en" ? "Settings" : "تنظیمات"));
    await act(settle);
    const dialog = screen.getByRole("dialog");
    const texts = new Set(
      [...dialog.querySelectorAll("legend, span, label, button, option")].flatMap((el) => [
        el.textContent?.trim(),
        ...[...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent?.trim()),
      ]),
    );
    if (locale === "en") {
      expect(DIALOG_WORDS.filter((w) => !texts.has(w))).toEqual([]);
      expect(texts.has("The browser asks for microphone access to list devices. Nothing is recorded.")).toBe(true);
      expect(texts.has("Show devices")).toBe(true);
    } else {
      // Persian keeps only the names and numbers that are written alike in both.
      expect(DIALOG_WORDS.filter((w) => texts.has(w))).toEqual([
        "±8%",
        "±16%",
        "±32%",
        "0.6s",
        "1.2s",
        "2s",
        "AutoMix",
      ]);
    }
  });
  it("releases the engine on unmount", async () => {
    const view = mount();
    await act(settle);
    view.unmount();
    await settle();
    expect(native.calls.map((c) => c.cmd)).toContain("audio_release");
  });
  it.each([
    ["a plain key", {}, "BODY", true],
    ["Ctrl", { ctrlKey: true }, "BODY", false],
    ["a key in a search field", {}, "INPUT", false],
  ])("forwards %s to the controller: %s", async (_, mods, tag, forwarded) => {
    const handleKey = vi.fn(() => true);
    consoleSlots.createController = () => ({ handleKey, state: { learning: null }, dispose: () => {} }) as never;
    mount();
    await act(settle);
    const target = document.body.appendChild(document.createElement(tag));
    fireEvent.keyDown(target, { key: "q", ...mods });
    expect(handleKey).toHaveBeenCalledTimes(forwarded ? 1 : 0);
  });
  it("sends every key to a controller learning a keyboard binding", async () => {
    const handleKey = vi.fn(() => false);
    consoleSlots.createController = () =>
      ({ handleKey, state: { learning: { key: "play:0", source: "keyboard" } }, dispose: () => {} }) as never;
    mount();
    await act(settle);
    fireEvent.keyDown(document.body.appendChild(document.createElement("input")), { key: "q", ctrlKey: true });
    expect(handleKey).toHaveBeenCalledTimes(1);
  });
});

describe("the phone layout", () => {
  /** Media lists of a phone whose orientation the test turns. */
  function media(landscape: boolean) {
    const lists = new Map<string, { matches: boolean; listeners: Set<() => void> }>();
    const answer = (query: string) => (query === "(orientation: landscape)" ? landscape : true);
    vi.stubGlobal("matchMedia", (query: string) => {
      const list = lists.get(query) ?? { matches: answer(query), listeners: new Set<() => void>() };
      lists.set(query, list);
      return {
        get matches() {
          return list.matches;
        },
        addEventListener: (_: string, f: () => void) => list.listeners.add(f),
        removeEventListener: (_: string, f: () => void) => list.listeners.delete(f),
      };
    });
    return (next: boolean) => {
      landscape = next;
      for (const [query, list] of lists) {
        list.matches = answer(query);
        list.listeners.forEach((f) => f());
      }
    };
  }
  it("names the first view by the orientation, keeps the master knobs in the mixer and flips the library", async () => {
    const rotate = media(false);
    mount();
    await act(settle);
    const labels = () => [...document.querySelectorAll(".dj-phone-nav button")].map((b) => b.textContent);
    expect(document.querySelector(".dj-surface")!.hasAttribute("data-phone")).toBe(true);
    expect(labels()).toEqual(["A", "B", "Mixer", "Search"]);
    act(() => rotate(true));
    expect(labels()).toEqual(["A · B", "B", "Mixer", "Search"]);
    expect(document.querySelector(".dj-mixer .dj-mixer__master .dj-master")).toBeTruthy();
    const sections = document.querySelector(".dj-sections")!;
    act(() => view.toggleLibrary!());
    expect(sections.getAttribute("data-view")).toBe("library");
    act(() => view.toggleLibrary!());
    expect(sections.getAttribute("data-view")).toBe("a");
  });
});

describe("section buttons on the surface", () => {
  it("restores the layout from before the first Full press, and stores every commit", async () => {
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(1012);
    mount();
    await act(settle);
    const heights = () =>
      [...document.querySelectorAll(".dj-section")].map((s) =>
        (s as HTMLElement).style.getPropertyValue("--dj-section-height"),
      );
    expect(heights()).toEqual(["200px", "480px", "320px"]);
    const full = () => screen.getAllByText("Full")[2];
    fireEvent.click(full());
    expect(heights()).toEqual(["28px", "28px", "944px"]);
    expect(JSON.parse(localStorage.getItem("morvink:dj-layout:v1")!)).toEqual([28, 28, 944]);
    fireEvent.click(full());
    expect(heights()).toEqual(["200px", "480px", "320px"]);
    height.mockRestore();
  });
});

describe("the page", () => {
  const controller = (isLoading: boolean, isAuthenticated: boolean) =>
    ({
      subscribe: () => () => {},
      snapshot: {
        isLoading,
        isAuthenticated,
        userData: null,
        userAdmin: false,
        adminAccess: null,
        onboardingCompleted: null,
      },
      revalidateUserData: async () => {},
    }) as unknown;
  const page = (c: unknown) =>
    render(
      <LocaleProvider locale="en">
        <AuthProvider controller={c as never}>
          <DjPage />
        </AuthProvider>
      </LocaleProvider>,
    );
  it("asks a signed-out visitor to sign in and starts no engine", async () => {
    page(controller(false, false));
    await act(settle);
    expect(screen.getByText("Sign in to use DJ mode")).toBeTruthy();
    expect(screen.getByText("Sign in").getAttribute("href")).toBe("/auth");
    expect(native.calls).toEqual([]);
  });
  it("shows an empty console while the sign-in state loads", async () => {
    const view = page(controller(true, false));
    await act(settle);
    expect(view.container.querySelector(".dj")!.childElementCount).toBe(0);
  });
});
