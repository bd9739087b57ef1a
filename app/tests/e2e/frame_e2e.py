#!/usr/bin/env python3
"""End to end: the signed-in frame against the service stand-in, driven with
real input. The native menu switches the language (the page reloads in
English, left to right) and pops up 4 px below the menu button; the window
buttons maximise and restore; Ctrl+D opens the DJ page; an address that
matches no route ends on "/home" without a history entry.

  frame_e2e.py APP STANDIN SCREENSHOT_DIR"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager, tool_missing  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None

# Signed in before the interface starts; one visit of an address that
# matches no route, on the first load only.
SEED = r"""
if (!localStorage.getItem("cookie:token")) localStorage.setItem("cookie:token", "standin-token");
if (!sessionStorage.getItem("e2e:visited")) {
  sessionStorage.setItem("e2e:visited", "1");
  history.replaceState(null, "", "/artist/abc/def");
}
"""


def shot(session, name):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        session.screenshot(os.path.join(SHOTS, name))


def check(cond, text):
    if not cond:
        raise AssertionError(text)


def popup_geometry(run, before):
    """The position of a window of the application that was not there before."""
    for _ in range(50):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.app_pid())],
                             env=run.session.env(), capture_output=True, text=True).stdout.split()
        new = [w for w in out if w not in before]
        if new:
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", new[-1]], env=run.session.env(),
                               capture_output=True, text=True).stdout
            return dict(l.split("=") for l in g.split())
        time.sleep(0.1)
    raise AssertionError("the menu did not pop up")


def window_position(run):
    g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", run.window], env=run.session.env(),
                       capture_output=True, text=True).stdout
    d = dict(l.split("=") for l in g.split())
    return int(d["X"]), int(d["Y"])


def visible_windows(run):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.app_pid())],
                          env=run.session.env(), capture_output=True, text=True).stdout.split()


def main():
    missing = tool_missing()
    if missing:
        print(f"{missing} is not installed: run scripts/setup")
        return 1
    with DesktopSession() as s:
        wm = WindowManager(s)
        standin = Standin(STANDIN_EXE).start()
        run = AppRun(s, APP, standin.url(), extra_init=SEED, name="frame")
        try:
            st = run.wait(lambda x: x["ready"] and x["path"] == "/home" and x["menu"], what="the frame on /home")
            check(st["history"] == 1, f"the unknown address left a history entry: {st}")
            check(st["lang"] == "fa" and st["dir"] == "rtl", f"the frame starts in {st['lang']}/{st['dir']}")
            check(st["chrome"] == 32, f"the chrome line is {st['chrome']} px")
            run.find_window()

            # The menu: Product > Language > English, by keyboard.
            before = visible_windows(run)
            m = run.mark()
            run.click(*st["menu"])
            popup_geometry(run, before)
            time.sleep(0.3)
            shot(s, "menu-fa.png")
            run.key("Down", "Left", "Down", "Down", "Down", "Left", "Return")
            en = run.wait(lambda x: x["lang"] == "en" and x["ready"] and x["menu"], what="the English frame", since=m)
            check(en["dir"] == "ltr", f"English reads {en['dir']}")
            time.sleep(0.5)
            before = visible_windows(run)
            run.click(*en["menu"])
            g = popup_geometry(run, before)
            x, y = window_position(run)
            menu_bottom = round(en["menuBottom"])
            check(abs(int(g["Y"]) - (y + menu_bottom + 4)) <= 1, f"the popup is at y {g['Y']}, the button ends at {y + menu_bottom}")
            time.sleep(0.3)
            shot(s, "menu-en.png")
            run.key("Escape")
            time.sleep(0.3)

            # Maximise and restore with the window buttons.
            label = run.state["maximise"]
            check(label[0] == "Maximize", f"the middle window button reads {label[0]}")
            m = run.mark()
            run.click(label[1], label[2])
            mx = run.wait(lambda x: x["maximise"] and x["maximise"][0] == "Restore", what="Restore when maximised", since=m)
            shot(s, "maximised-en.png")
            m = run.mark()
            run.click(mx["maximise"][1], mx["maximise"][2])
            run.wait(lambda x: x["maximise"] and x["maximise"][0] == "Maximize", what="Maximize after restoring", since=m)

            # Ctrl+D opens the DJ page.
            m = run.mark()
            run.key("ctrl+d")
            run.wait(lambda x: x["path"] == "/dj", what="/dj after Ctrl+D", since=m)
        except AssertionError as e:
            print("FAILED: " + str(e) + "\n" + run.log_tail())
            return 1
        finally:
            run.stop()
            standin.stop()
            wm.stop()
    print("frame end to end passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
