#!/usr/bin/env python3
"""The web player's start of sound in the real application under Xvfb,
signed in at the service stand-in, on a PulseAudio null sink.

Each run is a fresh start of the application with a stored queue of
5-minute and hour-long songs, each a tone in one channel (left and right
taking turns, so a new song is told apart from the one before at the
sink). The stand-in sends every song at 2 MB/s. A real click on the bar's
play button (the session's first click), then clicks on Next through the
queue; each to the first sample above -40 dBFS in the new song's channel.
The queue holds each song twice, under two ids and one address: the first
time a song comes from the stand-in, the second time from the song cache.
Runs take turns starting with a 5-minute or an hour-long song.

Prints each first click, the medians by length and source, the goals
(300 ms median, 600 ms for a session's first click) and the core count.

  web_player.py APP STANDIN        (WEB_PLAYER_RUNS runs, 4 unless set)"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from player_e2e import (HOUR, THROTTLE, check, make_tone_song, queue_of, run_with_sound, seed, track,  # noqa: E402
                        wait_player)
from e2e_common import SinkClock  # noqa: E402
from frontend_session import AppRun  # noqa: E402

APP = sys.argv[1]
RUNS = int(os.environ.get("WEB_PLAYER_RUNS", "4"))
GOAL_MS = 300
FIRST_GOAL_MS = 600
FIVE = 300
# The songs: (address, seconds, channel); 0 is left, 1 right.
SONGS = {"l5": (FIVE, 0), "r5": (FIVE, 1), "l60": (HOUR, 0), "r60": (HOUR, 1)}
ORDERS = (["l5", "r60", "l60", "r5"], ["l60", "r5", "l5", "r60"])


def label(seconds):
    return "5-minute" if seconds == FIVE else "hour-long"


def one_run(s, standin, sink, n):
    """The first click and the clicks on Next of one start of the
    application: a list of (seconds, source, ms, first)."""
    order = ORDERS[n % 2]
    ids = [f"{link}-{n}-{round_}" for round_ in (0, 1) for link in order]
    tracks = [track(i, SONGS[i.split("-")[0]][0], link=i.split("-")[0]) for i in ids]
    run = AppRun(s, APP, standin.url(), extra_init=seed(stored=queue_of(tracks)), name=f"run{n}")
    out = []
    gets = lambda link: len([r for r in standin.requests("/api/mp3/" + link) if r["method"] == "GET"])  # noqa: E731
    before = {link: gets(link) for link in SONGS}  # each start has a song cache of its own, empty
    try:
        st = wait_player(run, lambda x: x["bar"] and x["title"] == "Song " + ids[0] and x["label"] in ("پخش", "Play"),
                         "the bar, paused")
        run.find_window()
        time.sleep(1.0)
        for k, i in enumerate(ids):
            link = i.split("-")[0]
            seconds, channel = SONGS[link]
            asked_before = gets(link) - before[link]
            sink.quiet(channel=channel)
            t0 = sink.arm(channel)
            run.click(*(st["play"] if k == 0 else st["next"]))
            loud = sink.wait(timeout=20)
            check(loud is not None, f"no sound after the click on {i}\n" + run.log_tail())
            st = wait_player(run, lambda x: x["title"] == "Song " + i and x["paused"] is False and x["src"],
                             f"{i} playing")
            check(not st["src"].startswith("blob:"), f"{i} played from the browser database")
            # A song the application asked for before its click is in the song cache.
            source = "song cache" if k >= len(order) or asked_before else "stand-in"
            out.append((seconds, source, (loud - t0) * 1000, k == 0))
            time.sleep(1.0)
    finally:
        run.stop()
    return out


def body(s, standin, env):
    sink = SinkClock(env)
    rows = []
    try:
        for n in range(RUNS):
            rows += one_run(s, standin, sink, n)
    finally:
        sink.stop()
    cores = os.cpu_count()
    print(f"web player, click to the first sample above -40 dBFS in the song's channel, "
          f"{RUNS} starts of the application, songs sent at 2 MB/s ({cores} cores):")
    firsts = [(sec, ms) for sec, _, ms, first in rows if first]
    print("  first click of each start: " + ", ".join(f"{label(sec)} {ms:.0f} ms" for sec, ms in firsts)
          + f" (goal {FIRST_GOAL_MS} ms: {'met' if all(ms <= FIRST_GOAL_MS for _, ms in firsts) else 'NOT met'})")
    for seconds in (FIVE, HOUR):
        for source in ("stand-in", "song cache"):
            values = [ms for sec, src, ms, _ in rows if sec == seconds and src == source]
            if not values:
                continue
            med = statistics.median(values)
            print(f"  {label(seconds)}, from the {source}: median {med:.0f} ms of {len(values)} "
                  f"(min {min(values):.0f}, max {max(values):.0f}; goal {GOAL_MS} ms: "
                  f"{'met' if med <= GOAL_MS else 'NOT met'})")


def main():
    root = os.environ.get("TMPDIR", "/tmp")
    files = {link: os.path.join(root, f"web-player-{link}.mp3") for link in SONGS}
    making = [make_tone_song(files[link], seconds, 440 if channel == 0 else 660, "left" if channel == 0 else "right")
              for link, (seconds, channel) in SONGS.items()]
    for p in making:
        check(p.wait() == 0, "ffmpeg could not make the songs")
    args = [a for link in SONGS for a in ("--song-file", f"{link}:{files[link]}")]

    def throttled(s, standin, env):
        for link in SONGS:
            standin._post(f"/__standin/fault?path=/api/mp3/{link}&{THROTTLE}")
        body(s, standin, env)

    try:
        return run_with_sound(args, throttled, "web player benchmark done")
    finally:
        for path in files.values():
            os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
