// Selection, drag gestures, insertion indices and menus of the song lists.
import { describe, expect, it } from "vitest";
import {
  applyClick,
  clickMode,
  clickSelects,
  EMPTY_SELECTION,
  pressClears,
  runPosition,
  selectAll,
  type Selection,
} from "./selection";
import {
  autoscrollStep,
  insertionIndex,
  pressMayDrag,
  pressOutcome,
  previewPosition,
  resolveRowDrag,
  smallestContaining,
  tracksFromDrag,
  type Box,
} from "./drag";
import { claimMenu, isMenuOpen, menuTargets, pressArmed } from "./menus";
import { listMessages } from "../library/messages";

const rows = [1, 2, 3, 4, 5, 6].map((n) => ({ id: `t${n}`, index: n }));

function clicks(steps: [string, number, { shiftKey?: boolean; ctrlKey?: boolean; metaKey?: boolean }][]): Selection {
  return steps.reduce<Selection>(
    (s, [list, index, keys]) => applyClick(s, list, `t${index}`, index, clickMode(keys), rows),
    EMPTY_SELECTION,
  );
}

describe("selection", () => {
  it.each([
    [
      "click 2, Shift 5",
      [
        ["a", 2, {}],
        ["a", 5, { shiftKey: true }],
      ],
      ["t2", "t3", "t4", "t5"],
      2,
    ],
    [
      "then Ctrl 3",
      [
        ["a", 2, {}],
        ["a", 5, { shiftKey: true }],
        ["a", 3, { ctrlKey: true }],
      ],
      ["t2", "t4", "t5"],
      3,
    ],
    [
      "Cmd adds in list order",
      [
        ["a", 5, {}],
        ["a", 1, { metaKey: true }],
      ],
      ["t1", "t5"],
      1,
    ],
    [
      "toggling the last off",
      [
        ["a", 4, {}],
        ["a", 4, { ctrlKey: true }],
      ],
      [],
      null,
    ],
    ["Shift without an anchor", [["a", 4, { shiftKey: true }]], ["t4"], 4],
    [
      "Shift in another list",
      [
        ["a", 2, {}],
        ["b", 5, { shiftKey: true }],
      ],
      ["t5"],
      5,
    ],
    [
      "a plain click replaces",
      [
        ["a", 2, {}],
        ["a", 5, { shiftKey: true }],
        ["a", 6, {}],
      ],
      ["t6"],
      6,
    ],
  ] as const)("%s", (_name, steps, ids, anchor) => {
    const s = clicks(steps as never);
    expect(s.ids).toEqual(ids);
    expect(s.anchor).toBe(anchor);
  });

  it("Ctrl+A takes every registered row of the list, only while a selection exists", () => {
    expect(selectAll(EMPTY_SELECTION, rows)).toBe(EMPTY_SELECTION);
    expect(selectAll(clicks([["a", 3, {}]]), rows).ids).toHaveLength(6);
  });

  it("links, buttons and fields select nothing; dialogs and menus keep the selection", () => {
    document.body.innerHTML = `<div data-selectable-row><a href="#"><span id="in-link">x</span></a><button id="b">b</button>
      <span id="plain">p</span><span data-no-select><i id="opt">o</i></span></div>
      <div role="menu"><span id="menu">m</span></div><main><span id="out">o</span></main>`;
    const at = (id: string) => document.getElementById(id);
    expect([
      clickSelects(at("in-link")),
      clickSelects(at("b")),
      clickSelects(at("opt")),
      clickSelects(at("plain")),
    ]).toEqual([false, false, false, true]);
    expect([pressClears(at("plain")), pressClears(at("menu")), pressClears(at("out"))]).toEqual([false, false, true]);
  });

  it("run positions round the highlight of neighbours", () => {
    const sel = new Set([2, 3, 4, 6]);
    expect([1, 2, 3, 4, 6].map((i) => runPosition((n) => sel.has(n), i))).toEqual([
      "none",
      "first",
      "middle",
      "last",
      "single",
    ]);
  });
});

describe("drag gestures", () => {
  it.each([
    ["mouse 5 px stays a press", "mouse", 3, 4, 10, "pending"],
    ["mouse 6 px drags", "mouse", 6, 0, 10, "drag"],
    ["touch moving 10 px within 220 ms scrolls", "touch", 0, 10, 120, "abandon"],
    ["touch held 220 ms within 8 px drags", "touch", 3, 3, 220, "drag"],
    ["pen still holding", "pen", 0, 0, 100, "pending"],
  ] as const)("%s", (_n, kind, dx, dy, ms, out) => {
    expect(pressOutcome(kind, dx, dy, ms)).toBe(out);
  });

  it("only a plain primary press may drag", () => {
    expect(pressMayDrag({ isPrimary: true, pointerType: "mouse", button: 0 })).toBe(true);
    expect(pressMayDrag({ isPrimary: true, pointerType: "mouse", button: 2 })).toBe(false);
    expect(pressMayDrag({ isPrimary: true, pointerType: "mouse", button: 0, shiftKey: true })).toBe(false);
    expect(pressMayDrag({ isPrimary: false, pointerType: "touch", button: 0 })).toBe(false);
  });

  it("a selected row drags the whole selection, an unselected one itself", () => {
    const sel = { listId: "a", ids: ["t1", "t2", "t3"] };
    const picked = [{ id: "t1" }, { id: "t2" }, { id: "t3" }];
    expect(resolveRowDrag({ id: "t2" }, "t2", "a", sel, picked).count).toBe(3);
    expect(resolveRowDrag({ id: "t5" }, "t5", "a", sel, picked).tracks).toEqual([{ id: "t5" }]);
    expect(resolveRowDrag({ id: "t2" }, "t2", "b", sel, picked).count).toBe(1);
    expect(tracksFromDrag({ id: "q", type: "queue-track", data: { track: { id: "x" }, index: 0 } })).toEqual([
      { id: "x" },
    ]);
    expect(tracksFromDrag({ id: "r", type: "album", data: {} })).toEqual([]);
  });
});

const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, width, height });

describe("drop geometry", () => {
  const vertical = [0, 40, 80, 120].map((top) => box(0, top, 200, 40));
  // two rows of three cards, 100 wide, 100 tall
  const grid = [0, 1, 2, 3, 4, 5].map((i) => box((i % 3) * 100, Math.floor(i / 3) * 100, 100, 100));
  // the same grid flowing right to left
  const mirrored = [0, 1, 2, 3, 4, 5].map((i) => box((2 - (i % 3)) * 100, Math.floor(i / 3) * 100, 100, 100));
  it.each([
    ["between the second and third rows", vertical, 10, 78, "vertical", false, 2],
    ["above everything", vertical, 10, 5, "vertical", false, 0],
    ["below everything", vertical, 10, 500, "vertical", false, 4],
    ["grid, left half of the second card", grid, 120, 50, "grid", false, 1],
    ["grid, right half of the second card", grid, 180, 50, "grid", false, 2],
    ["grid, second row start", grid, 10, 150, "grid", false, 3],
    ["grid, past the end", grid, 290, 150, "grid", false, 6],
    ["grid right to left, right half of the second card", mirrored, 180, 50, "grid", true, 1],
    ["grid right to left, left half of the second card", mirrored, 120, 50, "grid", true, 2],
  ] as const)("%s", (_n, items, x, y, layout, rtl, index) => {
    expect(insertionIndex(items, x, y, layout, rtl)).toBe(index);
  });

  it("the smallest zone under the pointer is the target", () => {
    expect(smallestContaining([box(0, 0, 500, 500), box(10, 10, 50, 50), box(300, 300, 10, 10)], 20, 20)).toBe(1);
    expect(smallestContaining([box(0, 0, 5, 5)], 20, 20)).toBe(-1);
  });

  it("edge bands scroll by depth, at most 14 px a frame", () => {
    const area = { top: 100, height: 400 };
    expect([
      autoscrollStep(area, 100),
      autoscrollStep(area, 128),
      autoscrollStep(area, 300),
      autoscrollStep(area, 500),
    ]).toEqual([-14, -7, 0, 14]);
  });

  it("the preview sits left of and above the pointer, mirrored right to left", () => {
    expect(previewPosition(400, 300, 500, false)).toEqual({ left: 388, top: 290 });
    expect(previewPosition(400, 300, 200, true)).toEqual({ left: 212, top: 290 });
  });
});

describe("menus", () => {
  it("opening a second menu closes the first", () => {
    const closed: string[] = [];
    const releaseA = claimMenu(() => closed.push("a"));
    claimMenu(() => closed.push("b"));
    expect(closed).toEqual(["a"]);
    releaseA();
    expect(isMenuOpen()).toBe(true);
  });

  it("a right click on a row of a three-song selection acts on the three", () => {
    const sel = { listId: "l", ids: ["1", "2", "3"] };
    const three = menuTargets("2", "l", sel, ["A", "B", "C"], "B");
    expect(three).toMatchObject({ multi: true, reselect: false, tracks: ["A", "B", "C"] });
    expect(listMessages.en.playCount(three.tracks.length)).toBe("Play 3 songs");
    expect(menuTargets("9", "l", sel, ["A", "B", "C"], "Z")).toMatchObject({
      multi: false,
      reselect: true,
      tracks: ["Z"],
    });
  });

  it("delete runs on the second press only", () => {
    const first = pressArmed("idle");
    const second = pressArmed(first.next);
    expect([first.run, second.run, pressArmed(second.next).run]).toEqual([false, true, false]);
  });
});
