#!/usr/bin/env python3
"""End to end: more of the web player in the real application, signed in
at the service stand-in with a PulseAudio null sink as the output. Space
typed into the search field does not toggle playback; Sing on a song with a
vocal pair plays both parts, the vocal at 0.3 of the accompaniment's level,
also with the vocal's answers held back for 2 s (as a busy machine may);
a pause pressed while the stand-in holds the next song's availability
answer for 3 s stays paused and silent once it arrives; the frame's DJ
button stores the playing song under "morvink:dj-seed"; the full-screen
player's close button keeps clear of the window's own buttons and closes
only the player, in both languages. The sound checks
are skipped while the audio element cannot play from the local API's
scheme (as in player_e2e.py).

  player_controls_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(__file__)
sys.path.insert(0, HERE)
from player_e2e import check, dbfs, player_states, run_with_sound, seed, shot, start_playing, track, wait_player  # noqa: E402
from e2e_common import level_at, logged, record_sink, until_logged  # noqa: E402
from frontend_session import AppRun  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
ACCOMPANIMENT_HZ, VOCAL_HZ = 440, 1000
SONGS = [("s1", 40, 330), ("s2", 40, 550), ("s3", 40, 660),
         ("s1-accompaniment", 40, ACCOMPANIMENT_HZ), ("s1-vocal", 40, VOCAL_HZ)]
STORED = {"version": 1, "playlist": {"id": "e2e", "name": "E2E", "tracks": [track(i) for i in ("s1", "s2", "s3")]},
          "originalPlaylist": {"id": "e2e", "name": "E2E", "tracks": [track(i) for i in ("s1", "s2", "s3")]},
          "currentIndex": 0, "shuffled": False, "repeatMode": "off", "manualQueueIds": [], "guestPlayCount": 0}


# The DJ button stores its seed and leaves for "/dj" at once: the seed is
# logged as it is written.
SEED_WATCH = r"""
(() => {
  const set = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (key === "morvink:dj-seed")
      window.__MORVINK_IPC__.invoke("selftest_log", { line: "DJSEED " + value }).catch(() => {});
    return set.call(this, key, value);
  };
})();
"""


# The full-screen player's boxes ([left, top, right, bottom]) against the
# drawn window line's and its buttons'.
FULL_REPORTER = r"""
setInterval(() => {
  const box = (el) => { if (!el) return null; const b = el.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom].map(Math.round); };
  const full = document.querySelector(".fullscreen-player");
  const s = { open: box(document.querySelector(".player-bar .fullscreen-open")), full: !!full,
    close: box(full && full.querySelector(".fullscreen-close")), play: box(full && full.querySelector(".player-play")),
    line: box(document.querySelector(".window-chrome")), page: [innerWidth, innerHeight],
    chrome: [...document.querySelectorAll(".window-chrome button, .window-chrome__lead button")].map(box) };
  const text = JSON.stringify(s);
  if (text !== window.__e2eFull) { window.__e2eFull = text; window.__MORVINK_IPC__.invoke("selftest_log", { line: "FULL " + text }).catch(() => {}); }
}, 100);
"""


def wait_full(run, predicate, what, timeout=15):
    return until_logged(run, "FULL", predicate, what, timeout)


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def fullscreen_close(s, standin, locale):
    """The full-screen player opened by a real click on the bar, at the default and at the smallest window: its
    close button lies under the drawn window line, clear of the window's buttons, the menu and the arrows, and a
    real click on it leaves full screen with the application still running."""
    run = AppRun(s, APP, standin.url(), extra_init=seed(stored=STORED, locale=locale) + FULL_REPORTER,
                 name="fullscreen-" + locale)
    try:
        wait_player(run, lambda x: x["bar"] and x["title"] == "Song s1", "the bar with the first song")
        run.find_window()
        for w, h in ((1440, 900), (1024, 640)):
            run.xdotool("windowsize", run.window, str(w), str(h))
            st = wait_full(run, lambda x: x["page"] == [w, h] and x["open"], f"the bar at {w}x{h}")
            run.click((st["open"][0] + st["open"][2]) // 2, (st["open"][1] + st["open"][3]) // 2)
            st = wait_full(run, lambda x: x["full"] and x["close"] and x["play"], "the full-screen player")
            time.sleep(0.8)
            shot(s, f"player-fullscreen-{w}-{locale}.png")
            # (the player asks for full screen: the page may have grown to the screen's size)
            st = logged(run, "FULL")[-1]
            where = f"{locale} {w}x{h}, page {st['page']}:"
            close, line, (pw, ph) = st["close"], st["line"], st["page"]
            check(close[0] >= 0 and close[2] <= pw and close[3] <= ph, f"{where} the close button at {close} is off the page")
            check(close[1] >= line[3], f"{where} the close button at {close} reaches into the window line {line}")
            hit = [c for c in st["chrome"] if c and overlaps(c, close)]
            check(not hit, f"{where} the close button at {close} lies on the window's buttons {hit}")
            play = st["play"]
            check(play[1] >= line[3] and play[2] <= pw and play[3] <= ph, f"{where} the play button at {play} is off the page")
            run.click((close[0] + close[2]) // 2, (close[1] + close[3]) // 2)
            wait_full(run, lambda x: not x["full"], "the full-screen player closed")
            check(run.proc.poll() is None, f"{where} the click on the close button quit the application")
    finally:
        run.stop()


def sing_levels(samples, rate=48000):
    """The two parts' levels and their ratio, as medians over quarter-second
    blocks (a pull of the vocal into step is a short gap in one block)."""
    block = rate // 4 * 2
    rows = []
    for at in range(0, len(samples) - block + 1, block):
        part = samples[at: at + block]
        rows.append((level_at(part, ACCOMPANIMENT_HZ, rate, whole=True), level_at(part, VOCAL_HZ, rate, whole=True)))
    if not rows:
        return 0.0, 0.0, 0.0
    med = lambda xs: sorted(xs)[len(xs) // 2]  # noqa: E731
    acc, voc = med([a for a, _ in rows]), med([v for _, v in rows])
    return acc, voc, med([v / a for a, v in rows if a > 0] or [0.0])


def hold(standin, path, ms, method):
    urllib.request.urlopen(urllib.request.Request(
        standin.url(f"/__standin/fault?path={path}&hold={ms}&method={method}"), data=b"", method="POST"),
        timeout=10).read()


def run_all(s, standin, env):
    run = AppRun(s, APP, standin.url(), extra_init=seed(stored=STORED) + SEED_WATCH, name="controls")
    try:
        st = wait_player(run, lambda x: x["bar"] and x["title"] == "Song s1", "the bar with the first song")
        st, sound = start_playing(run, st)

        # Space typed into the search field is text, not a play toggle.
        if not st["search"]:
            run.click(*wait_player(run, lambda x: x["searchLink"], "the search link")["searchLink"])
        field = wait_player(run, lambda x: x["search"], "the search field")["search"]
        run.click(*field)
        wait_player(run, lambda x: x["focus"] == "INPUT", "the search field focused")
        playing = player_states(run)[-1]["label"]
        run.key("space")
        run.key("space")
        run.key("space")
        time.sleep(1.0)
        st = player_states(run)[-1]
        check(st["label"] == playing and st["paused"] is False, f"Space in the search field toggled playback: {st}")

        # Sing with a pair: the accompaniment plays as the song, the vocal beside it at 0.3. The vocal comes in
        # with the song even when it arrives late.
        hold(standin, "/api/mp3/s1-vocal", 2000, "GET")
        run.click(*st["sing"])
        st = wait_player(run, lambda x: (x["src"] or "").endswith("s1-accompaniment") and x["paused"] is False,
                         "the accompaniment playing", timeout=20)
        if sound:
            # The accompaniment replaces the song: wait until the sink carries it.
            end = time.monotonic() + 8
            while dbfs(env)[0] < -40 and time.monotonic() < end:
                pass
            acc, voc, ratio = sing_levels(record_sink(env, seconds=3.0))
            print(f"Sing levels: accompaniment {acc:.4f}, vocal {voc:.4f}, ratio {ratio:.3f}")
            check(acc > 0.01 and voc > 0.003, f"Sing carried accompaniment {acc:.4f} and vocal {voc:.4f}")
            check(abs(ratio - 0.3) < 0.05, f"the vocal stood at {ratio:.3f} of the accompaniment, not 0.3")
        standin.unfault("/api/mp3/s1-vocal")
        shot(s, "player-sing-fa.png")
        run.click(*st["sing"])
        wait_player(run, lambda x: x["src"] and not x["src"].endswith("s1-accompaniment"), "Sing off", timeout=20)

        # A pause pressed while the next song's availability answer is held
        # for 3 s: the song arrives paused and nothing sounds.
        hold(standin, "/api/mp3/s2", 3000, "HEAD")
        run.key("Escape")
        run.key("ctrl+Right")
        wait_player(run, lambda x: x["title"] == "Song s2", "the second song shown", timeout=10)
        run.click(*player_states(run)[-1]["play"])
        time.sleep(4.5)
        st = player_states(run)[-1]
        heads = [r for r in standin.requests("/api/mp3/s2") if r["method"] == "HEAD"]
        check(heads, "the second song was not checked (it came from the database: the hold proved nothing)")
        check(st["title"] == "Song s2" and st["label"] in ("پخش", "Play") and st["paused"] is not False,
              f"the pause during the held answer was lost: {st}")
        if sound:
            levels = [round(dbfs(env)[0], 1) for _ in range(2)]
            check(levels[-1] < -60, f"the sink carried {levels} dBFS after the pause")
        standin.unfault("/api/mp3/s2")

        # A narrow page (the window made small and zoomed in twice over): the
        # mini player opens the player sheet.
        run.xdotool("windowsize", run.window, "600", "900")
        for _ in range(10):
            run.key("ctrl+equal")
        wait_player(run, lambda x: x["mini"] and x["mini"] != [0, 0], "the mini player", timeout=10)
        vw = None
        while vw != player_states(run)[-1]["vw"]:  # the zoom steps land one by one
            vw = player_states(run)[-1]["vw"]
            time.sleep(0.5)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(run.window)], env=s.env(),
                                  capture_output=True, text=True, check=True).stdout
        scale = int(dict(l.split("=", 1) for l in geometry.split())["WIDTH"]) / vw
        mini = player_states(run)[-1]["mini"]
        shot(s, "player-mini-fa.png")
        run.click(round(mini[0] * scale), round(mini[1] * scale))
        wait_player(run, lambda x: x["sheet"], "the player sheet", timeout=10)
        time.sleep(0.8)
        shot(s, "player-sheet-fa.png")
        run.key("Escape")
        wait_player(run, lambda x: not x["sheet"], "the sheet collapsed", timeout=10)
        run.key("ctrl+0")
        run.xdotool("windowsize", run.window, "1440", "900")
        wait_player(run, lambda x: x["mini"] == [0, 0], "the bar back", timeout=10)

        # The frame's DJ button stores the playing song for the DJ page.
        run.click(*st["play"])
        st = wait_player(run, lambda x: x["paused"] is False and x["title"] == "Song s2", "s2 playing", timeout=20)
        check(st["dj"], "no DJ button in the frame")
        run.click(*st["dj"])
        seeded = None
        for _ in range(100):
            rows = [l[len("LOG DJSEED "):] for l in list(run.lines) if l.startswith("LOG DJSEED ")]
            if rows:
                seeded = json.loads(rows[-1])
                break
            time.sleep(0.1)
        check(seeded and seeded.get("id") == "s2" and seeded.get("trackName") == "Song s2", f"the DJ seed was {seeded}")
    finally:
        run.stop()
    for locale in ("fa", "en"):
        fullscreen_close(s, standin, locale)


def main():
    args = [a for i, seconds, hz in SONGS for a in ("--song", f"{i}:{seconds}:{hz}")]
    return run_with_sound(args, run_all, "player controls end to end passed")


if __name__ == "__main__":
    sys.exit(main())
