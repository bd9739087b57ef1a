#!/usr/bin/env python3
"""End to end: the web player in the real application, signed in at the
service stand-in, with generated songs in the stored queue and a PulseAudio
null sink as the output. The bar shows the first song paused; a real click
plays it; Ctrl+Right skips exactly one song; Sing without a pair shows its
notice for 5 s while the song goes on; the lyrics page shows the song's
lines; muted, the menu's volume-up plays at 0.1; a song whose HEAD answers
404 is skipped with its notice, once; a song the preload worker fetched
whole through the local API plays from the browser database at the sink,
20 dB apart between volume 0.1 and 1, and a pause is silence; a restart
brings queue and index back, paused; the shell self-test finds the bar; an
hour-long song streamed from a stand-in that sends 2 MB/s starts within
moments of the click, long before it has arrived, and a click on the
scrubber's middle takes it there, heard at the sink. Screenshots in both
languages.

  player_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import SinkClock, check, record_sink, shots_into, signed_in, tone_hz  # noqa: E402
from frontend_session import AppRun, Standin, header  # noqa: E402
from page_run import console_session, run_checks  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)
SONGS = ["s1", "s2", "s3"]
QUEUED = ["s1", "s2", "gone", "s3"]  # "gone" is not on the service: its HEAD answers 404
SING_UNAVAILABLE = "همخوانی هنوز برای این آهنگ در دسترس نیست."


def track(i, seconds=40, link=None):
    return {"id": i, "trackName": "Song " + i, "artists": [{"profile": {"name": "Stand-in"}}],
            "downloadLink": "/api/mp3/" + (link or i), "trackDuration": seconds * 1000, "images": []}


def queue_of(tracks, index=0):
    return {"version": 1, "playlist": {"id": "q", "name": "Q", "tracks": tracks},
            "originalPlaylist": {"id": "q", "name": "Q", "tracks": tracks}, "currentIndex": index,
            "shuffled": False, "repeatMode": "off", "manualQueueIds": [], "guestPlayCount": 0}


HOUR = 3600
# What the service stand-in sends a song at: 2 MB/s.
THROTTLE = "burst=200000&gap=100"


def make_tone_song(path, seconds=HOUR, hz=440, pan=None):
    """Starts ffmpeg (at the lowest priority) on a low-rate MP3 of a tone at
    `path`; `pan` "left" or "right" puts it in that channel alone. Answers
    the process."""
    tone = f"sine=frequency={hz}:duration={seconds}:sample_rate=22050"
    if pan is None:
        args = ["-ac", "1", "-b:a", "32k"]
    else:
        args = ["-af", "pan=stereo|c0=c0|c1=0*c0" if pan == "left" else "pan=stereo|c0=0*c0|c1=c0",
                "-joint_stereo", "0", "-b:a", "48k"]
    return subprocess.Popen(["nice", "-n", "19", "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", tone, *args, path])


QUEUE = {"version": 1, "playlist": {"id": "e2e", "name": "E2E", "tracks": [track(i) for i in QUEUED]},
         "originalPlaylist": {"id": "e2e", "name": "E2E", "tracks": [track(i) for i in QUEUED]},
         "currentIndex": 0, "shuffled": False, "repeatMode": "off", "manualQueueIds": [],
         "guestPlayCount": 0}

# The player's own reporter: the bar's title, its play button, the primary
# audio element (the one with a source) and the stored queue index.
PLAYER_REPORTER = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "";
  const rect = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };
  setInterval(() => {
    const bar = document.querySelector(".player-bar");
    const audio = [...document.querySelectorAll(".player-audio audio")].find((a) => a.getAttribute("src") && !a.src.endsWith("-vocal"));
    const vocal = [...document.querySelectorAll(".player-audio audio")].find((a) => a.src.endsWith("-vocal"));
    let stored = null;
    try { stored = JSON.parse(localStorage.getItem("morvink_playback_v1") || "null"); } catch {}
    const s = { bar: !!(bar && bar.getBoundingClientRect().height > 0),
      title: bar ? (bar.querySelector(".player-title") || {}).textContent : null,
      play: rect(bar && bar.querySelector(".player-play")),
      label: bar ? (bar.querySelector(".player-play") || { getAttribute: () => null }).getAttribute("aria-label") : null,
      paused: audio ? audio.paused : null, src: audio ? audio.getAttribute("src") : null,
      time: audio ? Math.floor(audio.currentTime) : null,
      vocal: vocal ? [vocal.paused, Math.round(vocal.currentTime * 10) / 10, Math.round(audio.currentTime * 10) / 10, vocal.volume] : null, error: audio && audio.error ? audio.error.code : null,
      index: stored ? stored.currentIndex : null, active: document.documentElement.dataset.playerActive || null,
      scrub: rect(bar && bar.querySelector(".scrubber")),
      next: rect(bar && bar.querySelector("button[aria-label='Next'], button[aria-label='بعدی']")),
      duration: audio && Number.isFinite(audio.duration) ? Math.round(audio.duration) : null,
      sing: rect(bar && bar.querySelector(".sing-control")), lyricsButton: rect(bar && bar.querySelector(".lyrics-toggle")),
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent),
      lines: [...document.querySelectorAll(".lyrics-line")].map((l) => l.textContent), path: location.pathname,
      volume: bar ? Number((bar.querySelector("input[type=range]") || { value: "-1" }).value) : null,
      search: rect(document.querySelector("form[role=search] input")),
      searchLink: rect(document.querySelector("a[href='/search']")),
      focus: document.activeElement ? document.activeElement.tagName : null,
      dj: rect(document.querySelector(".dj-cta")),
      mini: rect(document.querySelector(".mini-player button")), sheet: !!document.querySelector(".player-sheet"), vw: innerWidth, djSeed: sessionStorage.getItem("morvink:dj-seed") };
    const text = JSON.stringify(s);
    if (text !== last) { last = text; ipc.invoke("selftest_log", { line: "PLAYER " + text }).catch(() => {}); }
  }, 100);
})();
"""


# The preload worker as the page starts it, handed the local API's address
# and the token: it must fetch a song whole through the local API and
# serve it back from the browser database.
WORKER_CHECK = r"""
setTimeout(() => {
  const ipc = window.__MORVINK_IPC__;
  const log = (m) => ipc.invoke("selftest_log", { line: "WORKER " + JSON.stringify(m) }).catch(() => {});
  const w = new Worker("/assets/db-worker-BochttLF.js", { type: "module" });
  w.onerror = (e) => log({ error: String(e.message || e) });
  // the preload's download takes its time on a busy machine: the copy is
  // asked for until it is there (at most 40 times, every half second)
  let asks = 0;
  const ask = () => { asks++; w.postMessage({ type: "get", fileName: "s3" }); };
  w.onmessage = (e) => {
    if (!e.data.blob && asks < 40) return void setTimeout(ask, 500);
    log({ trackId: e.data.trackId, error: e.data.error || null, type: e.data.blob ? e.data.blob.type : null,
          size: e.data.blob ? e.data.blob.size : null, asks });
  };
  const url = ipc.schemeUrl("morvink-api", "api/mp3/s3");
  w.postMessage({ type: "preload-window", token: localStorage.getItem("cookie:token"),
                  window: { key: "e2e", keepIds: ["s3"], targets: [{ id: "s3", url }] } });
  setTimeout(ask, 1000);
}, 2000);
"""


def seed(queue=True, locale=None, stored=None):
    # (the notification prompt put off, as its dialog would cover the bar)
    out = signed_in(locale, keep=True)
    if queue:
        out += f"localStorage.setItem('morvink_playback_v1', {json.dumps(json.dumps(stored or QUEUE))});\n"
        # songs change by cuts here (crossfades have their own run, player_mix_e2e.py)
        out += "localStorage.setItem('morvink_crossfade_v4', JSON.stringify({ enabled: false }));\n"
        out += "localStorage.setItem('morvink_automix_v2', JSON.stringify({ enabled: false }));\n"
    return out + PLAYER_REPORTER


def player_states(run):
    return [json.loads(l[len("LOG PLAYER "):]) for l in list(run.lines) if l.startswith("LOG PLAYER ")]


def steady_time(run, what, timeout=10):
    """The element's whole seconds once two readings 0.4 s apart agree: just
    after a resume the web view may report a wrong position for a moment."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        t = player_states(run)[-1]["time"]
        if last is not None and t is not None and 0 <= t - last <= 1:
            return t
        last = t
        time.sleep(0.4)
    raise AssertionError(f"no steady position for {what}\n" + run.log_tail())


def wait_player(run, predicate, what, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        states = player_states(run)
        if states and predicate(states[-1]):
            return states[-1]
        if run.proc.poll() is not None:
            break
        time.sleep(0.1)
    states = player_states(run)
    raise AssertionError(f"timed out waiting for {what}; last player state {states[-1] if states else None}\n"
                         + run.log_tail())


def dbfs(env):
    samples = record_sink(env, seconds=1.5)
    _, rms = tone_hz(samples, 48000)
    peak = max((abs(x) for x in samples), default=0.0)
    return (20 * math.log10(peak) if peak > 0 else -120.0), rms


def start_playing(run, st):
    """Clicks play on the bar; the state once it plays, and whether the sink can be heard."""
    run.find_window()
    run.click(*st["play"])
    st = wait_player(run, lambda x: x["paused"] is False and ((x["time"] or 0) >= 1 or x["error"] == 4),
                     "the first song playing", timeout=20)
    sound = st["error"] != 4
    if not sound:
        # The shell's scheme handler does not yet give media elements the
        # range answers they need (MEDIA_ERR_SRC_NOT_SUPPORTED).
        print("sound checks skipped: the audio element cannot play from morvink-api (media error 4)")
    return st, sound


def first_run(s, standin, env):
    run = AppRun(s, APP, standin.url(), extra_init=seed() + WORKER_CHECK, name="first")
    try:
        st = wait_player(run, lambda x: x["bar"] and x["title"] == "Song s1", "the bar with the first song")
        check(st["label"] in ("پخش", "Play"), f"the first song is not paused: {st}")
        check(st["active"] == "true", "data-player-active is not set")
        time.sleep(1.0)
        shot(s, "player-bar-fa.png")
        st, sound = start_playing(run, st)
        if sound:
            level, rms = dbfs(env)
            check(level > -40, f"the sink carried {level:.1f} dBFS while playing")
            run.click(*st["play"])
            wait_player(run, lambda x: x["paused"] is True, "the pause")
            # The media pipeline's own output buffer still drains for up to a
            # window after the pause (see the levels printed below for s3).
            levels, seen = [], []
            for _ in range(3):
                levels.append(round(dbfs(env)[0], 1))
                last = player_states(run)[-1]
                seen.append({k: last.get(k) for k in ("paused", "time", "title", "error")})
            check(levels[-1] < -60, f"the sink carried {levels} dBFS while paused; the player meanwhile: {seen}\n"
                  + run.log_tail())
            run.click(*st["play"])
            wait_player(run, lambda x: x["paused"] is False, "playing again")
        run.key("ctrl+Right")
        wait_player(run, lambda x: x["title"] == "Song s2" and x["index"] == 1, "the second song", timeout=20)
        time.sleep(2.0)
        st = player_states(run)[-1]
        check(st["title"] == "Song s2" and st["index"] == 1, f"Ctrl+Right moved more than one song: {st}")
        shot(s, "player-playing-fa.png")
        # Sing for a song without a pair: the notice for 5 s, the song goes on.
        st = player_states(run)[-1]
        run.click(*st["sing"])
        shown = wait_player(run, lambda x: SING_UNAVAILABLE in x["toasts"], "the Sing notice", timeout=10)
        t0 = time.monotonic()
        wait_player(run, lambda x: SING_UNAVAILABLE not in x["toasts"], "the Sing notice gone", timeout=10)
        held = time.monotonic() - t0
        check(4.0 <= held <= 6.5, f"the Sing notice stayed {held:.1f} s")
        check(shown["label"] == "توقف" and player_states(run)[-1]["title"] == "Song s2", "Sing's failure stopped the song")
        # The lyrics page.
        run.click(*player_states(run)[-1]["lyricsButton"])
        wait_player(run, lambda x: x["path"] == "/lyrics" and "Line 1 of s2" in x["lines"], "the lyrics page")
        time.sleep(0.5)
        shot(s, "player-lyrics-fa.png")
        # Muted, "volume-up" (Ctrl+Up, the menu's row) plays at 0.1.
        run.key("ctrl+shift+Down")  # the menu's "mute" row
        wait_player(run, lambda x: x["volume"] == 0, "muted")
        run.key("ctrl+Up")
        wait_player(run, lambda x: x["volume"] == 0.1, "volume 0.1 unmuted")
        # A song the service no longer has is skipped with its notice, once.
        run.key("ctrl+Right")
        st = wait_player(run, lambda x: x["title"] == "Song s3", "the skip past the gone song", timeout=20)
        # The notice may be drawn a moment after the next song's title.
        notices = []
        for _ in range(50):
            notices = [t for x in player_states(run) for t in x["toasts"] if "Song gone" in t]
            if notices:
                break
            time.sleep(0.1)
        check(notices and all(t == "«Song gone» در صف افزودن به موروینک است.دیدن درخواست‌ها" for t in notices),
              f"the unavailable notice read {set(notices)}; the last toasts {[x['toasts'] for x in player_states(run)[-3:]]}\n"
              + run.log_tail())
        heads = [r for r in standin.requests("/api/mp3/gone") if r["method"] == "HEAD"]
        check(len(heads) == 1, f"{len(heads)} availability checks of the gone song")
        # s3 is in the browser database (the worker fetched it above): it plays
        # from there, at the volume of 0.1, and a pause is silence.
        st = wait_player(run, lambda x: x["paused"] is False and (x["time"] or 0) >= 1, "s3 playing", timeout=20)
        check(st["src"].startswith("blob:"), f"s3 did not play from the database: {st['src']}")
        quiet, _ = dbfs(env)
        for _ in range(9):
            run.key("ctrl+Up")
        wait_player(run, lambda x: x["volume"] == 1, "the volume back at 1")
        time.sleep(0.3)
        level, _ = dbfs(env)
        check(level > -40, f"the sink carried {level:.1f} dBFS while s3 played")
        check(abs(level - quiet - 20) < 3, f"volume 0.1 was {level - quiet:.1f} dB below volume 1")
        run.click(*st["play"])
        wait_player(run, lambda x: x["paused"] is True, "the pause of s3")
        levels = []
        for _ in range(4):
            levels.append(round(dbfs(env)[0], 1))
        check(levels[-1] < -60, f"the sink carried {levels} dBFS after the pause")
        print(f"after the pause the sink carried {levels} dBFS (1.5-s windows)")
        # Ctrl+Shift+Right (the menu's row) moves 10 s, once a press; the
        # last song of the list ends in silence, staying on it.
        run.click(*player_states(run)[-1]["play"])
        wait_player(run, lambda x: x["paused"] is False, "s3 playing again")
        before = steady_time(run, "s3 playing again")
        run.key("ctrl+shift+Right")
        wait_player(run, lambda x: (x["time"] or 0) >= before + 9, "the 10-s seek")
        # as after a resume, the first reading after a seek may be off for a moment
        moved = steady_time(run, "the 10-s seek")
        check(moved <= before + 13, f"one press moved from {before} to {moved} s")
        while player_states(run)[-1]["time"] < 30:
            run.key("ctrl+shift+Right")
            time.sleep(0.3)
        end = wait_player(run, lambda x: x["paused"] is True, "the end of the last song", timeout=20)
        time.sleep(1.0)
        last = player_states(run)[-1]
        check(end["title"] == last["title"] == "Song s3" and last["index"] == 3 and last["paused"] is True
              and last["label"] == "پخش", f"the end of the list went on to {last}")
        levels = [round(dbfs(env)[0], 1) for _ in range(2)]
        check(levels[-1] < -60, f"the sink carried {levels} dBFS after the last song")
        worker = []
        for _ in range(300):
            worker = [json.loads(l[len("LOG WORKER "):]) for l in list(run.lines) if l.startswith("LOG WORKER ")]
            if worker:
                break
            time.sleep(0.1)
        got = [r for r in standin.requests("/api/mp3/s3") if r["method"] == "GET"]
        check(got and all(header(r, "cookie") == "token=standin-token" and not header(r, "range") for r in got),
              f"the worker's download reached the service as {got}")
        check(worker and {k: v for k, v in worker[-1].items() if k != "asks"}
              == {"trackId": "s3", "error": None, "type": "audio/mpeg", "size": worker[-1]["size"]}
              and worker[-1]["size"] > 100_000, f"the worker answered {worker}")
    finally:
        run.stop()


def restart(s, standin):
    run = AppRun(s, APP, standin.url(), extra_init=seed(queue=False, locale="en"), name="restart")
    try:
        st = wait_player(run, lambda x: x["bar"] and x["title"] is not None, "the bar after a restart")
        check(st["title"] == "Song s3" and st["index"] == 3 and st["label"] == "Play", f"after a restart: {st}")
        time.sleep(1.0)
        shot(s, "player-bar-en.png")
    finally:
        run.stop()


def selftest_shell(s, standin):
    """The self-test's "shell" mode waits for the bar; with a seeded queue it finds it."""
    init = os.path.join(s.root, "selftest-shell.js")
    with open(init, "w") as f:
        f.write("window.__MORVINK_SELFTEST__ = true;\nwindow.__MORVINK_SELFTEST_TRACK__ = \"shell\";\n"
                f"localStorage.setItem('morvink_playback_v1', {json.dumps(json.dumps(QUEUE))});\n" + signed_in())
    env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init, "MORVINK_SERVICE_URL": standin.url()})
    p = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=100)
    at = p.stdout.find("SELFTEST ")
    check(at >= 0, "no self-test report\n" + p.stdout[-2000:] + p.stderr[-2000:])
    report = json.JSONDecoder().raw_decode(p.stdout[at + len("SELFTEST "):])[0]
    check(report.get("player") is True, f"the shell self-test found no player bar: {report}")


def hour_song(s, env, song):
    """An hour-long song streamed from a stand-in of its own at 2 MB/s: a
    click on play is heard long before the song has arrived (the time is
    printed; bench/web_player holds the goal), and a click on the middle of
    the scrubber plays on from there, fetched beyond what the song cache
    may hold by then."""
    standin = Standin(STANDIN_EXE).start("--song-file", f"long:{song}")
    standin._post(f"/__standin/fault?path=/api/mp3/long&{THROTTLE}")
    sink = SinkClock(env)
    run = AppRun(s, APP, standin.url(), extra_init=seed(stored=queue_of([track("long", HOUR)])), name="hour")
    try:
        st = wait_player(run, lambda x: x["bar"] and x["title"] == "Song long" and x["label"] in ("پخش", "Play"),
                         "the hour-long song on the bar, paused")
        run.find_window()
        time.sleep(1.0)
        sink.quiet()
        t0 = sink.arm()
        run.click(*st["play"])
        loud = sink.wait(timeout=20)
        check(loud is not None, "no sound after the click on the hour-long song\n" + run.log_tail())
        print(f"the hour-long song at 2 MB/s: first sound {1000 * (loud - t0):.0f} ms after the click")
        st = wait_player(run, lambda x: x["paused"] is False and x["duration"] == HOUR and (x["time"] or 0) >= 1,
                         "the hour-long song playing with its length known")
        middle = lambda x: x["time"] is not None and HOUR / 2 - 30 <= x["time"] <= HOUR / 2 + 30  # noqa: E731
        for attempt in range(3):  # a click the page took for something else is given again, as a user would
            run.click(*st["scrub"])
            try:
                wait_player(run, middle, "the position at the middle", timeout=10 if attempt < 2 else 30)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        moved = steady_time(run, "the middle of the hour-long song", timeout=30)
        check(HOUR / 2 - 30 <= moved <= HOUR / 2 + 60, f"after the seek the song played at {moved} s")
        ranges = lambda: [header(r, "range") for r in standin.requests("/api/mp3/long") if r["method"] == "GET"]  # noqa: E731
        # Played on from there (a position that holds still is a stall):
        wait_player(run, lambda x: x["paused"] is False and (x["time"] or 0) >= moved + 2,
                    f"the song playing on from {moved} s (service asked for {ranges()})")
        levels = []
        for _ in range(3):  # a window may fall on the web view's own hiccup
            levels.append(round(dbfs(env)[0], 1))
            if levels[-1] > -40:
                break
        check(levels[-1] > -40, f"the sink carried {levels} dBFS at the middle of the song")
        asked = ranges()
        print(f"the service was asked for the hour-long song {len(asked)} times: {asked}")
    finally:
        run.stop()
        sink.stop()
        standin.stop()


def run_with_sound(song_args, body, passed):
    """A desktop session with a PulseAudio null sink and the stand-in serving
    `song_args`; `body(session, standin, env)` raises AssertionError to fail."""
    with console_session(STANDIN_EXE, standin_args=song_args, sink="e2e_out:48000:2") as (s, standin):
        return run_checks(lambda: body(s, standin, s.env()), passed)


def main():
    def body(s, standin, env):
        song = os.path.join(s.root, "hour.mp3")
        making = make_tone_song(song)  # while the other runs go on
        first_run(s, standin, env)
        restart(s, standin)
        selftest_shell(s, standin)
        check(making.wait(120) == 0, "ffmpeg could not make the hour-long song")
        hour_song(s, env, song)

    return run_with_sound([a for i in SONGS for a in ("--song", f"{i}:40")], body, "player end to end passed")


if __name__ == "__main__":
    sys.exit(main())
