// The desktop MIDI access over the native commands (the shell's real page
// script against a scripted native side).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DesktopAccess, DesktopInput, hardware, installDesktopMidi, sync } from "./midi";
import { PRESETS, GENERIC_PRESET } from "./controller/presets";
import { installShell, shell, type Answer, type Posted } from "../testing/shell";

const ipc = () => window.__MORVINK_IPC__ as unknown as { _channel: (id: number, m: unknown) => boolean };
const flush = () => vi.advanceTimersByTimeAsync(0);
const channelOf = (args: Record<string, unknown>) => Number(String(args.onMessage).split(":")[1]);

let ports: { inputs: { id: string; name: string }[]; outputs: { id: string; name: string }[] } | Error;
let failing = new Set<string>();

beforeEach(() => {
  vi.useFakeTimers();
  installShell();
  shell.reset();
  failing = new Set();
  ports = { inputs: [{ id: "DDJ-400#1", name: "DDJ-400" }], outputs: [{ id: "DDJ-400#1", name: "DDJ-400" }] };
  shell.answer = (m: Posted): Answer => {
    if (failing.has(m.cmd)) return { ok: false, error: "failed" };
    if (m.cmd === "midi_ports")
      return ports instanceof Error ? { ok: false, error: ports.message } : { ok: true, value: ports };
    return { ok: true, value: null };
  };
  hardware.seen = 0;
  hardware.during = 0;
});
afterEach(() => vi.useRealTimers());

describe("message numbers", () => {
  it("a batch [[7, b], [5, b]] leaves seen 7 and during 7, then 5, then 0, also when a handler throws", async () => {
    const input = new DesktopInput("DDJ-400#1", "DDJ-400");
    const seen: [number, number, number[]][] = [];
    input.onmidimessage = (e) => {
      seen.push([hardware.seen, hardware.during, [...e.data]]);
      if (seen.length === 1) throw new Error("handler broke");
    };
    await flush();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(
      ipc()._channel(channelOf(shell.calls("midi_listen")[0]), [
        [7, [144, 11, 127]],
        [5, [128, 11, 0]],
      ]),
    ).toBe(true);
    errors.mockRestore();
    expect(seen).toEqual([
      [7, 7, [144, 11, 127]],
      [7, 5, [128, 11, 0]],
    ]);
    expect(hardware).toEqual({ seen: 7, during: 0 });
  });
});

describe("listening", () => {
  it("starts with the first handler, replaces handlers without a new listen and stops with null", async () => {
    const input = new DesktopInput("X#1", "X");
    input.onmidimessage = () => {};
    input.onmidimessage = () => {};
    await flush();
    expect(shell.posted.map((p) => p.cmd)).toEqual(["midi_listen"]);
    expect(shell.calls("midi_listen")[0]).toMatchObject({ id: "X#1" });
    input.onmidimessage = null;
    input.onmidimessage = null;
    await flush();
    expect(shell.posted.map((p) => [p.cmd, p.args?.id])).toEqual([
      ["midi_listen", "X#1"],
      ["midi_stop", "X#1"],
    ]);
    expect(input.listening).toBe(false);
  });

  it("a failed listen leaves the input not listening, and a new handler tries again", async () => {
    failing.add("midi_listen");
    const input = new DesktopInput("X#1", "X");
    input.onmidimessage = () => {};
    await flush();
    expect(input.listening).toBe(false);
    failing.clear();
    input.onmidimessage = () => {};
    await flush();
    expect(input.listening).toBe(true);
    expect(shell.calls("midi_listen")).toHaveLength(2);
  });
});

describe("routes", () => {
  const ddj = PRESETS.find((p) => p.id === "ddj-400")!;

  it("sends the desk's part for ddj-400: pads by layout, pad bindings left out", async () => {
    const input = new DesktopInput("DDJ-400#1", "DDJ-400");
    input.route(ddj.map, ddj);
    await flush();
    const [args] = shell.calls("midi_route");
    expect(args.pads).toEqual({ status: [151, 153], cues: 0, loop: 96, jump: 32, shiftNote: false });
    expect(args.jogTicks).toBe(720);
    const bindings = args.bindings as { key: string; s: number }[];
    expect(bindings).toContainEqual({ key: "play:0", s: 144, n: 11 });
    expect(bindings.find((b) => b.key === "pad1:0")).toBeUndefined();
    expect(bindings.some((b) => b.s >= 151 && b.s <= 154)).toBe(false);
    expect(bindings.map((b) => b.key)).not.toContain("sync:0");
    expect(bindings.map((b) => b.key)).not.toContain("browse");
  });

  it.each([
    ["an empty map", {}, ddj],
    ["a preset without a pad layout", ddj.map, GENERIC_PRESET],
  ])("%s sends pads null", async (_name, map, preset) => {
    new DesktopInput("X#1", "X").route(map, preset);
    await flush();
    expect(shell.calls("midi_route")[0].pads).toBeNull();
  });

  it("sends only on change, and again after a failure", async () => {
    const input = new DesktopInput("X#1", "X");
    failing.add("midi_route");
    input.route({ "play:0": { s: 144, n: 1 } }, GENERIC_PRESET);
    await flush();
    failing.clear();
    input.route({ "play:0": { s: 144, n: 1 } }, GENERIC_PRESET);
    input.route({ "play:0": { s: 144, n: 1 }, "sync:0": { s: 144, n: 2 } }, GENERIC_PRESET);
    input.route({ "play:0": { s: 144, n: 2 } }, GENERIC_PRESET);
    await flush();
    expect(shell.calls("midi_route").map((a) => a.bindings)).toEqual([
      [{ s: 144, n: 1, key: "play:0" }],
      [{ s: 144, n: 1, key: "play:0" }],
      [{ s: 144, n: 2, key: "play:0" }],
    ]);
  });
});

describe("ports", () => {
  it("sync keeps existing objects and reports changes", () => {
    const map = new Map<string, { id: string }>();
    const a = { id: "a" };
    map.set("a", a);
    expect(sync(map, [{ id: "a", name: "A" }], (p) => ({ id: p.id }))).toBe(false);
    expect(
      sync(
        map,
        [
          { id: "b", name: "B" },
          { id: "a", name: "A" },
        ],
        (p) => ({ id: p.id }),
      ),
    ).toBe(true);
    expect(map.get("a")).toBe(a);
    expect(sync(map, [{ id: "b", name: "B" }], (p) => ({ id: p.id }))).toBe(true);
    expect([...map.keys()]).toEqual(["b"]);
  });

  it("a failing poll changes nothing", async () => {
    const access = new DesktopAccess();
    await access.refresh();
    let changes = 0;
    access.onstatechange = () => changes++;
    ports = new Error("midi layer failed");
    await expect(access.refresh()).rejects.toBe("midi layer failed");
    expect([access.inputs.size, changes]).toEqual([1, 0]);
  });

  it("sends lamp bytes as a plain list and ignores send failures", async () => {
    const access = new DesktopAccess();
    await access.refresh();
    failing.add("midi_send");
    access.outputs.get("DDJ-400#1")!.send(new Uint8Array([144, 11, 127]));
    await flush();
    expect(shell.calls("midi_send")).toEqual([{ id: "DDJ-400#1", bytes: [144, 11, 127] }]);
  });
});

describe("installDesktopMidi", () => {
  it("shares one access that polls every 2 s, survives a failing first poll and grants the midi permission", async () => {
    ports = new Error("not available");
    installDesktopMidi();
    const nav = navigator as unknown as {
      requestMIDIAccess: (o?: unknown) => Promise<DesktopAccess>;
      permissions: { query(d: { name: string }): Promise<{ state: string }> };
    };
    const first = nav.requestMIDIAccess({ sysex: true });
    expect(nav.requestMIDIAccess()).toBe(first);
    const access = await first;
    expect(access.inputs.size).toBe(0);
    await expect(nav.permissions.query({ name: "midi" })).resolves.toMatchObject({ state: "granted" });
    let changes = 0;
    access.onstatechange = () => changes++;
    ports = { inputs: [{ id: "DDJ-400#1", name: "DDJ-400" }], outputs: [] };
    await vi.advanceTimersByTimeAsync(2000);
    const input = access.inputs.get("DDJ-400#1");
    expect([input?.name, changes]).toEqual(["DDJ-400", 1]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(access.inputs.get("DDJ-400#1")).toBe(input);
    expect(changes).toBe(1);
    expect(shell.calls("midi_ports")).toHaveLength(3);
  });
});

describe("controller over the desktop access", () => {
  it("listens, then routes, handles a numbered message and sends the lamp back", async () => {
    const { DjController } = await import("./controller/controller");
    const { makeConsole } = await import("./controller/testing/fixture");
    const c = makeConsole();
    const during: number[] = [];
    c.decks[0].toggle = () => {
      during.push(hardware.during);
      c.decks[0].state = { ...c.decks[0].state, playing: true };
      (c.decks[0] as unknown as { emit(): void }).emit();
    };
    const access = new DesktopAccess();
    await access.refresh();
    const controller = new DjController(c.host, { requestMIDIAccess: () => Promise.resolve(access) });
    await controller.connect();
    await flush();
    expect(shell.posted.map((p) => p.cmd).slice(1, 3)).toEqual(["midi_listen", "midi_route"]);
    ipc()._channel(channelOf(shell.calls("midi_listen")[0]), [[42, [144, 11, 127]]]);
    await flush();
    expect(during).toEqual([42]);
    expect(shell.calls("midi_send")).toContainEqual({ id: "DDJ-400#1", bytes: [144, 11, 127] });
    expect(hardware).toEqual({ seen: 42, during: 0 });
    controller.dispose();
    await flush();
    expect(shell.posted.at(-1)).toMatchObject({ cmd: "midi_stop", args: { id: "DDJ-400#1" } });
  });
});
