// Files dropped from the desktop: what the library answers goes to a deck,
// a queue position or the queue's end by the target under the drop, and the
// shell's drag events light that target at the page's own pixels.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { native, settle } from "../testing/fixture";

vi.mock("../../core/bridge", async () => (await import("./testing/fixture")).desktopBridge());

const { emit } = await import("./testing/fixture");
const { dropFiles, useFileDrops } = await import("./files");
type DropActions = import("./files").DropActions;
const { enqueue, getQueue, resetQueue } = await import("./queue");
const { act, cleanup, renderHook } = await import("@testing-library/react");

const row = (n: number) => ({
  id: "local:" + n,
  path: "/m/" + n + ".mp3",
  title: "Song " + n,
  artist: "",
  album: "",
  folder_id: 0,
});
const queued = (n: number) => ({ id: "q" + n, link: "/api/mp3/q" + n, name: "Q" + n, artist: "" });
const ids = () => getQueue().map((t) => t.id);

const makeActions = () => ({
  load: vi.fn<DropActions["load"]>(),
  openFolder: vi.fn<DropActions["openFolder"]>(),
  openQueue: vi.fn<DropActions["openQueue"]>(),
});
let actions: ReturnType<typeof makeActions>;
beforeEach(() => {
  native.reset();
  localStorage.clear();
  resetQueue();
  enqueue([queued(1), queued(2), queued(3)]);
  actions = makeActions();
  native.handlers.set("library_add_folder", (a) => (a.path === "/bad" ? Promise.reject("not a folder") : 41));
});
afterEach(cleanup);

describe("a drop by its target", () => {
  it.each([
    {
      what: "a folder and two songs on deck B: the folder is added and opened, the first song loads, nothing is queued",
      answer: { folders: ["/bad", "/m/set"], tracks: [row(1), row(2)] },
      target: { kind: "deck", deck: 1 } as const,
      load: [[1, "local:1"]],
      queue: ["q1", "q2", "q3"],
      folder: 41,
      queueOpened: false,
    },
    {
      what: "three songs on the second queue row become rows 2 to 4, and the queue opens",
      answer: { folders: [], tracks: [row(1), row(2), row(3)] },
      target: { kind: "queue-row", index: 1 } as const,
      load: [],
      queue: ["q1", "local:1", "local:2", "local:3", "q2", "q3"],
      folder: null,
      queueOpened: true,
    },
    {
      what: "songs on the library go to the queue's end",
      answer: { folders: [], tracks: [row(1)] },
      target: { kind: "library" } as const,
      load: [],
      queue: ["q1", "q2", "q3", "local:1"],
      folder: null,
      queueOpened: true,
    },
    {
      what: "songs outside every target are only recorded; the queue still opens",
      answer: { folders: [], tracks: [row(1)] },
      target: null,
      load: [],
      queue: ["q1", "q2", "q3"],
      folder: null,
      queueOpened: true,
    },
  ])("$what", async ({ answer, target, load, queue, folder, queueOpened }) => {
    native.handlers.set("library_drop", () => answer);
    await dropFiles(["/m/x"], target, actions);
    expect(native.calls.find((c) => c.cmd === "library_drop")!.args).toEqual({ paths: ["/m/x"] });
    expect(actions.load.mock.calls.map(([d, t]) => [d, t.id])).toEqual(load);
    expect(ids()).toEqual(queue);
    expect(actions.openFolder.mock.calls).toEqual(folder === null ? [] : [[folder]]);
    expect(actions.openQueue).toHaveBeenCalledTimes(queueOpened ? 1 : 0);
  });

  it("ignores a drop the library refuses", async () => {
    native.handlers.set("library_drop", () => Promise.reject("no paths"));
    await dropFiles(["/m/x"], { kind: "queue" }, actions);
    expect(ids()).toEqual(["q1", "q2", "q3"]);
    expect(native.calls.some((c) => c.cmd === "library_add_folder")).toBe(false);
    expect(actions.openQueue).not.toHaveBeenCalled();
  });
});

describe("the shell's drag events", () => {
  it("light the target under the drag at CSS pixels and drop on it", async () => {
    document.body.innerHTML = '<div data-deck-drop="1" id="b"></div><p id="off"></p>';
    const points: [number, number][] = [];
    document.elementFromPoint = (x: number, y: number) => {
      points.push([x, y]);
      return document.getElementById(x < 100 ? "b" : "off");
    };
    vi.stubGlobal("devicePixelRatio", 2);
    native.handlers.set("library_drop", () => ({ folders: [], tracks: [row(7)] }));
    renderHook(() => useFileDrops(actions));
    await act(settle);
    const deck = document.getElementById("b")!;
    act(() => emit("drag-drop", { type: "enter", paths: ["/m/7.mp3"], position: { x: 100, y: 40 } }));
    expect(points.at(-1)).toEqual([50, 20]);
    expect(deck.hasAttribute("data-drop-over")).toBe(true);
    act(() => emit("drag-drop", { type: "leave", paths: ["/m/7.mp3"], position: { x: 100, y: 40 } }));
    expect(deck.hasAttribute("data-drop-over")).toBe(false);
    act(() => emit("drag-drop", { type: "over", paths: ["/m/7.mp3"], position: { x: 100, y: 40 } }));
    await act(async () => emit("drag-drop", { type: "drop", paths: ["/m/7.mp3"], position: { x: 100, y: 40 } }));
    await act(settle);
    expect(deck.hasAttribute("data-drop-over")).toBe(false);
    expect(actions.load.mock.calls.map(([d, t]) => [d, t.id])).toEqual([[1, "local:7"]]);
    vi.unstubAllGlobals();
  });
});
