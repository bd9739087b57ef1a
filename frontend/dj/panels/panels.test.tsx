import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { native, settle, useDjClock } from "../testing/fixture";

vi.mock("../../core/bridge", async () => (await import("../testing/fixture")).bridgeMock());

const { LocaleProvider } = await import("../../core/i18n");
const { DjEngine } = await import("../engine");
const { DEFAULT_DJ_SETTINGS } = await import("../settings");
const { DeckPanel } = await import("./DeckPanel");
const { Channel, MixControls } = await import("./Mixer");
const { BeatDots, dotFill } = await import("../sampler/BeatDots");
const { stripFrame } = await import("../timeline/strip");
const { SamplePads } = await import("../sampler/SamplePads");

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

const wrap = (node: React.ReactNode, locale: "en" | "fa" = "en") =>
  render(<LocaleProvider locale={locale}>{node}</LocaleProvider>);

describe("deck panel", () => {
  it("keeps ready-only controls disabled on an empty deck", () => {
    wrap(<DeckPanel engine={engine} deck={engine.decks[0]} settings={DEFAULT_DJ_SETTINGS} onDrop={() => {}} />);
    for (const name of ["Cue", "Play", "Tap", "Sync"])
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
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

describe("panel wording", () => {
  it.each([
    [
      "en",
      ["Vinyl", "Slip", "Quant", "Cue", "Sync", "Hot cue", "Sample"],
      ["Trim", "High", "Mid", "Bass", "Filter", "Reset tempo", "Volume A"],
    ],
    [
      "fa",
      ["وینیل", "اسلیپ", "کوانتایز", "کیو", "سینک", "هات‌کیو", "سمپل"],
      ["گین", "زیر", "میانه", "بم", "فیلتر", "بازنشانی تمپو", "صدای A"],
    ],
  ] as const)("in %s the deck and mixer controls are named %j and %j", (locale, buttons, labels) => {
    const deck = engine.decks[0];
    wrap(
      <>
        <DeckPanel engine={engine} deck={deck} settings={DEFAULT_DJ_SETTINGS} onDrop={() => {}} />
        <Channel engine={engine} deck={deck} />
      </>,
      locale,
    );
    for (const name of buttons) expect(screen.getAllByText(name).length).toBeGreaterThan(0);
    for (const name of labels) expect(screen.getAllByLabelText(name).length).toBeGreaterThan(0);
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

describe("beat dots in Manual", () => {
  it("show the slots recorded on each dot, arm a dot's first beat on click and remove its hits on right-click", () => {
    const deck = engine.decks[0];
    deck.patch({
      sampleManual: true,
      loopSize: 32,
      sampleHits: [
        { slot: 0, beat: 2 },
        { slot: 5, beat: 3 },
        { slot: 1, beat: 8 },
      ],
    });
    const { container } = wrap(<BeatDots deck={deck} />);
    const dots = [...container.querySelectorAll<HTMLButtonElement>("button.dj-dot")];
    // 32 beats on 16 dots: two beats each, bars on every other dot
    expect(dots).toHaveLength(16);
    expect(dots.map((d) => d.hasAttribute("data-bar")).slice(0, 4)).toEqual([true, false, true, false]);
    expect(dots[1].style.background).toContain("conic-gradient");
    expect(dots[4].title).toBe(
      "Click: pads you press go on this beat (several can share it), click again to let go. Right-click: Click to remove the hits on this beat",
    );
    fireEvent.click(dots[3]);
    expect(deck.state.sampleArmBeat).toBe(6);
    expect(dots[3].hasAttribute("data-armed")).toBe(true);
    fireEvent.contextMenu(dots[1]);
    expect(deck.state.sampleHits).toEqual([{ slot: 1, beat: 8 }]);
  });

  it.each([
    [[], undefined],
    [[2], "#fff59a"],
    [[0, 1], "conic-gradient(#ffa6ae 0% 50%, #ffd38a 50% 100%)"],
  ])("fill for slots %j is %s", (slots, fill) => {
    expect(dotFill(slots)).toBe(fill);
  });
});

describe("sampler pattern size", () => {
  it.each([
    ["en", 1, false, "1 beat", 2],
    ["en", 8, true, "8 beats · auto", 16],
    ["en", 32, false, "32 beats", 1],
    ["en", 3, false, "4 beats", 8],
    ["fa", 8, true, "۸ بیت · خودکار", 16],
  ] as const)("in %s a loop size of %s (auto %s) shows %j and steps to %s", (locale, size, auto, text, next) => {
    const deck = engine.decks[0];
    deck.patch({ loopSize: size, loopSizeAuto: auto });
    wrap(<SamplePads deck={deck} />, locale);
    fireEvent.click(screen.getByText(text));
    expect(deck.state.loopSize).toBe(next);
  });

  it("offers undo and clear only for a recorded pattern in Manual", () => {
    const deck = engine.decks[0];
    wrap(<SamplePads deck={deck} />);
    fireEvent.click(screen.getByText("Manual"));
    expect(screen.queryByLabelText("Undo last hit")).toBeNull();
    act(() =>
      deck.patch({
        sampleHits: [
          { slot: 0, beat: 1 },
          { slot: 1, beat: 2 },
        ],
      }),
    );
    fireEvent.click(screen.getByLabelText("Undo last hit"));
    expect(deck.state.sampleHits).toEqual([{ slot: 0, beat: 1 }]);
    fireEvent.click(screen.getByLabelText("Clear pattern"));
    expect(deck.state.sampleHits).toEqual([]);
    expect(screen.queryByLabelText("Clear pattern")).toBeNull();
  });
});

describe("timeline redraws", () => {
  const geometry = {
    zoom: 70,
    columns: 800,
    rows: 140,
    ratio: 1,
    cx: 400,
    showGrid: true,
    showVocals: false,
    playhead: [399, 401] as [number, number],
    generation: 0,
  };
  it.each([
    // change, then: strip A's work, strip B's work
    ["nothing", () => {}, "none", "none"],
    ["a seek of deck B", () => vi.spyOn(engine.decks[1], "position").mockReturnValue(12.5), "none", "full"],
    ["a short move of deck B", () => vi.spyOn(engine.decks[1], "position").mockReturnValue(0.1), "none", "slide"],
    ["a deck A change", () => engine.decks[0].patch({ vinyl: !engine.decks[0].state.vinyl }), "full", "none"],
  ])("after %s strip A draws %s and strip B %s", (_, change, a, b) => {
    const before = [0, 1].map((i) => stripFrame(engine, i, null, geometry).drawn);
    change();
    const work = [0, 1].map((i) => {
      const { step } = stripFrame(engine, i, before[i], geometry);
      return step.full ? "full" : step.shift ? "slide" : "none";
    });
    expect(work).toEqual([a, b]);
    // another zoom draws both anew
    expect([0, 1].map((i) => stripFrame(engine, i, before[i], { ...geometry, zoom: 80 }).step.full)).toEqual([
      true,
      true,
    ]);
  });
});
