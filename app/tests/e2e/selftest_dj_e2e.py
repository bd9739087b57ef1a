#!/usr/bin/env python3
"""End to end: the self-test harness's runs on the DJ page against the service
stand-in, with a PulseAudio null sink. The full run with two file paths
(one holding a space), started once "/dj" is open, loads them onto the
decks, plays deck A and walks the effects; the "library" mode, with the
tiny analysis models, adds a folder of two songs, analyses them, loads the
first and removes the folder. Each run reports once without `error` and
exits 0.

  selftest_dj_e2e.py APP STANDIN"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import start_pulse, stop_pulse  # noqa: E402
from analysis_selftest import MODELS  # noqa: E402
from frontend_session import Standin  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]


def song(path, title, hz, seconds=150):
    """A tagged sine song; the full run seeks to 2:00."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"sine=frequency={hz}:duration={seconds}",
                    "-ac", "2", "-ar", "44100", "-metadata", "title=" + title, "-metadata", "artist=Sine", path],
                   check=True, timeout=120)


# The full run does not navigate: the harness starts once "/dj" is open.
ON_DJ = ("window.__MORVINK_SELFTEST__ = location.pathname === '/dj';\n"
         "if (location.pathname !== '/dj') document.addEventListener('DOMContentLoaded', () => location.replace('/dj'));\n")


def run_mode(s, standin, mode, globals_, env_extra, start=""):
    """One harness run: (report or None, stdout, exit code)."""
    init = os.path.join(s.root, "init.js")
    with open(init, "w") as f:
        f.write((start or "window.__MORVINK_SELFTEST__ = true;\n")
                + f"window.__MORVINK_SELFTEST_TRACK__ = {json.dumps(mode)};\n"
                + "".join(f"window.{k} = {json.dumps(v)};\n" for k, v in globals_.items())
                + "localStorage.setItem('cookie:token', 'standin-token');\n")
    env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init, "MORVINK_SERVICE_URL": standin.url()})
    env.update(env_extra)
    try:
        p = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=240)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return None, out + "\n(timed out)", None
    at = p.stdout.find("SELFTEST ")
    report = None
    if at >= 0:
        try:
            report = json.JSONDecoder().raw_decode(p.stdout[at + len("SELFTEST "):])[0]
        except ValueError:
            report = None
    return report, p.stdout, p.returncode


def main():
    problems = []
    with DesktopSession() as s:
        # The tiny analysis models, for the "library" mode's analyses.
        models = os.path.join(s.data_dir(), "models")
        os.makedirs(models)
        for kind, name in MODELS.items():
            subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "make_test_model.py"), kind,
                            os.path.join(models, name)], check=True, timeout=60)
        sound_env, failure = start_pulse(s.root)
        if failure:
            print("FAILED: " + failure)
            return 1
        standin = Standin(STANDIN_EXE).start("--track", "s1:Music One:Stand In", "--track", "s2:Music Two:Stand In")
        try:
            files = os.path.join(s.root, "files")
            os.makedirs(files)
            a, b = os.path.join(files, "deck a.flac"), os.path.join(files, "deck b.flac")
            song(a, "Deck A", 440)
            song(b, "Deck B", 660)
            full, out, code = run_mode(s, standin, a + "|" + b, {}, sound_env, ON_DJ)
            print("full:", json.dumps(full))
            if full is None or code != 0 or "error" in full:
                problems.append(f"full run: exit {code}, report {full}\n" + out[-3000:])
            else:
                if not (full.get("enginePositionMoved") or 0) > 2:
                    problems.append(f"full run: deck A moved {full.get('enginePositionMoved')} s in 3 s")
                if not (full.get("masterPeakMidSong") or 0) > 0.01:
                    problems.append(f"full run: master peak {full.get('masterPeakMidSong')}")
            errors = [line for line in out.splitlines() if line.startswith(("LOG error:", "LOG uncaught:", "LOG rejection:"))]
            if errors:
                problems.append("full run logged:\n" + "\n".join(errors[:10]))

            folder = os.path.join(s.root, "music-test")
            os.makedirs(folder)
            song(os.path.join(folder, "one.flac"), "Library One", 330, 20)
            song(os.path.join(folder, "two.flac"), "Library Two", 550, 20)
            lib, out, code = run_mode(s, standin, "library", {"__MORVINK_SELFTEST_FOLDER__": folder}, sound_env)
            print("library:", json.dumps(lib))
            if lib is None or code != 0 or "error" in lib:
                problems.append(f"library: exit {code}, report {lib}\n" + out[-3000:])
            else:
                if sorted(lib.get("folderTracks") or []) != ["Library One | Sine | 20s", "Library Two | Sine | 20s"]:
                    problems.append(f"library: folder tracks {lib.get('folderTracks')}")
                analysis = lib.get("analysis")
                if not isinstance(analysis, dict) or sorted(analysis.values()) != ["done", "done"]:
                    problems.append(f"library: analysis {analysis}")
                if (lib.get("deck") or {}).get("status") != "ready":
                    problems.append(f"library: deck {lib.get('deck')}")
        finally:
            standin.stop()
            stop_pulse(s.root)
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("self-test dj runs passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
