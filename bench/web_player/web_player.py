#!/usr/bin/env python3
"""The web player's start of sound in the real application under Xvfb,
signed in at the service stand-in, on a PulseAudio null sink.

A real click on the bar's play button to the first sample above -40 dBFS
at the sink, median of 10 runs each: the first song of the stored queue
(streamed through the local API) and a song the preload worker stored in
the browser database (played from there); beside a bare <audio> element on
a trivial page of the same shell playing the same file from `morvink-api`.
Prints the core count with the figures.

  web_player.py APP STANDIN"""

import array
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from player_e2e import check, run_with_sound, seed, track, wait_player  # noqa: E402
from e2e_common import KEEP_INTERFACE_OUT  # noqa: E402
from frontend_session import AppRun  # noqa: E402

APP = sys.argv[1]
RUNS = int(os.environ.get("WEB_PLAYER_RUNS", "10"))
RATE = 48000
THRESHOLD = 10 ** (-40 / 20)
IDS = ("s1", "s2", "s3")


def stored(index):
    tracks = [track(i) for i in IDS]
    return {"version": 1, "playlist": {"id": "bench", "name": "Bench", "tracks": tracks},
            "originalPlaylist": {"id": "bench", "name": "Bench", "tracks": tracks}, "currentIndex": index,
            "shuffled": False, "repeatMode": "off", "manualQueueIds": [], "guestPlayCount": 0}


# The page's preload worker told to store s2 and s3, as it would be near the end of s1.
PRELOAD = r"""
setTimeout(() => {
  const ipc = window.__MORVINK_IPC__;
  const w = new Worker("/assets/db-worker-BochttLF.js", { type: "module" });
  const targets = ["s2", "s3"].map((id) => ({ id, url: ipc.schemeUrl("morvink-api", "api/mp3/" + id) }));
  w.postMessage({ type: "preload-window", token: localStorage.getItem("cookie:token"),
                  window: { key: "bench", keepIds: ["s1", "s2", "s3"], targets } });
  const ask = () => w.postMessage({ type: "get", fileName: "s2" });
  w.onmessage = (e) => {
    if (e.data.trackId === "s2" && e.data.blob) ipc.invoke("selftest_log", { line: "PRELOADED s2" }).catch(() => {});
    else setTimeout(ask, 500);
  };
  setTimeout(ask, 1000);
}, 1500);
"""

# A trivial page: one button over the window and one audio element on the same file.
BARE = KEEP_INTERFACE_OUT + r"""
(() => {
  const build = () => {
    const ipc = window.__MORVINK_IPC__;
    const log = (line) => ipc.invoke("selftest_log", { line }).catch(() => {});
    document.body.innerHTML = "";
    const audio = document.createElement("audio");
    audio.preload = "auto";
    audio.src = ipc.schemeUrl("morvink-api", "api/mp3/s1");
    const button = document.createElement("button");
    button.textContent = "play";
    button.style.cssText = "position:fixed;inset:0;width:100%;height:100%";
    button.onclick = () => audio.play().catch((e) => log("BARE error " + e));
    document.body.append(audio, button);
    const r = button.getBoundingClientRect();
    const ready = () => log("BARE " + JSON.stringify([Math.round(r.width / 2), Math.round(r.height / 2)]));
    audio.addEventListener("canplay", ready, { once: true });
    audio.addEventListener("error", () => log("BARE error " + (audio.error && audio.error.code)));
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", build);
  else build();
})();
"""


class SinkClock:
    """The sink's monitor read as it arrives; each sample gets the wall time
    it reached us (chunk arrival less what follows it in the chunk)."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["parec", "-d", "e2e_out.monitor", "--format=float32le", f"--rate={RATE}",
                                      "--channels=2", "--latency-msec=10"], env=env, stdout=subprocess.PIPE)
        self.first_loud = None
        self.armed_at = None
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            chunk = self.proc.stdout.read1(4096) if hasattr(self.proc.stdout, "read1") else self.proc.stdout.read(4096)
            if not chunk:
                return
            now = time.monotonic()
            pending += chunk
            usable = len(pending) // 8 * 8
            a = array.array("f")
            a.frombytes(pending[:usable])
            pending = pending[usable:]
            frames = len(a) // 2
            with self.lock:
                if self.armed_at is None or self.first_loud is not None:
                    continue
                for i in range(frames):
                    if abs(a[2 * i]) > THRESHOLD or abs(a[2 * i + 1]) > THRESHOLD:
                        at = now - (frames - i) / RATE
                        if at >= self.armed_at:
                            self.first_loud = at
                        break

    def arm(self):
        with self.lock:
            self.first_loud = None
            self.armed_at = time.monotonic()
        return self.armed_at

    def wait(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if self.first_loud is not None:
                    return self.first_loud
            time.sleep(0.005)
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


def quiet(clock_, seconds=0.5):
    """Waits until the sink has been silent for `seconds`."""
    while True:
        clock_.arm()
        if clock_.wait(seconds) is None:
            return


def one_player_start(s, standin, sink, index, name):
    run = AppRun(s, APP, standin.url(), extra_init=seed(stored=stored(index)), name=name)
    try:
        st = wait_player(run, lambda x: x["bar"] and x["title"] == "Song " + IDS[index] and x["label"] in ("پخش", "Play"),
                         "the bar, paused")
        run.find_window()
        time.sleep(1.0)
        quiet(sink)
        t0 = sink.arm()
        run.click(*st["play"])
        loud = sink.wait()
        check(loud is not None, f"no sound after the click ({name})")
        src = wait_player(run, lambda x: x["src"], "the playing source")["src"]
        return (loud - t0) * 1000, src
    finally:
        run.stop()


def one_bare_start(s, standin, sink, name):
    run = AppRun(s, APP, standin.url(), extra_init=BARE, name=name)
    try:
        end = time.monotonic() + 30
        at = None
        while at is None and time.monotonic() < end:
            rows = [l for l in list(run.lines) if l.startswith("LOG BARE [")]
            at = json.loads(rows[-1][len("LOG BARE "):]) if rows else None
            time.sleep(0.05)
        check(at, "the bare page did not get ready: " + str([l for l in run.lines if "BARE" in l]) + "\n" + run.log_tail())
        run.find_window()
        time.sleep(1.0)
        quiet(sink)
        t0 = sink.arm()
        run.click(*at)
        loud = sink.wait()
        check(loud is not None, "no sound from the bare page")
        return (loud - t0) * 1000
    finally:
        run.stop()


def body(s, standin, env):
    sink = SinkClock(env)
    try:
        # Store s2 in the browser database first.
        run = AppRun(s, APP, standin.url(), extra_init=seed(stored=stored(0)) + PRELOAD, name="preload")
        try:
            end = time.monotonic() + 40
            while not any(l == "LOG PRELOADED s2" for l in list(run.lines)) and time.monotonic() < end:
                time.sleep(0.1)
            check(any(l == "LOG PRELOADED s2" for l in list(run.lines)), "s2 was not preloaded")
        finally:
            run.stop()
        streamed, preloaded, bare, sources = [], [], [], set()
        for i in range(RUNS):
            ms, src = one_player_start(s, standin, sink, 0, f"first{i}")
            check(not src.startswith("blob:"), f"the first song came from the database: {src}")
            streamed.append(ms)
            ms, src = one_player_start(s, standin, sink, 1, f"next{i}")
            sources.add(src.split(":")[0])
            preloaded.append(ms)
            bare.append(one_bare_start(s, standin, sink, f"bare{i}"))
        check(sources == {"blob"}, f"the preloaded song played from {sources}")
        cores = os.cpu_count()
        print(f"web player, click on play to the first sample above -40 dBFS, median of {RUNS} ({cores} cores):")
        for label, values in (("first song, streamed through the local API", streamed),
                              ("next song, preloaded into the database", preloaded),
                              ("bare <audio> on a trivial page, from morvink-api", bare)):
            print(f"  {label}: median {statistics.median(values):.0f} ms "
                  f"(min {min(values):.0f}, max {max(values):.0f})")
    finally:
        sink.stop()


def main():
    args = [a for i in IDS for a in ("--song", f"{i}:40")]
    return run_with_sound(args, body, "web player benchmark done")


if __name__ == "__main__":
    sys.exit(main())
