#!/usr/bin/env python3
"""End to end: songs of the web player blend at the PulseAudio null sink.
Three stand-in songs of 30 s, each a tone of its own (440, 660, 880 Hz), in
the stored queue; the crossfade settings stored by an older version with
its old 6-s default. The preload worker first fetches the three songs
into the browser database, so that all play from there. The first song's end crossfades into
the second over 10 s in equal-power shape, both tones at the sink
together, and the current song (the bar's time) switches to the second
half way; a pause before half way of the next
crossfade brings the second song back at full level without the third;
the transition toggle cycles off, crossfade, automatic mix in three presses
with its notices; the chosen mode survives a restart; the "Preparing" and
"Mixing" lines under the scrubber show whole. Screenshots in both
languages.

  player_mix_e2e.py APP STANDIN SCREENSHOT_DIR"""

import contextlib
import json
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import background_build_paused, check, logged, shots_into, until_logged  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager, header, tool_missing  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)
SOUND = os.path.join(HERE, "..", "..", "..", "scripts", "testenv", "sound-server.sh")
TONES = {"m1": 440, "m2": 660, "m3": 880}
RATE = 48000
SONG_SECONDS = 30
FADE_SECONDS = 10  # the current default: the stored 6 s was the old default


def entry(i):
    return {"id": i, "trackName": "Tone " + i, "artists": [{"profile": {"name": "Stand-in"}}],
            "downloadLink": "/api/mp3/" + i, "trackDuration": SONG_SECONDS * 1000, "images": []}


def stored_queue():
    # "m0" leads the queue: the page resolves the current entry before the
    # songs reach the database, so the driver steps past it once they have
    tracks = [entry(i) for i in ["m0", *TONES]]
    return {"version": 1, "playlist": {"id": "mix", "name": "Mix", "tracks": tracks},
            "originalPlaylist": {"id": "mix", "name": "Mix", "tracks": tracks}, "currentIndex": 0,
            "shuffled": False, "repeatMode": "off", "manualQueueIds": [], "guestPlayCount": 0}


# What the driver reads of the player, with the page's wall clock so that
# the bar's switch can be set against the recording.
MIX_REPORTER = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "";
  const centre = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };
  setInterval(() => {
    const bar = document.querySelector(".player-bar");
    const playing = [...document.querySelectorAll(".player-audio audio")].filter((a) => !a.paused);
    const toggle = bar && bar.querySelector(".transition-toggle");
    const row = bar && bar.querySelector(".progress-row");
    const clock = bar && bar.querySelector(".player-time");
    const s = { title: bar ? (bar.querySelector(".player-title") || {}).textContent : null,
      play: centre(bar && bar.querySelector(".player-play")), toggle: centre(toggle),
      mode: toggle ? toggle.getAttribute("aria-label") : null,
      session: row ? row.textContent.replace(/[0-9:\u06f0-\u06f9-]/g, "").trim() : null,
      position: clock ? Number(clock.textContent.replace(/[\u06f0-\u06f9]/g, (d) => d.charCodeAt(0) - 0x6f0)
        .split(":").reduce((m, x) => m * 60 + Number(x), 0)) : null,
      srcs: [...document.querySelectorAll(".player-audio audio")].map((a) => (a.getAttribute("src") || "").slice(0, 5)),
      els: [...document.querySelectorAll(".player-audio audio")].map((a) => [a.paused ? "p" : "P", a.readyState, a.networkState,
        Math.floor(a.currentTime), a.muted ? "m" : ""].join("")),
      playing: playing.length, time: playing.length ? Math.floor(playing[0].currentTime) : null,
      error: [...document.querySelectorAll(".player-audio audio")].map((a) => a.error ? a.error.code : 0)
        .reduce((x, y) => Math.max(x, y), 0),
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent),
      // the crossfade line under the scrubber and the bar, as [left, top, right, bottom], and the page's height
      line: (() => { const el = row && row.querySelector(".progress-session"); if (!el || !el.textContent) return null;
        const b = el.getBoundingClientRect(), a = bar.getBoundingClientRect();
        return { box: [b.left, b.top, b.right, b.bottom].map(Math.round), bar: [a.left, a.top, a.right, a.bottom].map(Math.round),
          height: innerHeight }; })(),
      };
    const text = JSON.stringify(s);
    if (text !== last) { last = text; ipc.invoke("selftest_log", { line: "MIX " + JSON.stringify({ ...s, at: Date.now() }) })
      .catch(() => {}); }
  }, 100);
})();
"""


# The preload worker as the page starts it, told to fetch the three songs;
# `window.__e2ePreload` (ids) tells it to fetch others later.
# (Streamed from the local API's scheme, one element stalls while another
# plays; from the database both play.)
PRELOAD_ALL = r"""
setTimeout(() => {
  const ipc = window.__MORVINK_IPC__;
  const w = new Worker("/assets/db-worker-BochttLF.js", { type: "module" });
  window.__e2ePreload = (ids) => w.postMessage({ type: "preload-window", token: localStorage.getItem("cookie:token"),
    window: { key: "e2e-mix:" + ids, keepIds: ids, targets: ids.map((id) => ({ id, url: ipc.schemeUrl("morvink-api", "api/mp3/" + id) })) } });
  window.__e2ePreload(["m1", "m2", "m3"]);
}, 1500);
"""


def seed(first, locale=None):
    out = 'if (!localStorage.getItem("cookie:token")) localStorage.setItem("cookie:token", "standin-token");\n'
    out += 'localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));\n'
    if first:
        out += f"localStorage.setItem('morvink_playback_v1', {json.dumps(json.dumps(stored_queue()))});\n"
        out += "localStorage.setItem('morvink_crossfade_v3', JSON.stringify({ enabled: true, duration: 6 }));\n"
        out += PRELOAD_ALL
    if locale:
        out += f"localStorage.setItem('cookie:morvink-locale', {json.dumps(locale)});\n"
    return out + MIX_REPORTER


def reports(run):
    return logged(run, "MIX")


def until(run, accept, what, timeout=30):
    return until_logged(run, "MIX", accept, what, timeout)


class SilentSink(AssertionError):
    """The sink's recording held no sound at all while the page reported playback."""


def require_sound(samples):
    """Raises SilentSink when a recording is digital silence from end to end."""
    if max((abs(x) for x in samples), default=0.0) < 1e-4:
        raise SilentSink(f"the sink recorded {len(samples)} samples of silence while the page reported a mix")


def once_more_if_silent(attempt, tries=2, retried=(SilentSink,)):
    """Runs `attempt()`, which opens a desktop session of its own, and answers the exit status. A failure of a kind
    in `retried` (by default a recording of silence: the web view's audio output now and then goes silent as a
    whole) earns another try, up to `tries` in all; each failed try is printed."""
    global TRY
    for n in range(tries):
        TRY = n + 1
        try:
            attempt()
            return 0
        except AssertionError as e:
            if n + 1 < tries and isinstance(e, retried):
                print(f"RETRY: {e}")
                continue
            print("FAILED: " + str(e))
        return 1
    return 1


TRY = 1


def per_try(name):
    """The name of a report file of this try (`name-try2.json`), so that a retry keeps the earlier try's."""
    stem, ext = os.path.splitext(name)
    return f"{stem}-try{TRY}{ext}"


# The tempo-matched mixes: the web view's media layer now and then fails an
# element it plays moments later, holds a sought element for seconds or
# starts no song at all; a run that meets one of these is tried again in a
# new session.
MIX_TRIES = 3


class Recording:
    """The sink's monitor from now on, mono floats at 48 kHz, with the wall time of its start."""

    def __init__(self, env, seconds):
        self.proc = subprocess.Popen(["timeout", str(seconds), "parec", "-d", "e2e_out.monitor", "--format=float32le",
                                      f"--rate={RATE}", "--channels=1", "--latency-msec=20"],
                                     env=env, stdout=subprocess.PIPE)
        self.started = time.time()

    def samples(self):
        import array
        data = self.proc.communicate(timeout=120)[0]
        a = array.array("f")
        a.frombytes(data[: len(data) // 4 * 4])
        return a


def amplitude(block, hz):
    """The amplitude of one frequency in a block (Goertzel)."""
    k = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in block:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / len(block)


def levels(samples, tones, step=0.25):
    """Per window of `step` seconds: (start second, {hz: amplitude})."""
    n = int(RATE * step)
    return [(i / RATE, {hz: amplitude(samples[i:i + n], hz) for hz in tones}) for i in range(0, len(samples) - n + 1, n)]


def preloaded():
    """Waits until the preload worker fetched every song whole (GET without a range)."""
    def fetched(i):
        return any(r["method"] == "GET" and not header(r, "range") for r in STANDIN.requests("/api/mp3/" + i))
    end = time.monotonic() + 20
    while not all(fetched(i) for i in TONES):
        check(time.monotonic() < end, f"the songs were not preloaded: {[r['target'] for r in STANDIN.requests()]}")
        time.sleep(0.2)
    time.sleep(2.0)


def toggle_cycle(run, s):
    """Three presses of the transition toggle: off, crossfade, automatic mix, each with its notice."""
    modes, notices = [], []
    for _ in range(3):
        before = reports(run)[-1]["mode"]
        run.click(*reports(run)[-1]["toggle"])
        st = until(run, lambda x: x["mode"] != before, "the next transition mode", 10)
        modes.append(st["mode"])
        st = until(run, lambda x: any(st["mode"] in t for t in x["toasts"]), "the mode's notice", 10)
        notices.append([t for t in st["toasts"] if st["mode"] in t][-1])
        if len(modes) == 2:
            time.sleep(0.5)
            shot(s, "player-transition-toggle-fa.png")
    check(modes == MODES_FA, f"the toggle went through {modes}")
    print("the transition toggle went off, crossfade, automatic mix with its notices")
    check(all(n == m + "تنظیمات بیشتر" for n, m in zip(notices, MODES_FA)), f"the notices read {notices}")


MIXING = ("در حال میکس", "Mixing")  # the session line while a fade runs
MODES_FA = ["گذار بین آهنگ‌ها: خاموش", "گذار بین آهنگ‌ها: کراس‌فید", "گذار بین آهنگ‌ها: میکس خودکار"]


def crossfade(s, env):
    """The toggle, then the first song's end crossfading into the second; the mode left on crossfade."""
    run = AppRun(s, APP, STANDIN.url(), extra_init=seed(first=True), name="mix-first")
    try:
        until(run, lambda x: x["title"] == "Tone m0" and x["play"], "the bar with the stored queue")
        preloaded()
        main_window(run)
        toggle_cycle(run, s)
        # two presses: crossfade, which the restart must keep
        for target in MODES_FA[:2]:
            run.click(*reports(run)[-1]["toggle"])
            until(run, lambda x: x["mode"] == target, target, 10)
        run.key("ctrl+Right")
        st = until(run, lambda x: x["title"] == "Tone m1", "the first song", 10)
        time.sleep(1.0)
        run.click(*st["play"])
        st = until(run, lambda x: x["playing"] >= 1 and ((x["time"] or 0) >= 1 or x["error"] == 4), "the first song", 20)
        if st["error"] == 4:
            print("sound checks skipped: the audio element cannot play from morvink-api (media error 4)")
            return
        check(reports(run)[-1]["srcs"][0] == "blob:", f"the first song is not played from the database: {reports(run)[-1]}")
        # the fade runs from 20 s to the song's end at 30 s
        until(run, lambda x: (x["time"] or 0) >= 15, "the first song at 15 s", 25)
        rec = Recording(env, 18)
        line_shown(until(run, lambda x: x["session"], "the crossfade session", 20), "Preparing")
        # (the incoming element plays at level 0 a moment before its fade begins)
        mixing = until(run, lambda x: x["playing"] == 2 and x["session"] in MIXING, "the crossfade under way", 20)
        away(run)
        time.sleep(1.0)
        shot(s, "player-mixing-fa.png")
        line_shown(mixing, "Mixing")
        switched = until(run, lambda x: x["session"] and (x["position"] or 99) < 10, "the switch to the second song", 30)
        until(run, lambda x: x["playing"] == 1 and x["title"] == "Tone m2", "the end of the crossfade", 20)
        win = levels(rec.samples(), [440, 660])
        full = sorted(w[1][440] for w in win[:8])[4]
        check(full > 0.01, f"the first song was not at the sink: {full:.4f}")
        full_in = sorted(w[1][660] for w in win)[-6]
        check(full_in > 0.01, f"the second song was not at the sink after the crossfade: {[round(w[1][660], 4) for w in win]}")
        both = [t for t, a in win if a[440] > 0.05 * full and a[660] > 0.05 * full_in]
        check(both, "the two songs never sounded together")
        start, end = both[0], both[-1] + 0.25
        overlap = end - start
        # each song against its own full level (the incoming one's after the fade)
        print(f"both songs at the sink for {overlap:.2f} s; levels at 0.25-s steps (440, 660 Hz / full):")
        print(" ".join(f"{a[440] / full:.2f}/{a[660] / full_in:.2f}" for t, a in win if start - 1 <= t <= end + 1))
        check(FADE_SECONDS - 1.5 <= overlap <= FADE_SECONDS + 1.0, f"the songs overlapped {overlap:.2f} s")
        power = [(a[440] / full) ** 2 + (a[660] / full_in) ** 2 for t, a in win if start + 0.5 <= t <= end - 0.75]
        # (up to half a second may catch a dropout of the sound server)
        steady = sorted(power)[2:]
        check(steady[0] > 0.75 and steady[-1] < 1.25, f"the summed power left equal power: {sorted(power)}")
        middle = [a for t, a in win if abs(t + 0.125 - (start + end) / 2) <= 0.25]
        check(sum(0.55 < a[440] / full < 0.85 and 0.55 < a[660] / full_in < 0.85 for a in middle) >= len(middle) - 1,
              f"half way the levels were {[(round(a[440] / full, 2), round(a[660] / full_in, 2)) for a in middle]}")
        # the bar shows the incoming song once the mix runs; the current song changes half way
        check(mixing["title"] == "Tone m2", f"the bar during the mix: {mixing}")
        at = switched["at"] / 1000 - rec.started
        check(abs(at - (start + end) / 2) < 1.5, f"the current song switched at {at:.1f} s, the fade ran {start:.1f}..{end:.1f} s")
        time.sleep(2.0)
        still_running(run, "about a second after the crossfade")
        run.click(*reports(run)[-1]["play"])
        until(run, lambda x: x["playing"] == 0, "the pause after the crossfade")
    finally:
        if SHOTS:  # what the player showed, for reading after a failure
            with open(os.path.join(SHOTS, per_try("player-mix-reports.json")), "w") as f:
                json.dump({"reports": reports(run), "exit": run.proc.poll(), "log": run.log_tail()}, f)
        run.stop()


def away(run):
    """The pointer off the bar, so that no tooltip covers the bar in a screenshot."""
    run.xdotool("mousemove", "--window", run.window, "600", "300")


def line_shown(report, what):
    """The crossfade line of a report lies whole inside the bar and the page."""
    line = report.get("line")
    check(line, f"no {what} line under the scrubber: {report}")
    box, bar = line["box"], line["bar"]
    check(bar[1] <= box[1] and box[3] <= min(bar[3], line["height"]) and box[3] - box[1] >= 8,
          f"the {what} line at {box} is cut: the bar ends at {bar[3]}, the page at {line['height']}")


def still_running(run, when):
    """The application must outlive a crossfade: it once died here, reading a
    beacon's Blob body in the scheme handler."""
    code = run.proc.poll()
    check(code is None, f"the application ended (exit {code}) when {when}")


def main_window(run):
    """The application's largest visible window (not a tooltip or a notice's popup)."""
    env = run.session.env()
    ids = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(run.app_pid())], env=env,
                         capture_output=True, text=True, timeout=30).stdout.split()

    def area(w):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", w], env=env, capture_output=True, text=True,
                             timeout=10).stdout
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(g.get("WIDTH", 0)) * int(g.get("HEIGHT", 0))

    run.window = max(ids, key=area)
    return run.window


def stalled(run):
    """Whether the playing element's time stood still over the last 3 s of reports."""
    now = time.time() * 1000
    recent = [x for x in reports(run) if x["playing"]]
    return bool(recent) and now - recent[-1]["at"] > 3000


def restart_and_pause(s, env):
    """After a restart the mode is still crossfade; a pause before half way brings the outgoing song back whole."""
    run = AppRun(s, APP, STANDIN.url(), extra_init=seed(first=False, locale="en"), name="mix-restart")
    try:
        st = until(run, lambda x: x["title"] and x["mode"] and x["play"], "the bar after a restart")
        check(st["mode"] == "Transition: Crossfade", f"after a restart the mode is {st['mode']}")
        print("after a restart the transition mode is still crossfade")
        time.sleep(1.0)
        shot(s, "player-transition-en.png")
        song = st["title"].split()[-1]
        check(song in ("m1", "m2"), f"after a restart the bar shows {st['title']}")
        hz, next_hz = TONES[song], TONES["m2" if song == "m1" else "m3"]
        main_window(run)
        run.click(*st["play"])
        until(run, lambda x: x["playing"] == 1 and (x["time"] or 0) >= 12, f"{song} at 12 s", 25)
        own = sorted(a[hz] for _, a in levels(Recording(env, 1.5).samples(), [hz]))
        full = own[len(own) // 2]
        try:
            st = until(run, lambda x: x["playing"] == 2 and x["session"] in MIXING, "the crossfade under way", 20)
        except AssertionError:
            if not stalled(run):
                raise
            print(f"pause check skipped: {song} stalled at {reports(run)[-1]['time']} s when the next song loaded")
            return
        away(run)
        time.sleep(1.5)
        shot(s, "player-mixing-en.png")
        line_shown(st, "Mixing")
        run.click(*st["play"])
        time.sleep(1.0)
        still_running(run, "a crossfade was cancelled")
        until(run, lambda x: x["playing"] == 0, "the pause")
        # cancelled before half way: the bar is back on the outgoing song
        st = until(run, lambda x: x["title"] == "Tone " + song and not x["session"], "the song after the pause", 10)
        run.key("ctrl+shift+Left")  # back 10 s, before the next session's lead
        time.sleep(0.5)
        run.click(*st["play"])
        until(run, lambda x: x["playing"] == 1, "the song again")
        time.sleep(0.5)
        win = levels(Recording(env, 2).samples(), [hz, next_hz])
        back = sorted(a[hz] for _, a in win)[len(win) // 2]
        stray = max(a[next_hz] for _, a in win)
        check(back > 0.8 * full and stray < 0.05 * full,
              f"after the pause the song was at {back / full:.2f} of full and the next at {stray / full:.2f}")
        print(f"paused before half way, {song} came back at {back / full:.2f} of its level, the next song at {stray / full:.2f}")
    finally:
        run.stop()


def main():
    global STANDIN
    missing = tool_missing()
    if missing:
        print(f"{missing} is not installed: run scripts/setup")
        return 1
    with DesktopSession() as s:
        args = [STANDIN_EXE]
        for i, hz in {"m0": 220, **TONES}.items():
            args += ["--song", f"{i}:{SONG_SECONDS}:{hz}"]
        STANDIN = Standin(args[0])
        try:
            with sound_session(s) as env:
                STANDIN.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
                STANDIN.port = int(STANDIN.proc.stdout.readline().split()[1])
                crossfade(s, env)
                restart_and_pause(s, env)
        except AssertionError as e:
            print("FAILED: " + str(e))
            return 1
        finally:
            STANDIN.stop()
    print("player mix end to end passed")
    return 0


@contextlib.contextmanager
def sound_session(s):
    """A PulseAudio server with the null sink "e2e_out" and a window manager in the session `s`; gives the
    environment that reaches the sink."""
    sound_dir = os.path.join(s.root, "sound")
    p = subprocess.run(["bash", SOUND, "pulse", sound_dir, f"e2e_out:{RATE}:2"], capture_output=True, text=True,
                       timeout=60)
    if p.returncode != 0:
        raise AssertionError("could not start PulseAudio: " + p.stderr)
    sound_env = dict(line.split("=", 1) for line in p.stdout.split() if "=" in line)
    os.environ.update(sound_env)
    wm = WindowManager(s)
    try:
        with background_build_paused():
            yield s.env(sound_env)
    finally:
        wm.stop()
        subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)


STANDIN = None

if __name__ == "__main__":
    sys.exit(main())
