#!/usr/bin/env python3
"""End to end: the catalogue pages against the service stand-in, signed in,
driven with real input. "/home" shows a block for every render tag in
Persian and in English (screenshots), and a degraded record offers "Try
again"; an album the service lacks ends on "/home"; typing a search gives quick results and
Enter opens the results page with its top result; on the album page the save, favourite
and pin buttons change the stand-in's library; a selection of two rows
dragged onto the sidebar's "Songs" saves both; with the album playing, a row
dragged into the queue's "Next in queue" plays next; a playlist made from a song's
menu takes three songs with one already there, gives one back from the
song's own sheet, and is deleted with two
presses, ending on "/my-library".

  catalog_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sys
import time
import urllib.request

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import check, shots_into, signed_in  # noqa: E402
from frontend_session import AppRun  # noqa: E402
from page_run import run_checks, standin_session  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)

SEED = signed_in()

PERSIAN = r"""
localStorage.setItem("cookie:morvink-locale", "fa");
"""

def fixed_links(links):
    """An init script that adds links [(href, text, left px)] fixed at the
    bottom of the interface's root, for pages no card leads to."""
    return """{
const linkProbe = setInterval(() => {
  const root = document.getElementById("root");
  if (!root || !root.firstElementChild) return;
  clearInterval(linkProbe);
  for (const [href, text, left] of %s) {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = text;
    a.style.cssText = `position:fixed;left:${left}px;bottom:12px;z-index:99999;background:#333;padding:4px`;
    root.appendChild(a);
  }
}, 50);
}
""" % json.dumps(links)


# A link to an album the service does not have.
ENGLISH = r"""
localStorage.setItem("cookie:morvink-locale", "en");
""" + fixed_links([["/album/missing", "missing album", 320]])


def reporter(prefix, state):
    """An init script that logs `prefix` and the JSON of the page state that
    the function body `state` returns whenever it changes (every 100 ms); the
    body may use centre(element), the middle of an element on the screen."""
    return r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "";
  const centre = (el) => { const r = el.getBoundingClientRect();
    return r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null; };
  const state = () => {%s};
  setInterval(() => {
    const text = JSON.stringify(state());
    if (text !== last) {
      last = text;
      ipc.invoke("selftest_log", { line: %s + text }).catch(() => {});
    }
  }, 100);
})();
""" % (state, json.dumps(prefix + " "))


# What the catalogue pages show, as "CAT {json}" log lines whenever it changes.
REPORTER = reporter("CAT", r"""
    const rects = {};
    for (const a of document.querySelectorAll("a[href]")) {
      const href = a.getAttribute("href");
      if (!(href in rects) && centre(a)) rects[href] = centre(a);
    }
    for (const row of document.querySelectorAll("[data-track-id]")) {
      const cell = row.children[2];
      rects["row:" + row.dataset.trackId] = cell ? centre(cell) : centre(row);
    }
    for (const b of document.querySelectorAll("[data-action]")) rects["action:" + b.dataset.action] = centre(b);
    for (const m of document.querySelectorAll("[role=menuitem]")) rects["menu:" + m.textContent] = centre(m);
    for (const b of document.querySelectorAll("button")) if (b.textContent && b.textContent.length < 40) rects["button:" + b.textContent] = centre(b);
    for (const b of document.querySelectorAll(".player-bar button[aria-label]")) rects["bar:" + b.getAttribute("aria-label")] = centre(b);
    for (const row of document.querySelectorAll(".track-row[data-track-id]")) {
      const r = row.getBoundingClientRect();
      if (r.width) rects["rowstart:" + row.dataset.trackId] = [Math.round(r.left + 24), Math.round(r.top + r.height / 2)];
    }
    const hint = document.querySelector(".queue-drop-hint");
    if (hint) rects["queue:hint"] = centre(hint);
    return {
      queued: [...document.querySelectorAll("[data-queue-section=queued] .queue-row > button")].map((b) => b.getAttribute("aria-label")),
      path: location.pathname,
      alert: (document.querySelector("[role=alert]") || {}).textContent || null,
      blocks: [...document.querySelectorAll("[data-section-block]")].map((e) => e.dataset.sectionBlock),
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((e) => e.textContent),
      pressed: Object.fromEntries([...document.querySelectorAll("[data-action]")].map((b) => [b.dataset.action, b.getAttribute("aria-pressed")])),
      del: (document.querySelector("[data-action=delete-playlist]") || {}).textContent || null,
      selected: document.querySelectorAll(".track-row.bg-selected").length,
      quick: [...document.querySelectorAll(".quick-results a")].map((a) => a.textContent),
      top: (document.querySelector("[data-top-result]") || { dataset: {} }).dataset.topResult || null,
      rects,
    };
""")


def drag(session, run, start, end, name):
    """A real pointer drag from `start` to `end` in 20 steps, with a screenshot
    `name` just before the button is let go."""
    (x0, y0), (x1, y1) = start, end
    run.xdotool("mousemove", "--window", run.window, str(x0), str(y0), "mousedown", "1")
    for step in range(1, 21):
        run.xdotool("mousemove", "--window", run.window, str(x0 + (x1 - x0) * step // 20),
                    str(y0 + (y1 - y0) * step // 20))
        time.sleep(0.03)
    time.sleep(0.3)
    shot(session, name)
    run.xdotool("mouseup", "1")


class Catalog:
    def __init__(self, run):
        self.run = run

    def states(self):
        return [json.loads(l[len("LOG CAT "):]) for l in self.run.lines if l.startswith("LOG CAT ")]

    def mark(self):
        return len(self.states())

    def wait(self, predicate, what, since=0, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for s in self.states()[since:]:
                if predicate(s):
                    return s
            time.sleep(0.1)
        last = (self.states() or [{}])[-1]
        raise AssertionError(f"timed out waiting for {what}; last {json.dumps(last)[:1500]}\n" + self.run.log_tail())

    def at(self, key, what=None):
        return self.wait(lambda s: s["rects"].get(key), what or key, since=max(0, self.mark() - 1))["rects"][key]

    def click(self, key, **kw):
        x, y = self.at(key)
        if kw.get("shift"):
            self.run.xdotool("mousemove", "--window", self.run.window, str(x), str(y), "keydown", "shift", "click", "1",
                             "keyup", "shift")
        elif kw.get("right"):
            self.run.xdotool("mousemove", "--window", self.run.window, str(x), str(y), "click", "3")
        else:
            self.run.click(x, y)

    def go(self, key, path, ready=lambda x: True, what=None):
        """Clicks the link `key` and waits for `path` (and `ready`) in a state reported after the click. A click
        that lands while the page still moves is repeated from the link's new place, never once the path changed."""
        for _ in range(3):
            m = self.mark()
            self.click(key)
            try:
                return self.wait(lambda x: x["path"] == path and ready(x), what or path, since=m, timeout=8)
            except AssertionError:
                if any(x["path"] == path for x in self.states()[m:]):
                    return self.wait(lambda x: x["path"] == path and ready(x), what or path, since=m)
        return self.wait(lambda x: x["path"] == path and ready(x), what or path, since=m)

    def toast(self, text, since):
        return self.wait(lambda s: any(text in t for t in s["toasts"]), f'the toast "{text}"', since=since)

    def add_three(self, rows, playlist, toast):
        """Selects rows[0] to rows[2] (a click and a Shift-click), adds them to
        `playlist` from the multi-song menu of rows[1], and waits for `toast`."""
        self.click(rows[0])
        self.click(rows[2], shift=True)
        m = self.mark()
        self.click(rows[1], right=True)
        self.click("menu:Add 3 songs to Playlist")
        self.click("menu:" + playlist)
        self.toast(toast, m)


def library(standin):
    with urllib.request.urlopen(standin.url("/__standin/catalog"), timeout=10) as r:
        return json.loads(r.read())


def wait_library(standin, predicate, what, timeout=15):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        lib = library(standin)
        if predicate(lib):
            return lib
        time.sleep(0.2)
    raise AssertionError(f"the stand-in never showed {what}: {lib}")


TAGS = ["banner-carousel", "POSTER_WIDE_V1", "CANVAS_34_V1", "HORIZONTAL_SHELF_V1", "TRACK_GRID_V1", "CIRCLE_V1", "shelf"]


def home(s, standin, extra, name):
    run = AppRun(s, APP, standin.url(), extra_init=SEED + extra + REPORTER, name=name)
    cat = Catalog(run)
    st = cat.wait(lambda x: x["path"] == "/home" and len(x["blocks"]) >= len(TAGS), f"/home with its sections ({name})")
    check(st["blocks"] == TAGS, f"the blocks of /home are {st['blocks']}")
    run.find_window()
    time.sleep(1)
    shot(s, f"catalog-home-{name}.png")
    return run, cat


def with_standin(visits, done, standin_args=()):
    """Runs `visits`(session, stand-in, runs) in a desktop session beside a
    fresh stand-in (started with `standin_args`); every AppRun it appends to
    `runs` is stopped at the end. On a failure the library requests that
    reached the stand-in are printed for the reader."""
    def requests():
        return "\n".join(f"request: {r['method']} {r['target'][:120]}" for r in standin.requests()
                         if "/api/morvink" in r.get("target", "") or "/api/user" in r.get("target", ""))

    with standin_session(STANDIN_EXE, standin_args) as (s, standin):
        runs = []
        try:
            return run_checks(lambda: visits(s, standin, runs), done, requests)
        finally:
            for run in runs:
                run.stop()


def visits(s, standin, runs):
    # A degraded record without sections: the page's text and "Try again",
    # which shows the sections once the service recovers.
    standin.fault("/api/v3/sections/home", 200, '{"degraded":true,"retryAfterMs":600000,"sections":[]}')
    run = AppRun(s, APP, standin.url(), extra_init=SEED + ENGLISH + REPORTER, name="degraded")
    runs.append(run)
    cat = Catalog(run)
    st = cat.wait(lambda x: x["path"] == "/home" and x["rects"].get("button:Try again"), "the degraded /home")
    check(st["alert"] == "This page is temporarily unavailable. Please try again.", f"the degraded page says {st['alert']}")
    run.find_window()
    shot(s, "catalog-degraded-en.png")
    standin.unfault("/api/v3/sections/home")
    cat.click("button:Try again")
    cat.wait(lambda x: x["blocks"] == TAGS, "the sections after Try again")

    # An album the service does not have ends on "/home".
    # The visit can be too short for the catalogue reporter's tick; the page
    # state is reported on every change.
    m = run.mark()
    cat.click("/album/missing")
    run.wait(lambda x: x["path"] == "/album/missing", what="the missing album's page", since=m)
    run.wait(lambda x: x["path"] == "/home", what="/home after a missing album", since=run.mark() - 1)
    run.stop()

    run, _ = home(s, standin, PERSIAN, "fa")
    runs.append(run)
    check(run.state.get("dir") == "rtl", f"Persian reads {run.state.get('dir')}")
    run.stop()
    run, cat = home(s, standin, ENGLISH, "en")
    runs.append(run)

    # Search: typing settles into quick results; Enter opens the results with the top result.
    cat.go("/search", "/search")
    m = cat.mark()
    run.enter("first", name="q", what="the search text")
    cat.wait(lambda x: any("First Light" in q for q in x["quick"]), "the quick results", since=m)
    run.key("Return")
    st = cat.wait(lambda x: x["path"] == "/search/first" and x["top"], "the results page", since=m)
    check(st["top"] == "Album", f"the top result is {st['top']}")
    shot(s, "catalog-search-en.png")
    cat.go("/home", "/home", lambda x: x["rects"].get("/album/al1"), "/home again")

    # The album page: save, favourite and pin reach the stand-in.
    cat.go("/album/al1", "/album/al1", lambda x: x["rects"].get("row:cs3"), "the album's rows")
    shot(s, "catalog-album-en.png")
    cat.click("action:save")
    wait_library(standin, lambda l: any(r["albumId"] == "spotify:album:al1" for r in l["album"]), "the album saved")
    cat.wait(lambda x: x["pressed"].get("save") == "true", "the save button pressed")
    cat.click("action:favorite")
    wait_library(standin, lambda l: any(r.get("favoritedAt") for r in l["album"]), "the album favoured")
    cat.wait(lambda x: x["rects"].get("action:pin"), "the pin button")
    cat.click("action:pin")
    wait_library(standin, lambda l: any(r.get("pinnedAt") for r in l["album"]), "the album pinned")

    # Two rows selected and dragged onto the sidebar's "Songs".
    cat.click("row:cs1")
    m = cat.mark()
    cat.click("row:cs2", shift=True)
    cat.wait(lambda x: x["selected"] == 2, "two rows selected", since=m)
    x0, y0 = cat.at("row:cs1")
    x1, y1 = cat.at("/my-library/songs")
    m = cat.mark()
    drag(s, run, (x0, y0), (x1, y1), "catalog-drag-en.png")
    cat.toast("2 songs added to your library", m)
    wait_library(standin, lambda l: {r["trackId"] for r in l["track"]} >= {"cs1", "cs2"}, "both songs saved")

    # With the album playing, a row dragged into the queue's empty "Next in
    # queue" plays next.
    run.key("Escape")
    cat.click("action:play")
    cat.click("bar:Show queue")
    x1, y1 = cat.at("queue:hint", "the queue's drop hint")
    x0, y0 = cat.at("rowstart:cs3")  # the row's middle lies under the panel
    m = cat.mark()
    drag(s, run, (x0, y0), (x1, y1), "catalog-queue-drag-en.png")
    cat.wait(lambda x: x["queued"] == ["Play Copper Sky"], "the dragged song next in the queue", since=m)
    cat.click("bar:Hide queue")

    # A playlist from a song's menu, then three songs with one already there.
    run.key("Escape")
    m = cat.mark()
    cat.click("row:cs3", right=True)
    cat.click("menu:Add to Playlist")
    cat.click("menu:New Playlist")
    cat.toast("Added to “Copper Sky”", m)
    wait_library(standin, lambda l: l["ownPlaylists"] and l["ownPlaylists"][0]["tracks"] == ["cs3"], "the new playlist")
    run.key("Escape")
    cat.add_three(["row:cs1", "row:cs2", "row:cs3"], "Copper Sky", "2 songs added to “Copper Sky” · 1 already there")
    shot(s, "catalog-playlist-toast-en.png")

    # One song's sheet marks where it is; a tap there takes it out, and
    # saved nowhere else it has left the library.
    run.key("Escape")
    m = cat.mark()
    cat.click("row:cs3", right=True)
    cat.click("menu:Add to Playlist")
    cat.click("menu:✓ Copper Sky")
    cat.toast("Removed from your library", m)
    wait_library(standin, lambda l: l["ownPlaylists"][0]["tracks"] == ["cs1", "cs2"], "the song out of the playlist")

    # The playlist deleted with two presses.
    run.key("Escape")
    cat.go("/my-library", "/my-library")
    lib = library(standin)
    pid = lib["ownPlaylists"][0]["id"]
    cat.go(f"/playlistMorvink/{pid}", f"/playlistMorvink/{pid}", lambda x: x["del"], "the owned playlist page")
    cat.click("action:delete-playlist")
    cat.wait(lambda x: x["del"] == "Tap again to delete", "the armed delete")
    m = cat.mark()
    cat.click("action:delete-playlist")
    cat.toast("Playlist deleted", m)
    cat.wait(lambda x: x["path"] == "/my-library", "/my-library after the delete", since=m)
    wait_library(standin, lambda l: not l["ownPlaylists"], "the playlist gone")


if __name__ == "__main__":
    sys.exit(with_standin(visits, "catalog e2e: ok"))
