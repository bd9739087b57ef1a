import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { native, settle, useDjClock } from "./djFixture";

vi.mock("../app/bridge", async () => (await import("./djFixture")).bridgeMock());

const { LocaleProvider } = await import("../app/i18n");
const { DjEngine } = await import("../dj/engine");
const { DEFAULT_DJ_SETTINGS } = await import("../dj/settings");
const { DeckPanel } = await import("../dj/panels/DeckPanel");
const { MixControls } = await import("../dj/panels/Mixer");

let engine: InstanceType<typeof DjEngine>;
beforeEach(async () => {
  native.reset();
  await useDjClock();
  engine = new DjEngine(DEFAULT_DJ_SETTINGS);
});
afterEach(() => {
  cleanup();
  engine.dispose();
  vi.useRealTimers();
});

const wrap = (node: React.ReactNode) => render(<LocaleProvider locale="en">{node}</LocaleProvider>);

describe("deck panel", () => {
  it("keeps ready-only controls disabled on an empty deck", () => {
    wrap(<DeckPanel engine={engine} deck={engine.decks[0]} settings={DEFAULT_DJ_SETTINGS} onDrop={() => {}} />);
    for (const name of ["Cue", "Play", "Tap", "Sync"]) expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Drop a track here")).toBeTruthy();
  });

  it.each([
    [8, true, false],
    [16, false, false],
    [32, false, true],
  ])("at ±%s %% the range down is disabled: %s, up: %s", (range, downOff, upOff) => {
    engine.decks[0].setTempoRange(range);
    wrap(<DeckPanel engine={engine} deck={engine.decks[0]} settings={DEFAULT_DJ_SETTINGS} onDrop={() => {}} />);
    expect((screen.getByLabelText("Tempo range down") as HTMLButtonElement).disabled).toBe(downOff);
    expect((screen.getByLabelText("Tempo range up") as HTMLButtonElement).disabled).toBe(upOff);
  });
});

describe("mix controls", () => {
  it("counts down to the mix point after Mix now", async () => {
    const out = engine.decks[0];
    vi.spyOn(out, "position").mockReturnValue(60);
    vi.spyOn(out, "rate").mockReturnValue(1);
    engine.mixNow = () => {};
    engine["patchAuto"]({ plan: { outStartMs: 72200, inCueMs: 0, seconds: 16 } as never, outgoing: 0 });
    wrap(<MixControls engine={engine} />);
    fireEvent.click(screen.getByRole("button", { name: "Mix now" }));
    await act(settle);
    expect(screen.getByRole("button", { name: "Mixing in 13s" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Mixing in 13s" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
