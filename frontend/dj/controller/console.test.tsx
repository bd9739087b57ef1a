// The controller inside the real console: keys, the settings section, the pad
// model over real decks and the one set of controller numbers.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { analysis, native, peaks, settle } from "../testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

const { LocaleProvider } = await import("../../core/i18n");
const { DjConsole } = await import("../Console");
const { consoleSlots } = await import("../slots");
const { installConsoleController, consoleHost } = await import("./console");
const { SEED } = await import("../tracks");
const { DjEngine } = await import("../engine");
const { DEFAULT_DJ_SETTINGS } = await import("../settings");
const { audio } = await import("../audio");
const midi = await import("../midi");

const song = { id: "a", playUrl: "/api/mp3/a", name: "Song a", audioFeatures: { bpm: 120 } };

function mount() {
  return render(
    <LocaleProvider locale="en">
      <DjConsole token="t" />
    </LocaleProvider>,
  );
}

const messages = () =>
  native.calls
    .filter((c) => c.cmd === "audio_send_many")
    .flatMap((c) => (c.args as { messages: { type: string }[] }).messages);

beforeEach(() => {
  native.reset();
  sessionStorage.clear();
  localStorage.clear();
  native.handlers.set("deck_load", () => peaks(60));
  vi.stubGlobal("fetch", analysis({}));
  vi.spyOn(console, "error").mockImplementation(() => {});
  installConsoleController();
});
afterEach(() => {
  cleanup();
  consoleSlots.createController = null;
  consoleSlots.ControllerSettings = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the controller in the console", () => {
  it("plays deck A from the keyboard, but leaves keys typed into a field alone", async () => {
    sessionStorage.setItem(SEED, JSON.stringify(song));
    mount();
    await act(settle);
    const field = document.body.appendChild(document.createElement("input"));
    native.clear();
    fireEvent.keyDown(field, { key: "q", code: "KeyQ" });
    await act(settle);
    expect(messages().some((m) => m.type === "play")).toBe(false);
    fireEvent.keyDown(document.body, { key: "q", code: "KeyQ" });
    await act(settle);
    expect(messages().some((m) => m.type === "play")).toBe(true);
  });

  it("Space opens and closes the library and does not also press the focused button", async () => {
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(1012);
    mount();
    await act(settle);
    const heights = () =>
      [...document.querySelectorAll(".dj-section")].map((s) =>
        (s as HTMLElement).style.getPropertyValue("--dj-section-height"),
      );
    const button = screen.getAllByText("Minimize")[0];
    button.focus();
    const space = () => [
      fireEvent.keyDown(button, { key: " ", code: "Space" }),
      fireEvent.keyUp(button, { key: " ", code: "Space" }),
    ];
    // fireEvent answers false when the default was prevented: the button is not activated on key-up.
    expect(space()).toEqual([false, false]);
    expect(heights()).toEqual(["28px", "28px", "944px"]);
    expect(space()).toEqual([false, false]);
    expect(heights()).toEqual(["200px", "480px", "320px"]);
    height.mockRestore();
  });

  it("ends the settings dialog with the controller section", async () => {
    mount();
    await act(settle);
    fireEvent.click(screen.getByText("Settings"));
    await act(settle);
    const groups = [...document.querySelectorAll(".dj-settings > *")];
    expect(groups.at(-1)!.textContent).toContain("Controller");
  });
});

describe("the controller's host over the real decks", () => {
  it("presses and clears pads by the deck's pad tab, and lights them", async () => {
    const engine = new DjEngine(DEFAULT_DJ_SETTINGS);
    await engine.decks[0].load({ id: "a", link: "/api/mp3/a", name: "a", artist: "" });
    await settle();
    const host = consoleHost(engine);
    const deck = host.engine.decks[0];
    host.pressPad(deck, 2);
    expect(engine.decks[0].state.hotCues[2]).not.toBeNull();
    expect(host.padLit(deck, 2)).toBe(true);
    host.clearPad(deck, 2);
    expect(host.padLit(deck, 2)).toBe(false);
    deck.setPadMode("loop");
    host.pressPad(deck, 2);
    expect(engine.decks[0].state.loop?.beats).toBe(4);
    expect([host.padLit(deck, 2), host.padLit(deck, 1)]).toEqual([true, false]);
    deck.setSampleBeat(false);
    expect(engine.decks[0].state.sampleBeat).toBe(false);
    expect(deck.samples).toBe(engine.samples);
    host.engine.sync(deck);
    engine.dispose();
  });

  it("stamps engine messages with the numbers the MIDI access writes", async () => {
    native.clear();
    midi.hardware.seen = 9;
    midi.hardware.during = 9;
    audio({ type: "ping" });
    midi.hardware.during = 0;
    await settle();
    const batch = native.calls.find((c) => c.cmd === "audio_send_many")!.args;
    expect(batch).toMatchObject({ seen: [9], during: [9] });
    midi.hardware.seen = 0;
  });
});
