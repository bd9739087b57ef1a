// Drop targets under a point and the row drag: 5 px before a drag begins, a
// drop over nothing reported as null.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dragRow, light, targetAt } from "./drag";

let under: Element | null = null;
beforeEach(() => {
  document.body.innerHTML = `
    <div data-deck-drop="1"><span id="deckb"></span></div>
    <div data-deck-drop="x" id="decka"></div>
    <div data-timeline-drop id="timeline"></div>
    <div class="dj-browser" id="browser">
      <div data-queue-drop id="queue"></div>
      <table><tbody><tr data-queue-row="2"><td id="row2"></td></tr></tbody></table>
      <div data-playlist-drop="7" id="pl"></div>
      <p id="plain"></p>
    </div>
    <p id="outside"></p>
    <div id="source"><button id="button"></button></div>`;
  document.elementFromPoint = () => under;
  const timeline = document.getElementById("timeline")!;
  timeline.getBoundingClientRect = () => ({
    top: 100,
    height: 40,
    left: 0,
    width: 100,
    right: 100,
    bottom: 140,
    x: 0,
    y: 100,
    toJSON: () => ({}),
  });
});
afterEach(() => {
  document.body.innerHTML = "";
  document.body.removeAttribute("data-dragging");
});

const at = (id: string | null, y = 0) => {
  under = id ? document.getElementById(id) : null;
  return targetAt(0, y);
};

describe("drop targets", () => {
  it.each([
    ["deckb", 0, { kind: "deck", deck: 1 }],
    ["decka", 0, { kind: "deck", deck: 0 }],
    ["timeline", 110, { kind: "deck", deck: 0 }],
    ["timeline", 125, { kind: "deck", deck: 1 }],
    ["row2", 0, { kind: "queue-row", index: 2 }],
    ["queue", 0, { kind: "queue" }],
    ["pl", 0, { kind: "playlist", id: 7 }],
    ["plain", 0, { kind: "library" }],
    ["outside", 0, null],
    [null, 0, null],
  ])("under #%s at y %i", (id, y, expected) => {
    expect(at(id, y)).toEqual(expected);
  });

  it("marks one drop element at a time", () => {
    under = document.getElementById("deckb");
    light(0, 0);
    under = document.getElementById("row2");
    light(0, 0);
    expect([...document.querySelectorAll("[data-drop-over]")].map((e) => e.tagName)).toEqual(["TR"]);
    light(null);
    expect(document.querySelectorAll("[data-drop-over]")).toHaveLength(0);
  });
});

describe("a row drag", () => {
  const pointer = (type: string, x: number, y: number) =>
    new PointerEvent(type, { clientX: x, clientY: y, pointerId: 1, bubbles: true });
  const start = (onDrop: (t: unknown) => void, target = document.getElementById("source")!) => {
    const down = {
      button: 0,
      target,
      currentTarget: target,
      pointerId: 1,
      clientX: 10,
      clientY: 10,
      preventDefault: vi.fn(),
    };
    dragRow(down as unknown as PointerEvent, { name: "Song", artist: "Me" }, onDrop);
    return down;
  };

  it("is no drop under 5 px of movement", () => {
    const onDrop = vi.fn();
    start(onDrop);
    window.dispatchEvent(pointer("pointermove", 13, 13));
    expect(document.querySelector(".dj-drag-ghost")).toBeNull();
    under = document.getElementById("decka");
    window.dispatchEvent(pointer("pointerup", 13, 13));
    expect(onDrop).not.toHaveBeenCalled();
  });

  it("shows a ghost once moved, and drops on the target or on nothing", () => {
    const onDrop = vi.fn();
    start(onDrop);
    under = document.getElementById("row2");
    window.dispatchEvent(pointer("pointermove", 14, 13));
    expect(document.querySelector(".dj-drag-ghost")!.textContent).toBe("Song — Me");
    expect(document.body.hasAttribute("data-dragging")).toBe(true);
    window.dispatchEvent(pointer("pointerup", 14, 13));
    expect(onDrop).toHaveBeenLastCalledWith({ kind: "queue-row", index: 2 });
    expect(document.querySelector(".dj-drag-ghost")).toBeNull();
    expect(document.body.hasAttribute("data-dragging")).toBe(false);
    start(onDrop);
    window.dispatchEvent(pointer("pointermove", 40, 40));
    under = null;
    window.dispatchEvent(pointer("pointerup", 40, 40));
    expect(onDrop).toHaveBeenLastCalledWith(null);
  });

  it("does not start on a button", () => {
    const onDrop = vi.fn();
    const down = start(onDrop, document.getElementById("button")!);
    expect(down.preventDefault).not.toHaveBeenCalled();
    window.dispatchEvent(pointer("pointermove", 40, 40));
    window.dispatchEvent(pointer("pointerup", 40, 40));
    expect(onDrop).not.toHaveBeenCalled();
  });
});
