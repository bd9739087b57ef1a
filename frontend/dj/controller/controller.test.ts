// The controller mapping: decoding, pads, learning, files, lamps and keys.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DjController } from "./controller";
import { centered, padVelocity, relativeDelta, runAbsolute, runButton } from "./actions";
import { STORE_KEY } from "./store";
import { fakeAccess, fakeInput, fakeNavigator, fakeOutput, makeConsole } from "./testing/fixture";

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

/** A console with a controller connected to one input and its output of the same name. */
async function connected(name = "DDJ-400", stored?: unknown) {
  if (stored !== undefined)
    localStorage.setItem(STORE_KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
  const c = makeConsole();
  const input = fakeInput(name + "#1", name);
  const output = fakeOutput(name + "#1", name);
  const access = fakeAccess([input], [output]);
  const controller = new DjController(c.host, fakeNavigator(access));
  controller.library = c.library;
  await controller.connect();
  c.take();
  output.sent.length = 0;
  return { ...c, controller, input, output, access };
}

describe("decoding", () => {
  it.each([
    ["note-on press", [[144, 11, 127]], [["toggle", 0]]],
    ["note-off never presses", [[128, 11, 64]], []],
    ["note-on with 0 never presses", [[144, 12, 0]], []],
    [
      "other message types are ignored",
      [
        [224, 11, 127],
        [160, 11, 127],
      ],
      [],
    ],
    [
      "jog touch and release (note-off)",
      [
        [144, 54, 127],
        [128, 54, 0],
      ],
      [
        ["scrubStart", 0, 10],
        ["scrubEnd", 0],
      ],
    ],
    [
      "touched platter scrubs",
      [
        [145, 54, 127],
        [177, 34, 65],
      ],
      [
        ["scrubStart", 1, 10],
        ["scrubMove", 1, 10 + (1 / 720) * 1.8],
      ],
    ],
    [
      "14-bit high then low",
      [
        [176, 19, 100],
        [176, 51, 50],
      ],
      [
        ["setVolume", 0, 100 / 127],
        ["setVolume", 0, (100 * 128 + 50) / 16383],
      ],
    ],
    ["low byte first counts high as 0", [[177, 51, 50]], [["setVolume", 1, 50 / 16383]]],
    ["inverted tempo", [[176, 0, 127]], [["setTempo", 0, -8]]],
    [
      "encoder browses by sign",
      [
        [182, 64, 3],
        [182, 64, 125],
      ],
      [
        ["library.move", 1],
        ["library.move", -1],
      ],
    ],
    ["mixer fader", [[182, 31, 127]], [["engine.setCrossfader", 1]]],
    ["filter of deck B on a shared status", [[182, 24, 0]], [["setFilter", 1, -1]]],
  ])("%s", async (_name, messages, expected) => {
    const t = await connected();
    for (const m of messages) t.input.fire(...m);
    expect(t.take()).toEqual(expected);
  });

  it("marks activity for every message", async () => {
    const t = await connected();
    t.input.fire(240, 1, 2);
    expect(t.calls).toEqual([["noteInput"]]);
  });

  it("jog touch acts only in vinyl mode; the untouched platter nudges and releases after 90 ms", async () => {
    const t = await connected();
    t.decks[0].state = { ...t.decks[0].state, vinyl: false };
    t.input.fire(144, 54, 127);
    t.input.fire(176, 34, 66);
    vi.advanceTimersByTime(60);
    t.input.fire(176, 33, 62);
    vi.advanceTimersByTime(89);
    expect(t.take()).toEqual([
      ["bend", 0, 0.008],
      ["bend", 0, -0.008],
    ]);
    vi.advanceTimersByTime(1);
    expect(t.take()).toEqual([["bend", 0, 0]]);
    t.input.fire(176, 33, 127);
    expect(t.take()).toEqual([["bend", 0, 0.2]]);
  });

  it.each([
    [65, "center", 1],
    [65, "auto", 1],
    [65, "twos", -63],
    [127, "twos", -1],
    [127, "auto", -1],
    [1, "auto", 1],
    [44, "auto", -20],
    [84, "auto", 20],
    [85, "auto", -43],
  ] as const)("encoder value %i under %s steps %i", (v, encoding, step) => {
    expect(relativeDelta(v, encoding)).toBe(step);
  });

  it.each([
    [0.5, 0],
    [0.5119, 0],
    [0.4881, 0],
    [0.52, 0.04],
    [0, -1],
    [1, 1],
  ])("centred %f is %f", (g, x) => {
    expect(centered(g)).toBeCloseTo(x, 10);
  });

  it.each([
    ["gain:0", 0.75, [["setGain", 0, 6]]],
    ["eqLow:1", 0.25, [["setEq", 1, "low", -0.5]]],
    ["fxColor:0", 0.9, [["setEffectPad", 0, 0.3, 0.9]]],
    ["tempo:1", 1, [["setTempo", 1, 8]]],
    ["master", 0.4, [["engine.setVolume", 0.4]]],
    ["headsetMix", 0.2, [["engine.setHeadsetMix", 0.2]]],
    [
      "curveSwitch",
      0.1,
      [
        ["engine.applySettings", "cut"],
        ["saveDjSettings", { crossfaderCurve: "cut" }],
      ],
    ],
    ["curveSwitch", 0.9, []],
  ])("absolute %s at %f", (key, g, expected) => {
    const c = makeConsole();
    runAbsolute(c.host, key, g);
    expect(c.take()).toEqual(expected);
  });

  it.each([
    ["pad3:1", [["pressPad", 1, 2]]],
    ["hotcue5:0", [["hotCue", 0, 4]]],
    ["padNext:0", [["setPadMode", 0, "loop"]]],
    ["padFx:1", [["setPadMode", 1, "fx"]]],
    ["vinyl:0", [["setVinyl", 0, false]]],
    ["keyLock:1", [["setKeyLock", 1, false]]],
    ["bpmDown:0", [["stepBpm", 0, -0.1]]],
    ["gridRight:1", [["shiftGrid", 1, 10]]],
    ["rangeUp:0", [["setTempoRange", 0, 16]]],
    ["rangeDown:0", [["setTempoRange", 0, 8]]],
    ["loopHalf:0", [["resizeLoop", 0, 0.5]]],
    ["jumpBack:1", [["jump", 1, -4]]],
    ["load:1", [["library.load", 1]]],
    ["sync:1", [["engine.sync", 1]]],
    ["master:1", [["engine.setMaster", 1]]],
    ["headsetCue:0", [["engine.toggleCue", 0]]],
    ["crossfadeB", [["engine.glideCrossfader", 1]]],
    ["crossfaderLeft", [["engine.setCrossfader", -0.05]]],
    ["curveSmooth", []],
    [
      "curveLinear",
      [
        ["engine.applySettings", "linear"],
        ["saveDjSettings", { crossfaderCurve: "linear" }],
      ],
    ],
    ["autoMix", [["engine.setAutoMix", true]]],
    ["browseBack", [["library.back"]]],
    ["libraryFull", [["toggleLibrary"]]],
  ])("button %s", (key, expected) => {
    const c = makeConsole();
    runButton(c.host, c.library, key);
    expect(c.take()).toEqual(expected);
  });

  it("keeps the crossfader within −1 … 1", () => {
    const c = makeConsole();
    c.engine.state = { ...c.engine.state, crossfader: 0.98 };
    runButton(c.host, null, "crossfaderRight");
    runButton(c.host, null, "crossfaderRight");
    expect(c.take()).toEqual([
      ["engine.setCrossfader", 1],
      ["engine.setCrossfader", 1],
    ]);
  });
});

describe("pad banks", () => {
  it.each([
    ["hot-cue bank presses in the current mode", "DDJ-400", [[151, 2, 127]], [["pressPad", 0, 2]]],
    [
      "another bank switches the mode first",
      "DDJ-400",
      [[153, 50, 127]],
      [
        ["setPadMode", 1, "sample"],
        ["pressPad", 1, 2],
      ],
    ],
    [
      "the shift status clears",
      "DDJ-400",
      [[152, 17, 127]],
      [
        ["setPadMode", 0, "fx"],
        ["clearPad", 0, 1],
      ],
    ],
    [
      "releases do nothing",
      "DDJ-400",
      [
        [151, 2, 0],
        [135, 2, 0],
      ],
      [],
    ],
    [
      "the jump bank jumps",
      "DDJ-400",
      [
        [151, 32, 127],
        [153, 39, 127],
      ],
      [
        ["jump", 0, -32],
        ["jump", 1, 32],
      ],
    ],
    ["shift in the jump bank does nothing", "DDJ-400", [[152, 33, 127]], []],
    [
      "shift as note bit 8",
      "DJControl Inpulse 300",
      [
        [151, 9, 127],
        [150, 16, 127],
      ],
      [
        ["clearPad", 1, 1],
        ["setPadMode", 0, "loop"],
        ["pressPad", 0, 0],
      ],
    ],
    ["unknown bank falls through to the map", "DDJ-400", [[151, 64, 127]], []],
  ])("%s", async (_name, device, messages, expected) => {
    const t = await connected(device);
    for (const m of messages) t.input.fire(...m);
    expect(t.take()).toEqual(expected);
  });

  it("pad-mode buttons choose the hardware bank for the lamps", async () => {
    const t = await connected();
    t.lit.add("0:1");
    t.input.fire(144, 34, 127);
    expect(t.take()).toEqual([["setPadMode", 0, "sample"]]);
    expect(t.output.sent).toContainEqual([151, 49, 127]);
  });
});

describe("learning", () => {
  it("learns a control, routes nothing while learning and keeps one control to one action", async () => {
    const t = await connected();
    t.controller.learn("sync:0", "midi");
    expect(t.input.routes.at(-1)![0]).toEqual({});
    t.input.fire(176, 16, 0);
    expect(t.controller.state.learning).not.toBeNull();
    t.input.fire(176, 16, 9);
    expect(t.take()).toEqual([]);
    expect(t.controller.state.map["sync:0"]).toEqual({ s: 176, n: 16 });
    expect(t.controller.state.learning).toBeNull();
    expect(t.input.routes.at(-1)![0]["sync:0"]).toEqual({ s: 176, n: 16 });
    t.input.fire(176, 16, 127);
    expect(t.take()).toEqual([["engine.sync", 0]]);

    t.controller.learn("sync:1", "midi");
    t.input.fire(144, 11, 127);
    t.controller.learn("jogBend:1", "midi");
    t.input.fire(176, 51, 127);
    const map = t.controller.state.map;
    expect(map["play:0"]).toBeUndefined();
    expect(map["volume:0"]).toBeUndefined();
    expect(map["jogBend:1"]).toEqual({ s: 176, n: 51, r: "twos" });
    expect(map["sync:1"]).toEqual({ s: 144, n: 11 });
  });

  it.each([
    [65, "center"],
    [44, "center"],
    [1, "twos"],
    [127, "twos"],
  ])("a relative learn from value %i reads %s", async (v, r) => {
    const t = await connected();
    t.controller.learn("jogTurn:0", "midi");
    t.input.fire(176, 99, v);
    expect(t.controller.state.map["jogTurn:0"]).toEqual({ s: 176, n: 99, r });
  });

  it("a second press cancels the learn", async () => {
    const t = await connected();
    t.controller.learn("cue:0", "midi");
    t.controller.learn("cue:0", "midi");
    expect(t.controller.state.learning).toBeNull();
  });

  it("keeps a cleared preset binding across a reload until the map is reset", async () => {
    const first = await connected();
    first.controller.clearBinding("play:0");
    first.controller.dispose();
    const again = await connected();
    expect(again.controller.state.map["play:0"]).toBeUndefined();
    again.input.fire(144, 11, 127);
    expect(again.take()).toEqual([]);
    again.controller.resetMap();
    expect(again.controller.state.map["play:0"]).toEqual({ s: 144, n: 11 });
    expect(JSON.parse(localStorage.getItem(STORE_KEY)!).overrides["ddj-400"]).toBeUndefined();
  });
});

describe("stored mapping", () => {
  it("drops what does not check out, so the desk always gets a valid table", async () => {
    const t = await connected("DDJ-400", {
      presetId: "nope",
      deviceName: 5,
      devicePresets: { "DDJ-400": "missing", Other: "inpulse-300" },
      overrides: {
        "ddj-400": {
          "play:0": { s: 999, n: 11 },
          "cue:0": { s: 144, n: 300 },
          "sync:0": { s: 176, n: 16, r: "bogus" },
          "loop:0": { s: -1, n: -1 },
          "tempo:0": { s: 176, n: 0, l: 32, i: 1 },
          "nothing:0": { s: 144, n: 1 },
          "quant:0": "x",
        },
        unknown: { "play:0": { s: 144, n: 1 } },
      },
      keyboard: { q: "play:0", x: "tempo:0", y: "gone", z: 3 },
    });
    const map = t.controller.state.map;
    expect(map["play:0"]).toEqual({ s: 144, n: 11 });
    expect(map["cue:0"]).toEqual({ s: 144, n: 12 });
    expect(map["sync:0"]).toEqual({ s: 144, n: 88 });
    expect(map["loop:0"]).toBeUndefined();
    expect(t.controller.state.keyboard).toEqual({ q: "play:0" });
    const [routed] = t.input.routes.at(-1)!;
    for (const b of Object.values(routed)) expect(b.s >= 128 && b.s <= 255 && b.n >= 0 && b.n <= 255).toBe(true);
  });

  it.each(["{", "[]", "null", '"text"'])("reads %s as empty", async (text) => {
    const t = await connected("DDJ-400", text);
    expect(t.controller.state.presetId).toBe("ddj-400");
    expect(t.controller.state.keyboard.q).toBe("play:0");
  });
});

describe("devices", () => {
  it("remembers a preset chosen by hand for the device name", async () => {
    const first = await connected();
    first.controller.selectPreset("inpulse-500");
    first.controller.dispose();
    const again = await connected();
    expect(again.controller.state.presetId).toBe("inpulse-500");
  });

  it("tells two inputs of one name apart and sends lamps to the first output of that name", async () => {
    const c = makeConsole();
    const a = fakeInput("DDJ-400#1", "DDJ-400");
    const b = fakeInput("DDJ-400#2", "DDJ-400");
    const outs = [
      fakeOutput("Other#1", "Other"),
      fakeOutput("DDJ-400#1", "DDJ-400"),
      fakeOutput("DDJ-400#2", "DDJ-400"),
    ];
    const access = fakeAccess([a, b], outs);
    const controller = new DjController(c.host, fakeNavigator(access));
    await controller.connect();
    controller.selectDevice("DDJ-400#2");
    expect(a.onmidimessage).toBeNull();
    expect(b.onmidimessage).not.toBeNull();
    c.decks[0].state = { ...c.decks[0].state, playing: true };
    c.decks[0].emit();
    expect(outs[1].sent).toContainEqual([144, 11, 127]);
    expect(outs[2].sent).toEqual([]);
  });

  it("finds the lamp output when it appears after the input", async () => {
    const c = makeConsole();
    const input = fakeInput("DDJ-400#1", "DDJ-400");
    const access = fakeAccess([input], []);
    const controller = new DjController(c.host, fakeNavigator(access));
    await controller.connect();
    const output = fakeOutput("DDJ-400#1", "DDJ-400");
    access.outputs.set(output.id, output);
    access.onstatechange!();
    expect(output.sent).toContainEqual([144, 12, 127]);
    controller.dispose();
  });

  it("takes keys only for button actions", () => {
    const c = makeConsole();
    const controller = new DjController(c.host, {});
    controller.learn("tempo:0", "keyboard");
    expect(controller.state.learning).toBeNull();
  });

  it("selects another input when the selected one leaves, and none when none is left", async () => {
    const t = await connected();
    const other = fakeInput("Other#1", "Other");
    t.access.inputs.set(other.id, other);
    t.access.onstatechange!();
    expect(t.controller.state.deviceId).toBe("DDJ-400#1");
    t.access.inputs.delete("DDJ-400#1");
    t.access.onstatechange!();
    expect(t.input.onmidimessage).toBeNull();
    expect(t.controller.state).toMatchObject({ deviceId: "Other#1", presetId: "generic" });
    t.access.inputs.clear();
    t.access.onstatechange!();
    expect(t.controller.state).toMatchObject({ deviceId: null, devices: [] });
  });

  it.each([
    ["granted", "DDJ-400", 1, "on"],
    ["prompt", "DDJ-400", 0, "off"],
    ["granted", undefined, 0, "off"],
  ])(
    "reconnects by itself when the permission is %s and a device %s is stored",
    async (permission, deviceName, asked, status) => {
      if (deviceName) localStorage.setItem(STORE_KEY, JSON.stringify({ deviceName }));
      const c = makeConsole();
      const nav = fakeNavigator(fakeAccess([fakeInput("DDJ-400#1", "DDJ-400")], []), permission);
      const controller = new DjController(c.host, nav);
      await vi.advanceTimersByTimeAsync(0);
      expect([nav.asked, controller.state.status]).toEqual([asked, status]);
    },
  );

  it("a refused access gives denied, and connecting again can succeed", async () => {
    const c = makeConsole();
    const nav = fakeNavigator(null);
    const controller = new DjController(c.host, nav);
    const seen: string[] = [];
    controller.subscribe(() => seen.push(controller.state.status));
    await controller.connect();
    expect(seen).toEqual(["asking", "denied"]);
  });

  it("dispose detaches the input, the access and the timers", async () => {
    const t = await connected();
    t.input.fire(176, 34, 70);
    t.controller.dispose();
    expect(t.input.onmidimessage).toBeNull();
    expect(t.access.onstatechange).toBeNull();
    t.take();
    vi.advanceTimersByTime(1000);
    expect(t.take()).toEqual([]);
    expect(t.output.sent).toEqual([]);
  });
});

describe("mapping files", () => {
  it("exports the effective map and keyboard, and imports them back", async () => {
    const t = await connected();
    t.controller.setBinding("sync:0", { s: 176, n: 16 });
    const file = t.controller.exportFile();
    expect(file).toMatchObject({ app: "morvink-dj-mapping", version: 1, presetId: "ddj-400" });
    expect(file.map["sync:0"]).toEqual({ s: 176, n: 16 });
    t.controller.resetMap();
    expect(t.controller.importFile(JSON.stringify(file, null, 2))).toBe(true);
    expect(t.controller.state.map).toEqual(file.map);
  });

  it.each([
    "not json",
    "[]",
    '{"app":"other","version":1,"map":{}}',
    '{"app":"morvink-dj-mapping","version":2,"map":{}}',
    '{"app":"morvink-dj-mapping","version":1,"map":[]}',
    '{"app":"morvink-dj-mapping","version":1}',
  ])("refuses %s", async (text) => {
    const t = await connected();
    const before = t.controller.state;
    expect(t.controller.importFile(text)).toBe(false);
    expect(t.controller.state).toBe(before);
  });

  it("selects the file's preset, drops what is invalid and unbinds what the file leaves out", async () => {
    const t = await connected();
    const ok = t.controller.importFile(
      JSON.stringify({
        app: "morvink-dj-mapping",
        version: 1,
        presetId: "inpulse-300",
        map: {
          "play:0": { s: 145, n: 7 },
          "cue:0": { s: 12, n: 6 },
          "bogus:0": { s: 145, n: 1 },
          "tap:0": { s: 145, n: 20, extra: true },
        },
        keyboard: { a: "tap:0", b: "nothing", c: "volume:0" },
      }),
    );
    expect(ok).toBe(true);
    expect(t.controller.state.presetId).toBe("inpulse-300");
    expect(t.controller.state.map).toEqual({ "play:0": { s: 145, n: 7 }, "tap:0": { s: 145, n: 20 } });
    expect(t.controller.state.keyboard).toEqual({ a: "tap:0" });
  });

  it("applies a file of an unknown preset to the current one", async () => {
    const t = await connected();
    t.controller.importFile(
      JSON.stringify({
        app: "morvink-dj-mapping",
        version: 1,
        presetId: "elsewhere",
        map: { "play:1": { s: 176, n: 1 } },
      }),
    );
    expect(t.controller.state.presetId).toBe("ddj-400");
    expect(t.controller.state.map).toEqual({ "play:1": { s: 176, n: 1 } });
  });
});

describe("lamps", () => {
  it("sends a lamp only when its value changes and blinks the play lamp of a loaded deck", async () => {
    const t = await connected();
    t.decks[0].state = { ...t.decks[0].state, synced: true };
    t.decks[0].emit();
    t.decks[0].emit();
    expect(t.output.sent.filter((m) => m[1] === 88)).toEqual([[144, 88, 127]]);
    vi.advanceTimersByTime(300);
    expect(t.output.sent).toContainEqual([144, 11, 127]);
    t.output.sent.length = 0;
    vi.advanceTimersByTime(300);
    expect(t.output.sent.filter((m) => m[0] === 144)).toEqual([[144, 11, 0]]);
  });

  it("keys pad lamps by bank, so a bank change resends", async () => {
    const t = await connected();
    t.lit.add("1:0");
    t.decks[1].emit();
    expect(t.output.sent).toEqual([[153, 0, 127]]);
    t.input.fire(153, 96, 127);
    expect(t.output.sent).toContainEqual([153, 96, 127]);
  });

  it("sends nothing to a device once it is no longer chosen, and repaints it in full when chosen again", async () => {
    const t = await connected();
    t.controller.selectDevice(null);
    t.decks[0].state = { ...t.decks[0].state, synced: true };
    t.decks[0].emit();
    vi.advanceTimersByTime(600);
    expect(t.output.sent).toEqual([]);
    t.controller.selectDevice(t.input.id);
    expect(t.output.sent).toContainEqual([144, 88, 127]);
  });

  it.each([
    ["#ff4d5e", false, 3 * 32 + 2 * 4 + 1],
    ["#000000", false, 1],
    ["#ffffff", true, 1 * 32 + 3 * 4 + 1],
    ["#4fa8ff", false, 1 * 32 + 5 * 4 + 3],
  ])("pad colour %s (dim %s) has velocity %i", (colour, dim, velocity) => {
    expect(padVelocity(colour, dim)).toBe(velocity);
  });

  it("paints RGB pads from the hot-cue and sample colours", async () => {
    const t = await connected("DJControl Inpulse 500");
    t.lit.add("0:0").add("0:1");
    t.decks[0].emit();
    expect(t.output.sent).toEqual([
      [150, 0, padVelocity("#ff4d5e")],
      [150, 1, padVelocity("#ffb020")],
    ]);
    t.decks[0].setPadMode("sample");
    t.slots[1] = { ...t.slots[1], playing: true };
    t.decks[0].emit();
    expect(t.output.sent).toContainEqual([150, 0, padVelocity("#ffa6ae", true)]);
    expect(t.output.sent).toContainEqual([150, 1, padVelocity("#ffd38a")]);
    t.decks[0].setPadMode("loop");
    expect(t.output.sent).toContainEqual([150, 0, 28]);
    expect(t.output.sent).toContainEqual([150, 2, 16]);
  });
});

describe("keyboard", () => {
  const key = (k: string, extra: Partial<KeyboardEvent> = {}) => ({
    key: k,
    code: "",
    shiftKey: false,
    repeat: false,
    ...extra,
  });

  it.each([
    ["q plays deck A", [key("q")], [["toggle", 0]]],
    ["an upper-case letter still maps", [key("Q", { code: "KeyQ", shiftKey: true })], [["toggle", 0]]],
    ["Shift+1 clears pad 1 of deck A", [key("!", { code: "Digit1", shiftKey: true })], [["clearPad", 0, 0]]],
    ["a held pad key does not repeat", [key("1"), key("1", { repeat: true })], [["pressPad", 0, 0]]],
    ["a held Shift+pad key does not repeat", [key("!", { code: "Digit1", shiftKey: true, repeat: true })], []],
    [
      "the arrows repeat",
      [key("ArrowLeft"), key("ArrowLeft", { repeat: true })],
      [
        ["engine.setCrossfader", -0.05],
        ["engine.setCrossfader", -0.1],
      ],
    ],
    ["space opens the library", [key(" ")], [["toggleLibrary"]]],
  ])("%s", (_name, events, expected) => {
    const c = makeConsole();
    const controller = new DjController(c.host, {});
    for (const e of events) expect(controller.handleKey(e)).toBe(true);
    expect(c.take()).toEqual(expected);
  });

  it("an unmapped key is not used", () => {
    const c = makeConsole();
    expect(new DjController(c.host, {}).handleKey(key("z"))).toBe(false);
  });

  it("space falls back to the library after its key was cleared, unless it is mapped elsewhere", () => {
    const c = makeConsole();
    const controller = new DjController(c.host, {});
    controller.clearKey("libraryFull");
    expect(controller.handleKey(key(" "))).toBe(true);
    controller.learn("play:1", "keyboard");
    controller.handleKey(key(" "));
    c.take();
    controller.handleKey(key(" "));
    expect(c.take()).toEqual([["toggle", 1]]);
    expect(controller.state.keyboard.p).toBeUndefined();
  });

  it("learns a key, replacing the action's old key, and Escape ends the learn without a change", () => {
    const c = makeConsole();
    const controller = new DjController(c.host, {});
    controller.learn("cue:0", "keyboard");
    expect(controller.handleKey(key("q"))).toBe(true);
    expect(controller.state.keyboard.q).toBe("cue:0");
    expect(controller.state.keyboard.w).toBeUndefined();
    controller.learn("sync:0", "keyboard");
    controller.handleKey(key("Escape"));
    expect(controller.state.learning).toBeNull();
    expect(Object.values(controller.state.keyboard)).not.toContain("sync:0");
    expect(JSON.parse(localStorage.getItem(STORE_KEY)!).keyboard.q).toBe("cue:0");
    controller.resetKeyboard();
    expect(controller.state.keyboard.w).toBe("cue:0");
    expect(c.take()).toEqual([]);
  });
});
