#!/usr/bin/env python3
"""End to end: the controller mapping inside the real "/dj" console, signed in
at the service stand-in, with PulseAudio null sinks for the sound and a JACK
server (dummy driver) for MIDI. After "Connect a controller", a feeder port
named like a DDJ-400 appears in Settings > Controller with the ddj-400 map
chosen, and its note 144/11 starts deck A (heard on the sink). Keys pressed
with xdotool: "q" plays deck A, but types into the library's search field
when that has the focus; Space opens and closes the library and does not
also press the focused button.

  controller_console_e2e.py APP STANDIN SCREENSHOT_DIR"""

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
from dj_console_e2e import COMMON, check, make_songs, near  # noqa: E402
from e2e_common import record_sink, tone_hz  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager, tool_missing  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")
# One note-on 144/11 three seconds after the port appears, then nothing for a minute.
FEEDER = ["jack_midiseq", "DDJ-400", str(48000 * 60), str(48000 * 3), "11", "2000"]

SCRIPT = r"""
localStorage.setItem("cookie:morvink-locale", "en");
const fail = E2E.until;
// A thrown text keeps its words in the report (a WebKit stack has none).
E2E.until = (what, fn, ms) => fail(what, fn, ms).catch((e) => { throw String(e.message); });
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }] }),
  async (r, engine) => {
    const [A] = engine.decks;
    const key = async (name) => { await E2E.log("KEY " + name); await E2E.sleep(600); };
    await E2E.until("deck A ready", () => A.state.status === "ready");
    const settingsButton = [...document.querySelectorAll(".dj__top button")].at(-1);
    settingsButton.click();
    const section = await E2E.until("the controller section", () => document.querySelector(".controller-settings"));
    r.lastInDialog = section.parentElement.lastElementChild === section;
    // The desktop answers the "midi" permission itself, so the controller may already be on.
    const connect = () => [...section.querySelectorAll("button")].find((b) => b.textContent === "Connect a controller");
    r.sectionText = section.textContent.slice(0, 200);
    await E2E.until("the connect button or the device choice", () => connect() || section.querySelector("select"));
    delete r.sectionText;
    r.connectShown = !!connect();
    connect()?.click();
    await E2E.until("the device choice", () => section.querySelector("select"));
    await E2E.log("PLUG");
    const t0 = performance.now();
    const device = () => section.querySelectorAll("select")[0];
    await E2E.until("the DDJ-400 port", () => [...device().options].some((o) => /DDJ-?400/.test(o.textContent)), 5000);
    r.foundMs = Math.round(performance.now() - t0);
    r.device = device().selectedOptions[0]?.textContent;
    r.preset = section.querySelectorAll("select")[1].value;
    await E2E.shot("controller-settings-en.png");
    document.querySelector(".dj-settings__head button").click();
    await E2E.until("deck A started by the controller", () => A.state.playing, 8000);
    await E2E.record("midi", "e2e_a");
    A.pause();

    document.activeElement?.blur();
    await key("q");
    r.keyPlays = A.state.playing;
    A.pause();
    const search = document.querySelector(".dj-section--library input");
    r.searchField = !!search;
    if (search) {
      search.focus();
      await key("q");
      r.typed = search.value;
      r.playsFromField = A.state.playing;
      search.value = "";
      search.blur();
    }

    const heights = () => [...document.querySelectorAll(".dj-section")].map((s) => Math.round(s.getBoundingClientRect().height));
    r.before = heights();
    settingsButton.focus();
    await key("space");
    r.full = heights();
    r.dialogAfterSpace = !!document.querySelector(".dj-settings");
    await E2E.shot("controller-library-full-en.png");
    await key("space");
    r.after = heights();
    r.dialogAfterSecondSpace = !!document.querySelector(".dj-settings");
  },
);
"""


def main():
    missing = tool_missing() or next((t for t in ("sox", "parec", "ffmpeg", "jack_midiseq") if not shutil.which(t)), None)
    if missing:
        print(f"FAILED: {missing} is not installed (run scripts/setup)")
        return 1
    problems = []
    report, heard = {}, {}
    with DesktopSession() as s:
        pulse_dir, jack_dir = os.path.join(s.root, "pulse"), os.path.join(s.root, "jack")
        p = subprocess.run(["bash", SOUND, "pulse", pulse_dir, "e2e_a:48000:2"], capture_output=True, text=True,
                           timeout=60)
        if p.returncode != 0:
            print("FAILED: could not start PulseAudio: " + p.stderr)
            return 1
        os.environ.update(dict(line.split("=", 1) for line in p.stdout.split() if "=" in line))
        j = subprocess.run(["bash", SOUND, "jack", jack_dir, "48000", "256"], capture_output=True, text=True, timeout=60)
        if j.returncode != 0:
            subprocess.run(["bash", SOUND, "stop", pulse_dir], capture_output=True, timeout=30)
            print("FAILED: could not start jackd: " + j.stderr)
            return 1
        os.environ.update(dict(line.split("=", 1) for line in j.stdout.split() if "=" in line))
        os.environ["JACK_NO_START_SERVER"] = "1"
        wm = WindowManager(s)
        standin = Standin(STANDIN_EXE).start()
        feeder = run = None
        lines = []
        try:
            folder = os.path.join(s.root, "music")
            make_songs(folder)
            init = f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n" + COMMON + SCRIPT
            run = AppRun(s, APP, standin.url(), extra_init=init, name="controller")
            seen = 0
            end = time.monotonic() + 150
            report = None
            while time.monotonic() < end and report is None and run.proc.poll() is None:
                while seen < len(run.lines):
                    line = run.lines[seen]
                    seen += 1
                    if line == "LOG PLUG":
                        feeder = subprocess.Popen(FEEDER, env=s.env(), stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL)
                    elif line.startswith("LOG KEY "):
                        run.xdotool("windowfocus", "--sync", run.window or run.find_window())
                        run.key(line[len("LOG KEY "):])
                    elif line.startswith("LOG REC "):
                        _, _, tag, sink = line.split(" ", 3)
                        hz, rms = tone_hz(record_sink(s.env(), sink, 1.2), 48000)
                        heard[tag] = (round(hz), round(rms, 3))
                    elif line.startswith("LOG SHOT ") and SHOTS:
                        os.makedirs(SHOTS, exist_ok=True)
                        s.screenshot(os.path.join(SHOTS, line[len("LOG SHOT "):]))
                    elif line.startswith("LOG REPORT "):
                        report = json.loads(line[len("LOG REPORT "):])
                time.sleep(0.05)
        finally:
            if run:
                lines = list(run.lines)
                run.stop()
            if feeder and feeder.poll() is None:
                feeder.terminate()
                feeder.wait(timeout=10)
            standin.stop()
            wm.stop()
            for d in (jack_dir, pulse_dir):
                subprocess.run(["bash", SOUND, "stop", d], capture_output=True, timeout=30)

    print("report:", json.dumps(report), json.dumps(heard))
    if report is None:
        print("FAILED: no report\n" + "\n".join(lines[-40:]))
        return 1
    r = report
    check(problems, not r.get("error"), f"page error {r.get('error')}")
    check(problems, r.get("lastInDialog") is True, "the controller section does not end the settings dialog")
    check(problems, (r.get("foundMs") or 99999) <= 2500, f"the port appeared after {r.get('foundMs')} ms")
    check(problems, "DDJ-400" in (r.get("device") or ""), f"device chosen: {r.get('device')}")
    check(problems, r.get("preset") == "ddj-400", f"map chosen: {r.get('preset')}")
    check(problems, near(heard, "midi", 440, 6), f"deck A after note 144/11: {heard.get('midi')}")
    check(problems, r.get("keyPlays") is True, "q did not play deck A")
    check(problems, r.get("searchField") is not True or (r.get("typed") == "q" and r.get("playsFromField") is False),
          f"q in the search field: {r.get('typed')!r}, deck playing {r.get('playsFromField')}")
    before, full, after = r.get("before") or [], r.get("full") or [], r.get("after") or []
    check(problems, len(full) == 3 and full[0] <= 30 and full[1] <= 30, f"Space: sections {before} -> {full}")
    check(problems, after == before, f"second Space: sections {full} -> {after}, before {before}")
    check(problems, r.get("dialogAfterSpace") is False and r.get("dialogAfterSecondSpace") is False,
          "Space also pressed the focused Settings button")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("controller console e2e passed; port found after", r.get("foundMs"), "ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
