// The window frame: shortcuts, menu actions, arrows, the menu button and
// the system-use figures.
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installNavCounters } from "./counters";
import { gb, handleMenu, type MenuDeps } from "./menu";
import { MenuBridge } from "./MenuBridge";
import { isTextField, shortcutFor, spaceToggles, type KeyPress } from "./shortcuts";
import { Arrows, markDragAreas, MenuButton } from "./WindowChrome";
import { LocaleProvider } from "../../core/i18n";
import { go, installRouterHistory } from "../../core/router";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { setPlayerActions, type PlayerActions, type PlayerSnapshot } from "../../core/playerActions";
import { installShell, shell } from "../../testing/shell";

beforeAll(() => {
  installShell();
  installNavCounters();
  installRouterHistory();
});
beforeEach(() => shell.reset());
afterEach(cleanup);

const press = (key: string, mods: string): KeyPress => ({
  key,
  ctrlKey: mods.includes("C"),
  altKey: mods.includes("A"),
  shiftKey: mods.includes("S"),
});

describe("shortcuts", () => {
  it.each([
    [",", "C", false, "settings"],
    ["W", "CS", false, "log-out"],
    ["l", "C", false, "search"],
    ["D", "CS", false, "downloads"],
    ["d", "C", false, "dj"],
    ["d", "C", true, "dj"],
    ["D", "CS", true, "downloads"],
    ["o", "C", false, "add-folder"],
    ["0", "C", false, "zoom-reset"],
    ["=", "C", false, "zoom-in"],
    ["+", "C", false, "zoom-in"],
    ["+", "CS", false, null],
    ["-", "C", false, "zoom-out"],
    ["ArrowLeft", "A", false, "back"],
    ["ArrowRight", "A", true, "forward"],
    ["ArrowLeft", "CA", false, "back"],
    ["ArrowRight", "CA", true, "forward"],
    ["ArrowRight", "CS", false, "seek-forward"],
    ["ArrowLeft", "CS", false, "seek-backward"],
    ["ArrowRight", "C", false, "next"],
    ["ArrowLeft", "C", false, "previous"],
    ["s", "C", false, "shuffle"],
    ["s", "C", true, null],
    ["r", "C", false, "repeat"],
    ["r", "C", true, null],
    ["ArrowUp", "C", false, "volume-up"],
    ["ArrowDown", "CS", false, "mute"],
    ["ArrowDown", "C", false, "volume-down"],
    ["ArrowRight", "C", true, null],
    ["d", "", false, null],
    ["d", "S", false, null],
  ])("%s with %s (text field: %s) is %s", (key, mods, text, id) => {
    expect(shortcutFor(press(key, mods), text)).toBe(id);
  });

  it("knows text fields", () => {
    const box = document.createElement("div");
    box.innerHTML = '<input id="i"><textarea id="t"></textarea><select id="s"></select><button id="b"></button>';
    document.body.append(box);
    expect(["i", "t", "s"].map((id) => isTextField(document.getElementById(id)))).toEqual([true, true, true]);
    expect(isTextField(document.getElementById("b"))).toBe(false);
    box.remove();
  });

  it.each([
    [{ code: "Space" }, "div", "/home", true],
    [{ code: "Space" }, "button", "/home", false],
    [{ code: "Space" }, "slider", "/home", false],
    [{ code: "Space" }, "input", "/home", false],
    [{ code: "Space" }, "div", "/dj", false],
    [{ code: "Space", repeat: true }, "div", "/home", false],
    [{ code: "Space", metaKey: true }, "div", "/home", false],
  ])("space %j on a %s at %s toggles: %s", (extra, what, path, want) => {
    const el = document.createElement(what === "slider" ? "div" : what);
    if (what === "slider") el.setAttribute("role", "slider");
    expect(spaceToggles({ key: " ", ctrlKey: false, altKey: false, shiftKey: false, ...extra }, el, path)).toBe(want);
  });
});

function fakePlayer(snap: PlayerSnapshot) {
  const calls: [string, ...unknown[]][] = [];
  const p: PlayerActions = {
    snapshot: () => snap,
    togglePlay: () => calls.push(["togglePlay"]),
    next: () => calls.push(["next"]),
    previous: () => calls.push(["previous"]),
    seek: (s) => calls.push(["seek", s]),
    toggleShuffle: () => calls.push(["shuffle"]),
    toggleRepeat: () => calls.push(["repeat"]),
    setVolume: (v) => calls.push(["volume", v]),
    setMuted: (m) => calls.push(["muted", m]),
  };
  return { p, calls };
}

function deps(player: PlayerActions): MenuDeps & { seen: string[] } {
  const seen: string[] = [];
  return {
    seen,
    setLocale: (l) => seen.push("locale " + l),
    go: (u) => seen.push("go " + u),
    logout: () => seen.push("logout"),
    addFolder: () => seen.push("add-folder"),
    back: () => seen.push("back"),
    forward: () => seen.push("forward"),
    player,
  };
}

describe("menu actions", () => {
  it.each([
    ["seek-forward", { position: 175, duration: 180 }, [["seek", 180]]],
    ["seek-forward", { position: 10, duration: 0 }, [["seek", 20]]],
    ["seek-backward", {}, [["seek", 0]]],
    ["seek-backward", { position: 25 }, [["seek", 15]]],
    [
      "volume-up",
      { muted: true, volume: 0.7 },
      [
        ["muted", false],
        ["volume", 0.1],
      ],
    ],
    ["volume-up", { volume: 0.95 }, [["volume", 1]]],
    ["volume-down", { volume: 0.05 }, [["volume", 0]]],
    ["mute", { muted: false }, [["muted", true]]],
    ["play", {}, [["togglePlay"]]],
    ["nothing-known", {}, []],
  ])("%s with %j", (payload, snap, want) => {
    const { p, calls } = fakePlayer(snap);
    handleMenu(payload, deps(p));
    expect(calls).toEqual(want);
  });

  it.each([
    ["lang:en", "locale en"],
    ["settings", "go /profile"],
    ["search", "go /search"],
    ["downloads", "go /downloads"],
    ["dj", "go /dj"],
    ["log-out", "logout"],
    ["back", "back"],
  ])("%s does %s", (payload, want) => {
    const d = deps(fakePlayer({}).p);
    handleMenu(payload, d);
    expect(d.seen).toEqual([want]);
  });

  it("writes byte figures in GB and MB", () => {
    expect(gb(1.5 * 1024 ** 3)).toBe("1.5 GB");
    expect(gb(512 * 1024 ** 2)).toBe("512 MB");
  });
});

function bridge() {
  return render(
    <LocaleProvider locale="fa">
      <AuthProvider controller={new SessionController()}>
        <MenuBridge mac={false} />
        <input aria-label="field" />
        <button type="button">press</button>
        <div
          tabIndex={0}
          aria-label="own keys"
          onKeyDown={(e) => {
            if (e.key === "d") e.preventDefault();
          }}
        />
      </AuthProvider>
    </LocaleProvider>,
  );
}

describe("menu bridge", () => {
  it("sends the language, and one menu action per key press", async () => {
    bridge();
    const u = userEvent.setup();
    await act(() => Promise.resolve());
    expect(shell.calls("menu_language")).toEqual([{ locale: "fa" }]);
    await u.keyboard("{Control>}d{/Control}");
    screen.getByLabelText("field").focus();
    await u.keyboard("{Control>}{Shift>}d{/Shift}{/Control}");
    await u.keyboard("{Control>}s{/Control}");
    expect(shell.calls("menu_action")).toEqual([{ id: "dj" }, { id: "downloads" }]);
  });

  it("leaves a key press a component handled", async () => {
    bridge();
    const u = userEvent.setup();
    screen.getByLabelText("own keys").focus();
    await u.keyboard("{Control>}d{/Control}");
    expect(shell.calls("menu_action")).toEqual([]);
  });

  it("toggles the player with Space, except on a button", async () => {
    const { p, calls } = fakePlayer({});
    setPlayerActions(p);
    bridge();
    const u = userEvent.setup();
    screen.getByRole("button", { name: "press" }).focus();
    await u.keyboard(" ");
    expect(calls).toEqual([]);
    (document.activeElement as HTMLElement).blur();
    await u.keyboard(" ");
    expect(calls).toEqual([["togglePlay"]]);
    setPlayerActions(null);
  });

  it("follows the native menu event", async () => {
    bridge();
    await act(() => Promise.resolve());
    history.replaceState(null, "", "/home");
    act(() => shell.event("menu", "search"));
    expect(location.pathname).toBe("/search");
  });
});

describe("frame", () => {
  it("enables the arrows by how far the user can go", async () => {
    history.replaceState(null, "", "/home");
    render(
      <LocaleProvider locale="en">
        <Arrows />
      </LocaleProvider>,
    );
    const back = () => screen.getByRole("button", { name: "Go back" }) as HTMLButtonElement;
    const fwd = () => screen.getByRole("button", { name: "Go forward" }) as HTMLButtonElement;
    const pop = () => new Promise((r) => window.addEventListener("popstate", r, { once: true }));
    act(() => {
      go("/a");
      go("/b");
      go("/c");
    });
    await act(async () => {
      const p = pop();
      history.back();
      await p;
    });
    expect([back().disabled, fwd().disabled]).toEqual([false, false]);
    await act(async () => {
      const p = pop();
      history.go(-2);
      await p;
    });
    await act(async () => {
      const p = pop();
      history.go(-1);
      await p;
    });
    expect(location.pathname).toBe("/home");
    expect([back().disabled, fwd().disabled]).toEqual([true, false]);
  });

  it("pops the menu 4 px below the button at its left edge", async () => {
    document.documentElement.dir = "rtl";
    render(
      <LocaleProvider locale="fa">
        <MenuButton />
      </LocaleProvider>,
    );
    const b = screen.getByRole("button", { name: "منو" });
    b.getBoundingClientRect = () => ({
      left: 12,
      bottom: 30,
      top: 2,
      right: 44,
      width: 32,
      height: 28,
      x: 12,
      y: 2,
      toJSON: () => "",
    });
    await userEvent.click(b);
    expect(shell.calls("menu_popup")).toEqual([{ x: 12, y: 34 }]);
    document.documentElement.dir = "ltr";
  });

  it("marks drag strips once and adds the grip", () => {
    document.body.innerHTML =
      '<div class="navigation-rail"><nav class="navigation"></nav></div><div class="dj__top"></div>';
    markDragAreas();
    markDragAreas();
    expect(document.querySelector(".dj__top")!.hasAttribute("data-morvink-drag-region")).toBe(true);
    expect(document.querySelectorAll(".window-chrome__grip")).toHaveLength(1);
    document.body.innerHTML = "";
  });
});

vi.setConfig({ testTimeout: 10000 });
