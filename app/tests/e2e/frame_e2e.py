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
from e2e_common import check, shots_into, signed_in  # noqa: E402
from frontend_session import AppRun, install_link_recorder, read_lines  # noqa: E402
from page_run import run_checks, standin_session  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)

# Signed in before the interface starts (the notification prompt put off, as
# its dialog would take the probes' clicks); one visit of an address that
# matches no route, on the first load only.
SEED = signed_in(keep=True) + r"""
if (!sessionStorage.getItem("e2e:visited")) {
  sessionStorage.setItem("e2e:visited", "1");
  history.replaceState(null, "", "/artist/abc/def");
}
// Probes a page of the catalogue would hold: an outside link that opens a new
// window, a sign-in link whose redirect leaves the application, a text field;
// inside the interface's root once it rendered (its link handling is there).
const addProbes = setInterval(() => {
  const root = document.getElementById("root");
  if (!root || !root.firstElementChild) return;
  clearInterval(addProbes);
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;left:300px;bottom:20px;z-index:99999;display:flex;gap:16px;padding:6px;background:#333";
  box.innerHTML = '<a data-e2e="blank" href="https://example.com/e2e-blank" target="_blank">outside</a>' +
    '<a data-e2e="redirect" href="/auth?redirect=https://example.com/e2e-redirect">auth</a>' +
    '<input data-e2e="field" placeholder="field">';
  root.appendChild(box);
}, 50);
"""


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


def visit(s, run, opened):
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
    mx = run.wait(lambda x: x["maximise"] and x["maximise"][0] == "Restore" and x["width"] == s.width,
                  what="Restore when maximised", since=m)
    time.sleep(0.5)
    mx = run.state
    shot(s, "maximised-en.png")
    m = run.mark()
    run.click(mx["maximise"][1], mx["maximise"][2])
    run.wait(lambda x: x["maximise"] and x["maximise"][0] == "Maximize", what="Maximize after restoring", since=m)

    # The chrome's empty strip moves the window.
    x0, y0 = window_position(run)
    run.xdotool("mousemove", str(x0 + 700), str(y0 + 16), "mousedown", "1")
    for step in range(1, 11):
        run.xdotool("mousemove", str(x0 + 700 + 10 * step), str(y0 + 16 + 6 * step))
        time.sleep(0.03)
    run.xdotool("mouseup", "1")
    time.sleep(0.5)
    x1, y1 = window_position(run)
    # the move starts at the first motion the shell sees, a step or two in
    check(70 <= x1 - x0 <= 110 and 40 <= y1 - y0 <= 70,
          f"dragging the strip by (100, 60) moved the window by ({x1 - x0}, {y1 - y0})")

    # Ctrl+D opens the DJ page.
    m = run.mark()
    run.key("ctrl+d")
    run.wait(lambda x: x["path"] == "/dj", what="/dj after Ctrl+D", since=m)

    # In a text field Ctrl+Shift+D still opens the downloads, Ctrl+S does nothing.
    probes = lambda x: {p[0]: p[1:] for p in x["probes"]}  # noqa: E731

    def probe(name):  # where a probe is now (the page may have loaded again)
        return probes(run.wait(lambda x: name in probes(x), what=name, since=len(run.states) - 1))[name]
    st = run.wait(lambda x: "field" in probes(x) and x["path"] == "/dj", what="the probes", since=m)
    m = run.mark()
    run.click(*probes(st)["field"])
    run.wait(lambda x: x["focus"] == "INPUT", what="the text field focused", since=m)
    m = run.mark()
    run.key("ctrl+shift+d")
    run.wait(lambda x: x["path"] == "/downloads", what="/downloads after Ctrl+Shift+D", since=m)
    run.click(*probe("field"))
    time.sleep(0.3)
    m = run.mark()
    run.key("ctrl+s")
    time.sleep(1)
    changed = [x for x in run.states[m:] if x["path"] != "/downloads"]
    check(not changed, f"Ctrl+S in a text field moved the page: {changed[:1]}")

    # An https link for a new window goes to the system browser.
    run.click(*probe("blank"))
    for _ in range(50):
        if read_lines(opened):
            break
        time.sleep(0.1)
    check(read_lines(opened) == ["https://example.com/e2e-blank"], f"the browser got {read_lines(opened)}")
    check(run.state["path"] == "/downloads", f"the outside link moved the page to {run.state['path']}")

    # A sign-in redirect to another origin stays inside.
    m = run.mark()
    run.click(*probe("redirect"))
    st = run.wait(lambda x: x["path"] not in ("/downloads", "/auth") and x["ready"], what="the page after the redirect", since=m)
    time.sleep(0.5)
    check(run.state["path"] in ("/", "/home"), f"the outside redirect ended on {run.state['path']}")
    check(read_lines(opened) == ["https://example.com/e2e-blank"], f"the browser got {read_lines(opened)}")

    # At zoom 2.0 the page is 720 CSS px wide and the sidebar hides.
    for _ in range(20):
        if run.state["width"] <= 720:
            break
        m = run.mark()
        run.key("ctrl+equal")
        try:
            run.wait(lambda x: True, timeout=2, since=m)
        except AssertionError:
            pass
    st = run.state
    check(st["width"] == 720 and not st["nav"], f"at zoom 2.0: width {st['width']}, sidebar shown {st['nav']}")
    shot(s, "zoom2-en.png")
    m = run.mark()
    run.key("ctrl+0")
    run.wait(lambda x: x["width"] == 1440 and x["nav"], what="zoom reset", since=m)


def main():
    with standin_session(STANDIN_EXE) as (s, standin):
        opened = install_link_recorder(s)
        with AppRun(s, APP, standin.url(), extra_init=SEED, name="frame") as run:
            return run_checks(lambda: visit(s, run, opened), "frame end to end passed", run.log_tail)


if __name__ == "__main__":
    sys.exit(main())
