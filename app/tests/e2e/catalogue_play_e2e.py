#!/usr/bin/env python3
"""End to end: the album page's play controls drive the web player, with a
PulseAudio null sink as the output, reached by a real click on the album's
card on "/home". Play starts the album's first song and the sink carries
it; "Play next" makes the album's other songs the manual block after the
playing one; "Add to Queue" leaves the playing song where it is; Shuffle
plays the album shuffled. A right click on a row of a three-song selection
(a click, then a Shift+click) offers "Play 3 songs", which plays the
selection as the list "3 songs" from its first song.

  catalogue_play_e2e.py APP STANDIN"""

import json
import math
import os
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import check, record_sink, signed_in  # noqa: E402
from frontend_session import AppRun  # noqa: E402
from page_run import console_session  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
ALBUM = ["cs1", "cs2", "cs3"]  # the stand-in's album "First Light"

SEED = signed_in("en")

# The page, the header's play controls, the player's audio and the stored
# queue, as "PLAY {json}" lines whenever they change.
REPORTER = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "";
  const centre = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
    return r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null; };
  setInterval(() => {
    let stored = null;
    try { stored = JSON.parse(localStorage.getItem("morvink_playback_v1") || "null"); } catch {}
    const audio = [...document.querySelectorAll("audio")].find((a) => a.getAttribute("src"));
    const s = {
      path: location.pathname, ready: !!document.querySelector("nav.navigation"),
      rows: document.querySelectorAll(".track-row").length,
      songs: [...document.querySelectorAll(".track-row")].map((r) => ({
        id: r.dataset.trackId, at: centre(r.querySelector(".font-medium")), selected: r.classList.contains("bg-selected") })),
      menu: Object.fromEntries([...document.querySelectorAll(".context-menu [role^='menuitem']")].map((b) => [b.textContent.trim(), centre(b)])),
      links: [...document.querySelectorAll("a[href^='/album/']")].reduce((out, a) => {
        const c = centre(a), href = a.getAttribute("href");
        if (c && c[1] > 0 && c[1] < innerHeight - 120 && !(href in out)) out[href] = c;
        return out;
      }, {}),
      actions: Object.fromEntries([...document.querySelectorAll("header [data-action]")].map((b) => [b.dataset.action, centre(b)])),
      playing: audio ? !audio.paused : false, time: audio ? Math.floor(audio.currentTime) : null,
      queue: stored && stored.playlist ? stored.playlist.tracks.map((t) => t.id) : [],
      list: stored && stored.playlist ? stored.playlist.id : null,
      listName: stored && stored.playlist ? stored.playlist.name : null,
      index: stored ? stored.currentIndex : null, shuffled: stored ? !!stored.shuffled : null,
      manual: stored ? stored.manualQueueIds || [] : [],
      title: (document.querySelector(".player-bar .player-title") || {}).textContent || null,
    };
    const text = JSON.stringify(s);
    if (text !== last) {
      last = text;
      ipc.invoke("selftest_log", { line: "PLAY " + text }).catch(() => {});
    }
  }, 100);
})();
"""


class Page:
    """The states a page reporter logs as "LOG TAG {json}" lines (TAG: PLAY, REPORTER's)."""

    def __init__(self, run, tag="PLAY"):
        self.run = run
        self.prefix = f"LOG {tag} "

    def states(self):
        return [json.loads(l[len(self.prefix):]) for l in list(self.run.lines) if l.startswith(self.prefix)]

    def wait(self, predicate, what, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            st = self.states()
            if st and predicate(st[-1]):
                return st[-1]
            time.sleep(0.1)
        last = json.dumps((self.states() or [{}])[-1], ensure_ascii=False)
        raise AssertionError(f"timed out waiting for {what}; last {last}\n" + self.run.log_tail())

    def select_and_play(self, wanted):
        """Clicks the first row, Shift+clicks the last, right clicks the
        middle one of the selection and picks the menu's play item."""
        st = self.wait(lambda x: len(x["songs"]) >= 3 and all(r["at"] for r in x["songs"][:3]), "the album's rows")
        rows = st["songs"][:3]
        # a click that lands while the new page still settles is repeated
        for attempt in range(3):
            self.run.click(*rows[0]["at"])
            try:
                self.wait(lambda x: x["songs"][0]["selected"], "the first row selected", timeout=6 if attempt < 2 else 30)
                break
            except AssertionError:
                if attempt == 2:
                    raise
                rows = self.wait(lambda x: len(x["songs"]) >= 3, "the album's rows")["songs"][:3]
        self.run.xdotool("keydown", "shift")
        try:
            self.run.click(*rows[2]["at"])
        finally:
            self.run.xdotool("keyup", "shift")
        st = self.wait(lambda x: [r["selected"] for r in x["songs"][:3]] == [True] * 3, "the three rows selected")
        self.run.xdotool("mousemove", "--window", self.run.window, str(rows[1]["at"][0]), str(rows[1]["at"][1]), "click", "3")
        st = self.wait(lambda x: wanted in x["menu"], f'the menu item "{wanted}"')
        self.run.click(*st["menu"][wanted])
        return [r["id"] for r in rows]

    def press(self, action):
        st = self.wait(lambda x: x["actions"].get(action), f"the {action} control")
        self.run.click(*st["actions"][action])


def level_dbfs(env):
    samples = record_sink(env, seconds=1.5)
    peak = max((abs(x) for x in samples), default=0.0)
    return 20 * math.log10(peak) if peak > 0 else -120.0


def main():
    args = []
    for i in ALBUM:
        args += ["--song", f"{i}:40"]
    with console_session(STANDIN_EXE, standin_args=args, sink="e2e_out") as (s, standin):
        env = s.env()
        run = AppRun(s, APP, standin.url(), extra_init=SEED + REPORTER, name="play")
        try:
            page = Page(run)
            st = page.wait(lambda x: x["path"] == "/home" and x["links"].get("/album/al1"), "the album's card on /home")
            run.find_window()
            run.click(*st["links"]["/album/al1"])
            page.wait(lambda x: x["path"] == "/album/al1" and x["rows"] >= 3, "the album page")
            page.press("play")
            st = page.wait(lambda x: x["queue"] == ALBUM and x["index"] == 0 and x["playing"] and (x["time"] or 0) >= 1,
                           "the album playing from its first song", timeout=30)
            check(st["list"] == "album:al1", f"the queue is the list {st['list']}")
            level = level_dbfs(env)
            check(level > -40, f"the sink carried {level:.1f} dBFS while the album played")

            page.press("play-next")
            st = page.wait(lambda x: x["manual"] == ["cs2", "cs3"], "the album's other songs queued next")
            check(st["queue"] == ALBUM and st["index"] == 0, f"after Play next the queue is {st['queue']} at {st['index']}")
            page.press("queue")
            time.sleep(1.0)
            st = page.states()[-1]
            check(st["queue"][0] == "cs1" and st["index"] == 0 and st["playing"], f"Add to Queue moved the playing song: {st}")
            page.press("shuffle")
            st = page.wait(lambda x: x["shuffled"] and x["list"] == "album:al1" and x["playing"], "the album shuffled")
            check(sorted(st["queue"]) == ALBUM, f"the shuffled queue is {st['queue']}")

            # A three-song selection plays as its own list, from its first song.
            chosen = page.select_and_play("Play 3 songs")
            check(chosen == ALBUM, f"the selected rows are {chosen}")
            st = page.wait(lambda x: x["listName"] == "3 songs" and x["queue"] == ALBUM and x["index"] == 0
                           and x["playing"] and (x["time"] or 0) >= 1, 'the list "3 songs" playing its first song')
            check(st["list"].startswith("selection:"), f"the selection played as {st['list']}")
            check(not any(r["selected"] for r in st["songs"]), "the selection stayed after it was played")
            level = level_dbfs(env)
            check(level > -40, f"the sink carried {level:.1f} dBFS while the selection played")
        except AssertionError as e:
            print("FAILED: " + str(e))
            return 1
        finally:
            run.stop()
    print("catalogue play end to end passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
