// The playback settings page against a real playback machine: the mode it
// shows, sliders that send only when let go, the loudness switch and level,
// the equalizer's presets, its "custom" entry, band drags and the reset, and
// the machine's sanitising of the single settings.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LocaleProvider } from "../../core/i18n";
import type { Locale } from "../../core/locale";
import { PlaybackSettings, presetChoices } from "./PlaybackSettings";
import { EQ_KEY, EQ_PRESETS, getEqualizer, setEqualizer } from "../engine";
import { createPlaybackMachine, type PlaybackEvent } from "../machine";
import { PlaybackActorContext } from "../playbackContext";
import { quietDeps } from "../testing/fixture";

const SETTING_EVENTS = /^SET_(CROSSFADE|TRANSITION|NORMALIZATION|AUTOMIX)|^HYDRATE_CROSSFADE/;
let sent: PlaybackEvent[] = [];
let actor: { send(e: PlaybackEvent): void; getSnapshot(): { context: import("../context").PlaybackContext } } | null =
  null;

function Grab() {
  actor = PlaybackActorContext.useActorRef() as never;
  return null;
}

function open(locale: Locale = "en", before: PlaybackEvent[] = []) {
  render(
    <LocaleProvider locale={locale}>
      <PlaybackActorContext.Provider
        logic={createPlaybackMachine(quietDeps)}
        options={{
          input: { authStatus: "authenticated" },
          inspect: (e) => {
            if (e.type === "@xstate.event" && SETTING_EVENTS.test(e.event.type)) sent.push(e.event as PlaybackEvent);
          },
        }}
      >
        <Grab />
        <PlaybackSettings />
      </PlaybackActorContext.Provider>
    </LocaleProvider>,
  );
  act(() => before.forEach((e) => actor!.send(e)));
  sent = [];
}

const slider = (name: string) => document.querySelector<HTMLInputElement>(`input[type=range][name="${name}"]`)!;
const shownValue = (name: string) => document.querySelector(`[data-slider-value="${name}"]`)!.textContent;
const radios = (group: string) =>
  within(document.querySelector<HTMLElement>(`[data-choices="${group}"]`)!)
    .getAllByRole("radio")
    .map((r) => r.dataset.choice + (r.getAttribute("aria-checked") === "true" ? "*" : ""));
const stored = () => JSON.parse(localStorage.getItem(EQ_KEY) ?? "null");

beforeEach(() => {
  localStorage.clear();
  setEqualizer({ enabled: true, preset: "flat", gains: EQ_PRESETS.flat }, false);
});
afterEach(() => {
  cleanup();
  actor = null;
});

describe("the transition mode", () => {
  it.each([
    { autoMix: true, crossfade: true, mode: "automix" },
    { autoMix: true, crossfade: false, mode: "automix" },
    { autoMix: false, crossfade: true, mode: "crossfade" },
    { autoMix: false, crossfade: false, mode: "off" },
  ])("automatic mix $autoMix and crossfade $crossfade show $mode", ({ autoMix, crossfade, mode }) => {
    open("en", [
      { type: "SET_AUTOMIX_SETTINGS", settings: { enabled: autoMix } },
      { type: "HYDRATE_CROSSFADE_SETTINGS", settings: { enabled: crossfade } },
    ]);
    expect(radios("mode")).toEqual(["off", "crossfade", "automix"].map((m) => (m === mode ? m + "*" : m)));
    // the transition's own settings only while a mode is on
    expect(!!slider("duration")).toBe(mode !== "off");
    expect(!!document.querySelector("[data-switch=onSelect]")).toBe(mode !== "off");
  });

  it("a pick sends the mode and the page follows the machine", () => {
    open();
    fireEvent.click(screen.getByRole("radio", { name: "Off" }));
    expect(sent).toEqual([{ type: "SET_TRANSITION_MODE", mode: "off" }]);
    expect(radios("mode")).toEqual(["off*", "crossfade", "automix"]);
    expect(slider("duration")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "Crossfade" }));
    expect(actor!.getSnapshot().context.crossfadeEnabled).toBe(true);
    expect(slider("duration")).not.toBeNull();
  });
});

describe("sliders", () => {
  it.each([
    {
      name: "duration",
      value: 7,
      text: "7 s",
      event: { type: "SET_CROSSFADE_DURATION", duration: 7 },
      field: "crossfadeDuration",
    },
    {
      name: "outgoing",
      value: 30,
      text: "30%",
      event: { type: "SET_CROSSFADE_OUTGOING_START_PERCENT", percent: 30 },
      field: "crossfadeOutgoingStartPercent",
    },
    {
      name: "incoming",
      value: 50,
      text: "50%",
      event: { type: "SET_CROSSFADE_INCOMING_START_PERCENT", percent: 50 },
      field: "crossfadeIncomingStartPercent",
    },
    {
      name: "incoming",
      value: 20,
      text: "۲۰٪",
      event: { type: "SET_CROSSFADE_INCOMING_START_PERCENT", percent: 20 },
      field: "crossfadeIncomingStartPercent",
      locale: "fa" as const,
    },
  ])(
    "$name dragged to $value shows $text and sends it only when let go",
    ({ name, value, text, event, field, locale }) => {
      open(locale);
      const input = slider(name);
      fireEvent.pointerDown(input);
      fireEvent.change(input, { target: { value: String(value - (name === "duration" ? 2 : 10)) } });
      fireEvent.change(input, { target: { value: String(value) } });
      expect(shownValue(name)).toBe(text);
      expect(sent).toEqual([]);
      fireEvent.pointerUp(window);
      expect(sent).toEqual([event]);
      expect((actor!.getSnapshot().context as unknown as Record<string, number>)[field]).toBe(value);
      // the page now shows the machine's value; a second release sends nothing
      expect(shownValue(name)).toBe(text);
      fireEvent.pointerUp(window);
      expect(sent).toHaveLength(1);
    },
  );

  it("keys move a slider and each key's release sends its value", () => {
    open();
    const input = slider("duration");
    fireEvent.keyDown(input, { key: "ArrowRight" });
    fireEvent.change(input, { target: { value: "11" } });
    expect(sent).toEqual([]);
    fireEvent.keyUp(input, { key: "ArrowRight" });
    expect(sent).toEqual([{ type: "SET_CROSSFADE_DURATION", duration: 11 }]);
  });

  it("the start sliders mark every step from 0 to 50 %", () => {
    open();
    for (const name of ["outgoing", "incoming"]) {
      const marks = [...slider(name).parentElement!.querySelectorAll("[data-mark]")].map((m) => m.textContent);
      expect(marks).toEqual(["0%", "10%", "20%", "30%", "40%", "50%"]);
      expect([slider(name).min, slider(name).max, slider(name).step]).toEqual(["0", "50", "10"]);
    }
    expect([slider("duration").min, slider("duration").max, slider("duration").step]).toEqual(["1", "12", "1"]);
  });

  it("the two switches send their flags", () => {
    open();
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-switch=onNextPrev]")!).getByRole("switch"));
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-switch=onSelect]")!).getByRole("switch"));
    expect(sent).toEqual([
      { type: "SET_CROSSFADE_ON_NEXT_PREV", enabled: false },
      { type: "SET_CROSSFADE_ON_SELECT", enabled: false },
    ]);
    const c = actor!.getSnapshot().context;
    expect([c.crossfadeOnNextPrev, c.crossfadeOnSelect]).toEqual([false, false]);
  });
});

describe("the machine's single setters", () => {
  it.each([
    [{ type: "SET_CROSSFADE_DURATION", duration: 13.6 }, "crossfadeDuration", 12],
    [{ type: "SET_CROSSFADE_DURATION", duration: 0.2 }, "crossfadeDuration", 1],
    [{ type: "SET_CROSSFADE_DURATION", duration: Number.NaN }, "crossfadeDuration", 10],
    [{ type: "SET_CROSSFADE_OUTGOING_START_PERCENT", percent: 37 }, "crossfadeOutgoingStartPercent", 40],
    [{ type: "SET_CROSSFADE_INCOMING_START_PERCENT", percent: 80 }, "crossfadeIncomingStartPercent", 50],
    [{ type: "SET_CROSSFADE_INCOMING_START_PERCENT", percent: -5 }, "crossfadeIncomingStartPercent", 0],
    [{ type: "SET_CROSSFADE_ON_SELECT", enabled: "yes" }, "crossfadeOnSelect", false],
    [{ type: "SET_CROSSFADE_ENABLED", enabled: true }, "crossfadeEnabled", true],
  ])("%o keeps %s at %s", (event, field, value) => {
    open("en", [
      { type: "HYDRATE_CROSSFADE_SETTINGS", settings: { enabled: false, duration: 5, incomingStartPercent: 20 } },
    ]);
    act(() => actor!.send(event as PlaybackEvent));
    expect((actor!.getSnapshot().context as unknown as Record<string, unknown>)[field]).toBe(value);
  });
});

describe("loudness normalization", () => {
  it("the level is offered only while on, and a level keeps it on", () => {
    open();
    expect(radios("level")).toEqual(["loud", "normal*", "quiet"]);
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-switch=normalization]")!).getByRole("switch"));
    expect(sent).toEqual([{ type: "SET_NORMALIZATION_SETTINGS", settings: { enabled: false, level: "normal" } }]);
    expect(document.querySelector("[data-choices=level]")).toBeNull();
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-switch=normalization]")!).getByRole("switch"));
    fireEvent.click(screen.getByRole("radio", { name: "Quiet" }));
    expect(sent.at(-1)).toEqual({ type: "SET_NORMALIZATION_SETTINGS", settings: { enabled: true, level: "quiet" } });
    expect(actor!.getSnapshot().context.normalization).toEqual({ enabled: true, level: "quiet" });
  });
});

describe("the equalizer", () => {
  it.each([
    ["flat", false],
    ["rock", false],
    ["custom", true],
  ])("with the preset %s, custom is listed: %s", (preset, listed) => {
    expect(presetChoices(preset).includes("custom")).toBe(listed);
    expect(presetChoices(preset)).toHaveLength(Object.keys(EQ_PRESETS).length + (listed ? 1 : 0));
  });

  it("a preset sets its gains and is stored", () => {
    open();
    fireEvent.click(screen.getByRole("radio", { name: "Bass booster" }));
    expect(stored()).toEqual({ enabled: true, preset: "bass_booster", gains: [5.5, 4, 1.5, 0, 0, 0] });
    expect(slider("band-0").value).toBe("5.5");
    expect(shownValue("band-0")).toBe("+5.5 dB");
    expect(radios("preset")[0]).toBe("flat");
  });

  it("a band drag turns the preset to custom at once and is stored when let go; reset gives flat", () => {
    open();
    fireEvent.click(screen.getByRole("radio", { name: "Rock" }));
    const band = slider("band-2");
    fireEvent.pointerDown(band);
    fireEvent.change(band, { target: { value: "6" } });
    expect(radios("preset")[0]).toBe("custom*");
    expect(getEqualizer()).toEqual({ enabled: true, preset: "custom", gains: [5, 4, 6, -1, 1.5, 4.5] });
    expect(stored().preset).toBe("rock"); // not stored while dragging
    fireEvent.pointerUp(window);
    expect(stored()).toEqual({ enabled: true, preset: "custom", gains: [5, 4, 6, -1, 1.5, 4.5] });

    fireEvent.click(screen.getByRole("button", { name: "Reset to flat" }));
    expect(stored()).toEqual({ enabled: true, preset: "flat", gains: [0, 0, 0, 0, 0, 0] });
    expect(radios("preset")).not.toContain("custom");
    expect(radios("preset")[0]).toBe("flat*");
    expect(screen.getByRole("button", { name: "Reset to flat" })).toHaveProperty("disabled", true);
  });

  it("the switch turns it off and keeps the gains; the bands are then locked", () => {
    open("en");
    fireEvent.click(screen.getByRole("radio", { name: "Jazz" }));
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-switch=equalizer]")!).getByRole("switch"));
    expect(stored()).toEqual({ enabled: false, preset: "jazz", gains: EQ_PRESETS.jazz });
    expect(slider("band-0").disabled).toBe(true);
  });
});
