// The browser, the queue and the deck extras inside the real console.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { analysis, native, peaks, settle } from "../testing/fixture";

vi.mock("../../core/bridge", async () => (await import("./testing/fixture")).desktopBridge());

const { LocaleProvider } = await import("../../core/i18n");
const { DjConsole } = await import("../Console");
const { consoleSlots } = await import("../slots");
const { installBrowser } = await import("./install");
const { enqueue, resetQueue } = await import("./queue");

afterEach(() => {
  cleanup();
  Object.assign(consoleSlots, { Browser: null, takeNext: null, DeckLead: null, DeckModes: null });
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it("loads the seed with the browser and the decks' stems and analysis shown, and hands AutoMix the queue first", async () => {
  installBrowser();
  native.reset();
  localStorage.clear();
  resetQueue();
  native.handlers.set("deck_load", () => peaks(60));
  native.handlers.set("library_known", () => ({ stems: [], analysed: [] }));
  vi.stubGlobal("fetch", analysis({}));
  vi.spyOn(console, "error").mockImplementation(() => {});
  sessionStorage.setItem("morvink:dj-seed", JSON.stringify({ id: "a", playUrl: "/api/mp3/a", name: "Song a" }));
  const view = render(
    <LocaleProvider locale="en">
      <DjConsole token="t" />
    </LocaleProvider>,
  );
  await act(settle);
  expect(document.querySelector(".dj-browser")).toBeTruthy();
  expect(document.querySelector('[data-deck="a"] .dj-stems')!.getAttribute("data-state")).toBe("idle");
  expect(document.querySelector('[data-deck="b"] .dj-stems')!.getAttribute("data-state")).toBe("empty");
  expect(screen.getByText("Analyse")).toBeTruthy();
  fireEvent.click(screen.getAllByText("Separate")[0]);
  expect(native.calls.filter((c) => c.cmd === "stems_separate").at(-1)!.args).toMatchObject({ deck: 0, track: "a" });
  enqueue([
    { id: "a", link: "/api/mp3/a", name: "Song a", artist: "" },
    { id: "q", link: "/api/mp3/q", name: "Queued", artist: "" },
  ]);
  expect(consoleSlots.takeNext!(["a"])?.id).toBe("q");
  view.unmount();
});
