#!/usr/bin/env python3
"""End to end: the DJ console's header under a window manager, driven with
real pointer and key input. The window's drawn line lets presses through to
the header except on the system buttons: "Settings" opens its dialog, the
Master knob turns when dragged and the window stays where it is; only a drag
from the header's free part moves the window, and it stops moving at the
release. Tab walks from the Master knob to "Settings". In both languages the
line is 36 px high, and the effect pads' names and the header's readouts
are never shown cut through, at the default and the smallest page size (the
smallest window at zoom 1.2).

  dj_header_e2e.py APP STANDIN SCREENSHOT_DIR"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import check, logged, signed_in, until_logged  # noqa: E402
from frontend_session import AppRun  # noqa: E402
from page_run import run_checks, standin_session  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None

# Signed in, on "/dj"; every 20 ms the header's state goes out as one
# "LOG DJ {json}" line whenever it changed. Points are page pixels.
PAGE = signed_in(keep=True) + r"""
if (location.pathname !== "/dj") location.replace("/dj");
(() => {
  const mid = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
    return r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null; };
  const height = (sel) => { const el = document.querySelector(sel); return el ? el.getBoundingClientRect().height : null; };
  // The middle of the widest stretch of the header's line where a press lands on the header itself.
  const free = (top) => {
    const r = top.getBoundingClientRect();
    const y = r.top + r.height / 2;
    let best = null, start = null;
    for (let x = Math.ceil(r.left); x <= r.right; x += 4) {
      const own = x < r.right && document.elementFromPoint(x, y) === top;
      if (own && start === null) start = x;
      if (!own && start !== null) {
        if (!best || x - start > best[1] - best[0]) best = [start, x];
        start = null;
      }
    }
    return best && best[1] - best[0] >= 48 ? [Math.round((best[0] + best[1]) / 2), Math.round(y)] : null;
  };
  const describe = (el) => !el || el === document.body ? null
    : el.tagName.toLowerCase() + "." + [...el.classList].join(".") + " " + (el.getAttribute("aria-label") || el.textContent.trim().slice(0, 20));
  let last = "";
  const tick = () => {
    const top = document.querySelector(".dj__top");
    if (!top) return;
    const settings = top.querySelector(":scope > .dj-button");
    const knob = top.querySelector(".dj__knobs [role=slider]");
    const tabs = [...document.querySelectorAll(".dj-panel__tabs")].map((t) => mid(t.children[3]));
    const pads = [...document.querySelectorAll(".dj-pads--fx .dj-pad")];
    const s = {
      lang: document.documentElement.lang, size: [innerWidth, innerHeight],
      strip: height(".window-chrome"), line: height(".dj__top"),
      settings: mid(settings), knob: mid(knob), value: knob ? Number(knob.getAttribute("aria-valuenow")) : null,
      free: free(top), dialog: !!document.querySelector(".dj-settings"),
      focus: describe(document.activeElement), focusSettings: !!settings && document.activeElement === settings,
      focusKnob: !!knob && document.activeElement === knob,
      fxTabs: tabs, pads: pads.length,
      // whether the last effect pad of each deck is in sight: under the pointer at its middle
      padsShown: pads.length > 0 && [17, pads.length - 1].every((i) => { const at = mid(pads[i]);
        return at && at[1] < innerHeight && document.elementFromPoint(at[0], at[1]) === pads[i]; }),
      cut: pads.filter((p) => p.scrollWidth > p.clientWidth + 1 || p.scrollHeight > p.clientHeight + 1).map((p) => p.textContent),
      // the header's readouts shown only in part: in their clipping box, not wholly inside it
      readoutsCut: [...top.querySelectorAll(".system-stats > span, .dj-advisor__field")].filter((el) => {
        const r = el.getBoundingClientRect(), b = el.closest(".system-stats-slot, .dj-advisor").getBoundingClientRect();
        const meets = r.right > b.left && r.left < b.right && r.bottom > b.top && r.top < b.bottom;
        const inside = r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
        return meets && !inside;
      }).map((el) => el.textContent),
    };
    const text = JSON.stringify(s);
    if (text === last) return;
    last = text;
    window.__MORVINK_IPC__.invoke("selftest_log", { line: "DJ " + text }).catch(() => {});
  };
  document.addEventListener("DOMContentLoaded", () => setInterval(tick, 20));
})();
"""


class Header:
    """The application on "/dj" in one language, its window placed at (80, 50) and 1440 x 900."""

    def __init__(self, session, standin, lang):
        self.s = session
        self.lang = lang
        init = f'localStorage.setItem("cookie:morvink-locale", "{lang}");\n' + PAGE
        self.run = AppRun(session, APP, standin.url(), extra_init=init, name="dj-header-" + lang)

    def state(self, accept, what, timeout=30):
        return until_logged(self.run, "DJ", accept, f"{what} ({self.lang})", timeout)

    def since(self):
        return len(logged(self.run, "DJ"))

    def after(self, mark, accept, what, timeout=30):
        """The first DJ record from `mark` on that `accept` takes."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.run.proc.poll() is None:
            seen = logged(self.run, "DJ")[mark:]
            got = next((r for r in seen if accept(r)), None)
            if got:
                return got
            time.sleep(0.05)
        seen = logged(self.run, "DJ")
        raise AssertionError(f"timed out waiting for {what} ({self.lang}); last record {seen[-1] if seen else None}\n"
                             + self.run.log_tail())

    def xdotool(self, *args):
        self.run.xdotool(*args)

    def position(self):
        g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.run.window], env=self.s.env(),
                           capture_output=True, text=True, check=True).stdout
        d = dict(line.split("=", 1) for line in g.split())
        return int(d["X"]), int(d["Y"]), int(d["WIDTH"]), int(d["HEIGHT"])

    def until_geometry(self, accept, what, nudge=None, timeout=10):
        """The window's geometry once `accept` takes it; `nudge`() runs between looks (a move follows motion)."""
        end = time.monotonic() + timeout
        while True:
            g = self.position()
            if accept(g):
                return g
            if time.monotonic() > end:
                raise AssertionError(f"timed out waiting for {what} ({self.lang}): the window is at {g}")
            if nudge:
                nudge()
            time.sleep(0.05)

    def place(self, x, y, w, h):
        win = self.run.window or self.run.find_window()
        self.xdotool("windowsize", win, str(w), str(h))
        self.xdotool("windowmove", win, str(x), str(y))
        return self.until_geometry(lambda g: g == (x, y, w, h), f"the window at {(x, y, w, h)}")

    def settled(self, what):
        """Once the page has handled every input sent so far (see AppRun.settled)."""
        try:
            self.run.settled(time.monotonic() + 10, what)
        except AssertionError as e:
            # a window manager moving the window holds the keyboard as well
            raise AssertionError(f"the page got no key after {what} ({self.lang}); the window is at "
                                 f"{self.position()[:2]}\n{e}") from None

    def press_at(self, point):
        x, y, _, _ = self.position()
        return x + point[0], y + point[1]

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["import", "-display", self.s.display, "-window", self.run.window,
                            os.path.join(SHOTS, name)], check=True, timeout=30)


def drive_pointer(h):
    """Settings, the Master knob and the strip with real pointer input; Tab to Settings."""
    st = h.state(lambda r: r["settings"] and r["knob"], "the header")
    check(st["strip"] == 36 and st["line"] == 36, f"the window's line is {st['strip']} px, the header {st['line']} px")
    h.place(80, 50, 1440, 900)
    st = h.state(lambda r: r["size"] == [1440, 900] and r["settings"], "the header at 1440 x 900")

    # A click on "Settings" opens the dialog and leaves the window alone, also
    # when the pointer moves on afterwards.
    m = h.since()
    x, y = h.press_at(st["settings"])
    h.xdotool("mousemove", str(x), str(y), "click", "1")
    h.after(m, lambda r: r["dialog"], "the settings dialog after a click on Settings")
    h.xdotool("mousemove", str(x + 50), str(y + 50))
    m = h.since()
    h.xdotool("key", "Escape")
    st = h.after(m, lambda r: not r["dialog"], "the settings dialog closed by Escape")
    h.settled("the pointer past Settings")
    check(h.position()[:2] == (80, 50), f"a click on Settings moved the window to {h.position()[:2]}")

    # Dragging the Master knob up turns it; the window stays.
    before = st["value"]
    m = h.since()
    x, y = h.press_at(st["knob"])
    h.xdotool("mousemove", str(x), str(y), "mousedown", "1")
    for step in range(1, 7):
        h.xdotool("mousemove", str(x), str(y - 8 * step))
    h.after(m, lambda r: r["value"] is not None and r["value"] > before + 0.05, "the Master knob turned by a drag")
    h.xdotool("mouseup", "1")
    h.xdotool("mousemove", str(x + 40), str(y + 40))
    h.settled("the pointer past the knob")
    turned = logged(h.run, "DJ")[-1]
    check(h.position()[:2] == (80, 50), f"dragging the Master knob moved the window to {h.position()[:2]}")

    # The keyboard: the knob has the focus after its drag; arrows turn it and Tab reaches Settings.
    m = h.since()
    h.xdotool("key", "Down")
    h.after(m, lambda r: r["focusKnob"] and r["value"] < turned["value"], "the Master knob turned down by a key")
    for _ in range(12):
        m = h.since()
        h.xdotool("key", "Tab")
        st = h.after(m, lambda r: True, "the focus to move on Tab", timeout=5)
        if st["focusSettings"]:
            break
    check(st["focusSettings"], f"Tab from the Master knob did not reach Settings (the focus is on {st['focus']})")
    m = h.since()
    h.xdotool("key", "Return")
    h.after(m, lambda r: r["dialog"], "the settings dialog opened by Return")
    m = h.since()
    h.xdotool("key", "Escape")
    st = h.after(m, lambda r: not r["dialog"], "the settings dialog closed")
    st = h.state(lambda r: r["free"], "a free stretch of the header, where a press lands on the header itself")

    # A click on the header's free part leaves the window where it is: the
    # move the page asks for arrives after the release. The click and the
    # drag below are 30 px apart, too far for a double click (which maximises).
    x, y = h.press_at(st["free"])
    h.xdotool("mousemove", str(x - 15), str(y), "click", "1")
    for step in range(1, 6):
        h.xdotool("mousemove", str(x - 15 + 10 * step), str(y + 10 * step))
    h.settled("the pointer after a click on the free part")
    check(h.position()[:2] == (80, 50), f"a click on the header's free part moved the window to {h.position()[:2]}")

    # A drag from the header's free part moves the window by as much, and only while the button is held.
    x += 15
    h.xdotool("mousemove", str(x), str(y), "mousedown", "1")
    for step in range(1, 11):
        h.xdotool("mousemove", str(x + 10 * step), str(y + 6 * step))
    # The window manager moves the window with the motion it sees after the
    # page asked for the move: the pointer wiggles at the end point until then.
    wiggle = iter(range(10 ** 6))
    h.until_geometry(lambda g: abs(g[0] - 180) <= 2 and abs(g[1] - 110) <= 2,
                     "the window dragged by (100, 60)",
                     nudge=lambda: h.xdotool("mousemove", str(x + 100 + next(wiggle) % 2), str(y + 60)))
    h.xdotool("mousemove", str(x + 100), str(y + 60), "mouseup", "1")
    moved = h.position()
    h.xdotool("mousemove", str(x + 160), str(y + 120))
    h.settled("the pointer after the release")
    check(h.position()[:2] == moved[:2], f"the window went on moving after the release: {moved[:2]} -> {h.position()[:2]}")


def fx_pads(h):
    """Both decks on their effect pads (real clicks on the tabs); the names fit at 1440 x 900 and at the
    smallest window zoomed to 1.2 (853 x 533 page pixels)."""
    h.place(80, 50, 1440, 900)
    st = h.state(lambda r: r["size"] == [1440, 900] and len(r["fxTabs"]) == 2 and all(r["fxTabs"]), "the deck tabs")
    for tab in st["fxTabs"]:
        m = h.since()
        x, y = h.press_at(tab)
        h.xdotool("mousemove", str(x), str(y), "click", "1")
        h.after(m, lambda r: r["pads"] > 0, "the effect pads")
    st = h.state(lambda r: r["pads"] == 36, "the effect pads of both decks")
    h.shot(f"dj-header-1440x900-{h.lang}.png")
    check(not st["cut"], f"effect names cut at 1440 x 900: {st['cut']}")
    check(not st["readoutsCut"], f"header readouts cut at 1440 x 900: {st['readoutsCut']}")
    h.place(80, 50, 1024, 640)
    h.state(lambda r: r["size"] == [1024, 640], "the page at 1024 x 640")
    for width in (931, 853):
        m = h.since()
        h.xdotool("key", "ctrl+equal")
        h.after(m, lambda r: abs(r["size"][0] - width) <= 2, f"the page zoomed to {width} px")
    st = h.state(lambda r: abs(r["size"][0] - 853) <= 2 and r["pads"] == 36 and r["settings"], "the page at 853 x 533")
    # The deck section scrolls: the wheel over deck A brings the pads into sight for the picture.
    wx, wy, _, _ = h.position()
    tab = st["fxTabs"][0]
    h.xdotool("mousemove", str(wx + round(tab[0] * 1.2)), str(wy + round(min(tab[1], 400) * 1.2)))
    end = time.monotonic() + 10
    while not logged(h.run, "DJ")[-1]["padsShown"]:
        check(time.monotonic() < end, f"the wheel did not bring the effect pads into sight ({h.lang})")
        m = h.since()
        h.xdotool("click", "5")
        h.after(m, lambda r: True, "the section scrolled", timeout=2)
    h.shot(f"dj-header-853x533-{h.lang}.png")
    check(not st["cut"], f"effect names cut at {st['size']}: {st['cut']}")
    st = logged(h.run, "DJ")[-1]
    check(not st["readoutsCut"], f"header readouts cut at {st['size']}: {st['readoutsCut']}")


def visit(h):
    h.run.find_window()
    if h.lang == "fa":
        drive_pointer(h)
    else:
        st = h.state(lambda r: r["lang"] == "en" and r["settings"], "the header")
        check(st["strip"] == 36 and st["line"] == 36,
              f"the window's line is {st['strip']} px, the header {st['line']} px")
    fx_pads(h)


def main():
    with standin_session(STANDIN_EXE, size=(1700, 1100)) as (s, standin):
        for lang in ("fa", "en"):
            h = Header(s, standin, lang)
            with h.run:
                if run_checks(lambda: visit(h), None, h.run.log_tail):
                    return 1
    print("DJ header end to end passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
