#!/usr/bin/env python3
"""End to end: the DJ console in the real application, signed in at the
service stand-in, playing through PulseAudio null sinks.

Run 1 (Persian): a seed track loads on deck A when "/dj" opens; the sections
sit at 20/48/32 %; the advisor asks for both decks, then gives tempo and key
advice; the settings dialog lists the sinks and choosing one brings both
decks out of it; the crossfader, key lock, tempo, "pitcher", a loop and a
seek are heard or read back. Run 2 (English): bad stored settings and a
stored device that no longer exists; a song that left the folders; AutoMix
between 120 and 118 BPM click tracks.

  dj_console_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import record_sink, tone_hz  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager, tool_missing  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")

# The page script: the start-up reads the self-test flag once and must not
# start the harness; the engine reads it later and publishes itself.
COMMON = r"""
(() => {
  let reads = 0;
  Object.defineProperty(window, "__MORVINK_SELFTEST__", { get: () => reads++ > 0, configurable: true });
})();
if (!localStorage.getItem("cookie:token")) localStorage.setItem("cookie:token", "standin-token");
localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));
const E2E = {
  ipc: () => window.__MORVINK_IPC__,
  log: (line) => window.__MORVINK_IPC__.invoke("selftest_log", { line }),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  async until(what, fn, ms = 20000) {
    const end = performance.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await E2E.sleep(50);
    }
  },
  /** Asks the driver to record a sink for 1.2 s and holds still meanwhile. */
  async record(name, sink) {
    await E2E.log("REC " + name + " " + sink);
    await E2E.sleep(2000);
  },
  async shot(name) {
    await E2E.log("SHOT " + name);
    await E2E.sleep(1500);
  },
  text: (sel) => { const el = document.querySelector(sel); return el ? el.textContent : null; },
  async library(folder) {
    const ipc = E2E.ipc();
    const finished = new Promise((res) => ipc.listen("library-scan", (e) => { if (e.payload.finished) res(); }));
    const folderId = await ipc.invoke("library_add_folder", { path: folder });
    await finished;
    const tracks = await ipc.invoke("library_tracks", { folderId });
    return Object.fromEntries(tracks.map((t) => [t.title, t.id]));
  },
  report: (r) => E2E.log("REPORT " + JSON.stringify(r)),
  /** Runs the test on "/dj": the first load scans the folder, stores the seed and moves there. */
  onConsole(seed, body) {
    document.addEventListener("DOMContentLoaded", async () => {
      const r = {};
      try {
        if (location.pathname !== "/dj") {
          const ids = await E2E.library(window.__E2E_FOLDER__);
          sessionStorage.setItem("e2e:ids", JSON.stringify(ids));
          sessionStorage.setItem("morvink:dj-seed", JSON.stringify(seed(ids)));
          location.replace("/dj");
          return;
        }
        const engine = await E2E.until("the engine", () => window.__MORVINK_ENGINE__);
        await body(r, engine, JSON.parse(sessionStorage.getItem("e2e:ids")));
      } catch (e) {
        r.error = String((e && e.stack) || e);
      }
      await E2E.report(r);
    });
  },
};
"""

RUN1 = r"""
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }],
    audioFeatures: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } }),
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await E2E.until("deck A ready", () => A.state.status === "ready");
    r.seed = A.state.track.name;
    await E2E.until("sized sections", () => document.querySelector(".dj-section")?.style.getPropertyValue("--dj-section-height").endsWith("px"));
    const avail = document.querySelector(".dj-sections").clientHeight - 12;
    r.shares = [...document.querySelectorAll(".dj-section")].map((s) => Math.round((s.getBoundingClientRect().height / avail) * 100));
    r.adviceEmpty = E2E.text('[data-testid="advisor-next"]');
    await E2E.shot("dj-fa.png");
    await B.load({ id: ids["Tone B"], link: "local-track:" + ids["Tone B"], name: "Tone B", artist: "Sine",
      features: { bpm: 126, keyPitchClass: 4, keyMode: "minor" } });
    await E2E.sleep(300);
    r.adviceTempo = E2E.text('[data-testid="advisor-tempo"]');
    r.adviceKey = E2E.text('[data-testid="advisor-key"]');

    // Settings > Master output: choose the second sink.
    [...document.querySelectorAll(".dj__top button")].at(-1).click();
    const select = await E2E.until("the master select", () => document.querySelectorAll(".dj-settings select")[0]);
    await E2E.until("the outputs", () => select.options.length > 1);
    r.outputs = [...select.options].map((o) => o.textContent);
    const chosen = [...select.options].find((o) => o.textContent.includes("e2e_b") || o.value.includes("e2e_b"));
    select.value = chosen.value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await E2E.sleep(200);
    await E2E.shot("dj-settings-fa.png");
    document.querySelector(".dj-settings__head button").click();
    r.savedDevice = JSON.parse(localStorage.getItem("morvink:dj-settings:v1")).masterDevice === chosen.value;
    await E2E.sleep(1500);

    A.play();
    B.play();
    engine.setCrossfader(-1);
    await E2E.sleep(800);
    await E2E.record("left", "e2e_b");
    engine.glideCrossfader(1);
    await E2E.sleep(900);
    await E2E.record("right", "e2e_b");
    engine.setCrossfader(-1);
    A.setTempo(8);
    await E2E.sleep(600);
    await E2E.record("lock", "e2e_b");
    A.setKeyLock(false);
    await E2E.sleep(600);
    await E2E.record("nolock", "e2e_b");
    A.setTempo(0);
    A.setKeyLock(true);
    A.setEffectPad(1, 0.5);
    A.setEffect("pitcher");
    await E2E.sleep(600);
    await E2E.record("pitcher", "e2e_b");
    A.setEffect(null);

    A.autoLoop(4);
    const loop = A.state.loop;
    r.loopLength = Math.round((loop.end - loop.start) * 100) / 100;
    let outside = 0;
    for (let i = 0; i < 60; i++) {
      const p = A.position();
      // reported positions are the sound leaving the speakers: up to the
      // output latency (about 0.27 s through the sound server) before the loop start
      if (p < loop.start - 0.3 || p > loop.end + 0.1) outside++;
      await E2E.sleep(50);
    }
    r.loopOutside = outside;
    A.exitLoop();
    const before = A.position();
    A.seek(2);
    let stale = 0;
    for (let i = 0; i < 20; i++) {
      const p = A.position();
      if (p < 2 - 0.3 || p > 3.2) stale++; // (the output latency, as above)
      await E2E.sleep(25);
    }
    r.seekFrom = Math.round(before);
    r.staleAfterSeek = stale;
    await E2E.shot("dj-playing-fa.png");
  },
);
"""

RUN2 = r"""
localStorage.setItem("cookie:morvink-locale", "en");
if (!sessionStorage.getItem("e2e:settings")) {
  sessionStorage.setItem("e2e:settings", "1");
  localStorage.setItem("morvink:dj-settings:v1", JSON.stringify({ stopSeconds: "x", masterDevice: "gone-device",
    headsetDevice: 7, mixBars: 4, crossfaderCurve: "scratch", later: true }));
}
E2E.onConsole(
  () => ({ id: "none", playUrl: "local-track:local:none", name: "Gone" }),
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await E2E.until("deck A failing", () => A.state.status === "error" || A.state.status === "ready");
    r.missing = A.state.status;
    r.settings = engine.state.settings;
    await E2E.sleep(300);
    await E2E.shot("dj-en.png");
    await B.load({ id: ids["Tone B"], link: "local-track:" + ids["Tone B"], name: "Tone B", artist: "Sine" });
    engine.setCrossfader(1);
    B.play();
    await E2E.sleep(1200);
    await E2E.record("default", "e2e_a");
    B.pause();

    // AutoMix between the click tracks.
    const features = (bpm) => ({ bpm, keyPitchClass: 0, keyMode: "major" });
    await A.load({ id: ids["Click 120"], link: "local-track:" + ids["Click 120"], name: "Click 120", artist: "", features: features(120) });
    await B.load({ id: ids["Click 118"], link: "local-track:" + ids["Click 118"], name: "Click 118", artist: "", features: features(118) });
    engine.setCrossfader(-1);
    engine.setAutoMix(true);
    const plan = await E2E.until("a plan", () => engine.state.auto.plan);
    r.planInRate = Math.round(plan.inRate * 10000) / 10000;
    let started = null;
    const off = engine.subscribe(() => {
      if (started === null && engine.state.auto.mixing) started = { at: A.position() * 1000, plan: engine.state.auto.plan };
    });
    A.seek(plan.outStartMs / 1000 - 2);
    await E2E.until("the mix", () => started, 10000);
    off();
    r.mixStartError = Math.round(started.at - started.plan.outStartMs);
    r.planned = [plan.outStartMs, started.plan.outStartMs];
    const faders = [];
    await E2E.sleep(1500);
    await E2E.shot("dj-mixing-en.png");
    while (engine.state.auto.mixing) {
      faders.push(engine.state.crossfader);
      await E2E.sleep(250);
    }
    r.faderTravel = faders.length > 3 && faders[0] < faders[faders.length - 1];
    r.faderEnd = engine.state.crossfader;
    r.outgoingPaused = !A.state.playing;
    const end = performance.now();
    await E2E.until("rate 1 on deck B", () => Math.abs(B.rate() - 1) < 1e-9, 9000);
    r.backToTempoMs = Math.round(performance.now() - end);
    r.incomingPlaying = B.state.playing;
  },
);
"""


def check(problems, cond, text):
    if not cond:
        problems.append(text)


def make_songs(folder):
    os.makedirs(folder)

    def sox(name, title, *synth):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", os.path.join(folder, name), *synth],
                       check=True, timeout=60)
        # sox writes no title tag the library reads; ffmpeg rewrites the file with one.
        tagged = os.path.join(folder, "t-" + name)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-i", os.path.join(folder, name), "-metadata", "title=" + title,
                        tagged], check=True, timeout=60)
        os.replace(tagged, os.path.join(folder, name))

    sox("a.flac", "Tone A", "synth", "40", "sine", "440", "vol", "0.5")
    sox("b.flac", "Tone B", "synth", "40", "sine", "660", "vol", "0.5")
    for bpm in (120, 118):
        beat = 60.0 / bpm
        expr = f"if(lt(mod(t\\,{beat})\\,0.03)\\,0.8*sin(2*PI*80*t)\\,0)"
        path = os.path.join(folder, f"click{bpm}.flac")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"aevalsrc={expr}:s=44100:d=60",
                        "-ac", "2", "-metadata", f"title=Click {bpm}", path], check=True, timeout=60)


def drive(s, standin, folder, script, name, problems, on_line=None):
    """Runs one page script to its report; `on_line`(run, line) sees every other log line."""
    init = f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n" + COMMON + script
    run = AppRun(s, APP, standin.url(), extra_init=init, name=name)
    report = None
    heard = {}
    seen = 0
    end = time.monotonic() + 150
    try:
        while time.monotonic() < end and report is None:
            while seen < len(run.lines):
                line = run.lines[seen]
                seen += 1
                if line.startswith("LOG REC "):
                    _, _, tag, sink = line.split(" ", 3)
                    hz, rms = tone_hz(record_sink(s.env(), sink, 1.2), 48000)
                    heard[tag] = (round(hz), round(rms, 3))
                elif line.startswith("LOG SHOT ") and SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    s.screenshot(os.path.join(SHOTS, line[len("LOG SHOT "):]))
                elif line.startswith("LOG REPORT "):
                    report = json.loads(line[len("LOG REPORT "):])
                elif on_line:
                    on_line(run, line)
            if run.proc.poll() is not None:
                break
            time.sleep(0.05)
    finally:
        lines = list(run.lines)
        run.stop()
    if report is None:
        problems.append(f"{name}: no report\n" + "\n".join(lines[-40:]) + "\n" + "".join(run.stderr[-20:]))
        return {}, heard, lines
    if report.get("error"):
        problems.append(f"{name}: page error {report['error']}")
    return report, heard, lines


def run_console(sinks, runs, problems, size=(1600, 1000), on_line=None, more_songs=None):
    """Runs page scripts [(name, script)] one after another on the null sinks `sinks`, songs made with sox (and
    by `more_songs`(folder)), in a desktop of `size`. Gives [(report, heard, log lines)] in order, or None when
    the sound server does not start or a tool is missing."""
    missing = tool_missing() or next((t for t in ("sox", "parec", "ffmpeg") if not shutil.which(t)), None)
    if missing:
        print(f"FAILED: {missing} is not installed (run scripts/setup)")
        return None
    results = []
    with DesktopSession(*size) as s:
        sound_dir = os.path.join(s.root, "sound")
        p = subprocess.run(["bash", SOUND, "pulse", sound_dir, *(sink + ":48000:2" for sink in sinks)],
                           capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            print("FAILED: could not start PulseAudio: " + p.stderr)
            return None
        # The application and the recorder take the sound server from the environment.
        os.environ.update(dict(line.split("=", 1) for line in p.stdout.split() if "=" in line))
        wm = WindowManager(s)
        standin = Standin(STANDIN_EXE).start()
        try:
            folder = os.path.join(s.root, "music")
            make_songs(folder)
            if more_songs:
                more_songs(folder)
            for name, script in runs:
                results.append(drive(s, standin, folder, script, name, problems, on_line))
        finally:
            standin.stop()
            wm.stop()
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)
    return results


def near(heard, tag, hz, tolerance):
    got = heard.get(tag, (0, 0))
    return abs(got[0] - hz) <= tolerance and got[1] > 0.02


def main():
    problems = []
    results = run_console(["e2e_a", "e2e_b"], [("dj-fa", RUN1), ("dj-en", RUN2)], problems)
    if results is None:
        return 1
    (r1, heard1, _), (r2, heard2, lines2) = results

    print("run 1:", json.dumps(r1), json.dumps(heard1))
    print("run 2:", json.dumps(r2), json.dumps(heard2))
    check(problems, r1.get("seed") == "Tone A", f"the seed did not load on deck A: {r1.get('seed')}")
    shares = r1.get("shares") or [0, 0, 0]
    check(problems, all(abs(a - b) <= 1 for a, b in zip(shares, [20, 48, 32])), f"sections at {shares} %")
    check(problems, r1.get("adviceEmpty") == "\u0647\u0631 \u062f\u0648 \u062f\u06a9 \u0631\u0648 \u067e\u0631 \u06a9\u0646",
          f"advisor without songs: {r1.get('adviceEmpty')}")
    check(problems, r1.get("adviceTempo") not in (None, "\u2014"), f"no tempo advice: {r1.get('adviceTempo')}")
    check(problems, r1.get("adviceKey") not in (None, ""), f"no key advice: {r1.get('adviceKey')}")
    check(problems, any("e2e_b" in o for o in r1.get("outputs", [])), f"outputs listed: {r1.get('outputs')}")
    check(problems, r1.get("savedDevice") is True, "the chosen output was not saved")
    check(problems, near(heard1, "left", 440, 6), f"crossfader -1: {heard1.get('left')}")
    check(problems, near(heard1, "right", 660, 8), f"crossfader +1: {heard1.get('right')}")
    check(problems, near(heard1, "lock", 440, 8), f"+8 % with key lock: {heard1.get('lock')}")
    check(problems, near(heard1, "nolock", 475, 8), f"+8 % without key lock: {heard1.get('nolock')}")
    check(problems, near(heard1, "pitcher", 880, 12), f"pitcher at X 1: {heard1.get('pitcher')}")
    check(problems, r1.get("loopLength") == 2 and r1.get("loopOutside") == 0, f"loop: {r1}")
    check(problems, r1.get("staleAfterSeek") == 0, f"old positions after a seek: {r1.get('staleAfterSeek')}")

    check(problems, r2.get("missing") == "error", f"a song that left the folders: {r2.get('missing')}")
    applog = [l for l in lines2 if l.startswith("APPLOG ")]
    check(problems, any("[dj] load failed" in l and "this song is no longer in your folders" in l for l in applog),
          "app.log holds no load failure:\n" + "\n".join(applog[-10:]))
    check(problems, not any("[dj]" in l and "load failed" not in l for l in applog),
          "a batch or output failed:\n" + "\n".join(l for l in applog if "[dj]" in l))
    st = r2.get("settings") or {}
    check(problems, st.get("stopSeconds") == 1.2 and st.get("headsetDevice") == "" and st.get("crossfaderCurve") == "smooth"
          and st.get("mixBars") == 4 and st.get("later") is True, f"settings read as {st}")
    check(problems, near(heard2, "default", 660, 8), f"the default output: {heard2.get('default')}")
    check(problems, abs((r2.get("planInRate") or 0) - round(120 / 118, 4)) < 1e-4, f"plan rate {r2.get('planInRate')}")
    # The engine's 20-ms tick starts the mix a little ahead of the bar; on a
    # loaded machine a late tick may start it up to about one tick after.
    check(problems, -40 <= r2.get("mixStartError", 999) <= 25, f"the mix started {r2.get('mixStartError')} ms off its bar")
    check(problems, r2.get("faderTravel") is True and r2.get("faderEnd") == 1, f"crossfader {r2}")
    check(problems, r2.get("outgoingPaused") is True and r2.get("incomingPlaying") is True, f"decks after the mix {r2}")
    check(problems, (r2.get("backToTempoMs") or 99999) <= 8500, f"back to tempo after {r2.get('backToTempoMs')} ms")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj console e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
