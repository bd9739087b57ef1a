// Key forwarding: a used key acts once and leaves focused controls alone.
import { afterEach, describe, expect, it } from "vitest";
import { DjController } from "./controller";
import { forwardKeys } from "./keys";
import { makeConsole } from "./testing/fixture";

let off = () => {};
afterEach(() => {
  off();
  document.body.innerHTML = "";
});

function press(target: Element, key: string, code: string, extra: KeyboardEventInit = {}) {
  const down = new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true, ...extra });
  const up = new KeyboardEvent("keyup", { key, code, bubbles: true, cancelable: true, ...extra });
  target.dispatchEvent(down);
  target.dispatchEvent(up);
  return [down.defaultPrevented, up.defaultPrevented];
}

describe("key forwarding", () => {
  it.each([
    [
      "Space on a focused button opens the library and does not press it",
      "button",
      " ",
      "Space",
      {},
      [["toggleLibrary"]],
      [true, true],
    ],
    ["q in a search field types", "input", "q", "KeyQ", {}, [], [false, false]],
    ["q on a slider moves the slider", "div role=slider", "q", "KeyQ", {}, [], [false, false]],
    ["Ctrl+q is the browser's", "div", "q", "KeyQ", { ctrlKey: true }, [], [false, false]],
    ["an unmapped key keeps its default", "button", "z", "KeyZ", {}, [], [false, false]],
    ["q elsewhere plays deck A", "div", "q", "KeyQ", {}, [["toggle", 0]], [true, true]],
  ])("%s", (_name, element, key, code, extra, calls, prevented) => {
    const c = makeConsole();
    const controller = new DjController(c.host, {});
    off = forwardKeys(controller, () => false);
    const [tag, role] = element.split(" role=");
    const el = document.createElement(tag);
    if (role) el.setAttribute("role", role);
    document.body.append(el);
    expect(press(el, key, code, extra)).toEqual(prevented);
    expect(c.take()).toEqual(calls);
    controller.dispose();
  });

  it("a keyboard learn takes keys even in a text field; a preview takes none", () => {
    const c = makeConsole();
    const controller = new DjController(c.host, {});
    let preview = true;
    off = forwardKeys(controller, () => preview);
    const input = document.createElement("input");
    document.body.append(input);
    controller.learn("sync:0", "keyboard");
    press(input, "k", "KeyK");
    expect(controller.state.learning).not.toBeNull();
    preview = false;
    press(input, "k", "KeyK");
    expect(controller.state.keyboard.k).toBe("sync:0");
    controller.dispose();
  });
});
