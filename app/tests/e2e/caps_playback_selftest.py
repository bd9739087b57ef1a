#!/usr/bin/env python3
"""End to end: the harness's "caps" mode with real playback. The stand-in's
search names one playable 40 s song; the interface's muted audio element
loads it from the local API (morvink-api://), plays 25 s, seeks to 0.7 of
its length and plays on. A second run plays the same address unmuted and
the driver records the PulseAudio null sink: the song's 440 Hz tone."""

import json
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import KEEP_INTERFACE_OUT, read_report, record_sink, start_pulse, stop_pulse, tone_hz  # noqa: E402
from frontend_session import Standin  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SONG = "selftest-song"
SEARCH = {"results": [{"id": SONG, "kind": "track", "title": "Tone", "playUrl": f"/api/mp3/{SONG}"}]}

CAPS_INIT = (
    "window.__MORVINK_SELFTEST__ = true;\n"
    "window.__MORVINK_SELFTEST_TRACK__ = 'caps';\n"
    "localStorage.setItem('cookie:token', 'selftest-token');\n"
)

# The bridge alone, an unmuted element given the local API's address.
LOUD_INIT = KEEP_INTERFACE_OUT + r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const a = new Audio();
  const r = {};
  a.addEventListener("playing", () => ipc.invoke("selftest_log", { line: "playing" }));
  a.src = ipc.schemeUrl("morvink-api", "api/mp3/__SONG__");
  r.src = a.src;
  try { await a.play(); r.played = true; } catch (e) { r.played = String(e); }
  await new Promise((res) => setTimeout(res, 6000));
  r.advanced = a.currentTime > 4;
  r.currentSrc = a.currentSrc;
  await ipc.invoke("selftest_report", { report: JSON.stringify(r) });
});
""".replace("__SONG__", SONG)


def run(s, standin, name, init_text, env_extra, timeout):
    init = os.path.join(s.root, f"{name}.js")
    with open(init, "w") as f:
        f.write(init_text)
    env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init, "MORVINK_SERVICE_URL": standin.url()})
    env.update(env_extra)
    return env, subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def near(value, want, within):
    return isinstance(value, (int, float)) and abs(value - want) <= within


def main():
    problems = []
    with DesktopSession() as s:
        standin = Standin(STANDIN_EXE).start("--song", f"{SONG}:40")
        sound_env, failure = start_pulse(s.root)
        if failure:
            standin.stop()
            print("FAILED: " + failure)
            return 1
        try:
            standin.fault("/api/v3/search", 200, json.dumps(SEARCH))
            _, app = run(s, standin, "caps", CAPS_INIT, sound_env, 100)
            out, err = app.communicate(timeout=100)
            caps, more = read_report(out, app.returncode, {"origin": "morvink://localhost"})
            problems += ["caps: " + m for m in more]
            after, seek = caps.get("after25s", {}), caps.get("afterSeek", {})
            checks = [
                ("startMs", isinstance(caps.get("startMs"), int)),
                ("playError", "playError" not in caps),
                ("after25s.time", near(after.get("time"), 25, 3)),
                ("after25s.duration", near(after.get("duration"), 40, 0.5)),
                ("after25s.events", after.get("events", {}).get("error") == 0),
                ("seekMs", isinstance(caps.get("seekMs"), int)),
                ("afterSeek.time", near(seek.get("time"), 28 + 4, 3)),
                ("afterSeek.events", seek.get("events", {}).get("seeked") == 1),
            ]
            for label, good in checks:
                if not good:
                    problems.append(f"caps: {label} in {json.dumps(caps)[:1500]}")
            if problems:
                problems.append("caps stderr: " + err[-2000:])

            env, app = run(s, standin, "loud", LOUD_INIT, sound_env, 60)
            try:
                # Recorded while the song plays (it starts within a few seconds).
                subprocess.run(["timeout", "20", "sh", "-c", "until pactl list sink-inputs | grep -q Sink; do sleep 0.2; done"],
                               env=env, timeout=30)
                hz, rms = tone_hz(record_sink(env, seconds=2), 48000)
                out, err = app.communicate(timeout=60)
            finally:
                if app.poll() is None:
                    app.kill()
            loud, more = read_report(out, app.returncode, {
                "src": f"morvink-api://localhost/api/mp3/{SONG}", "currentSrc": f"morvink-api://localhost/api/mp3/{SONG}",
                "played": True, "advanced": True})
            problems += ["unmuted: " + m for m in more]
            if not near(hz, 440, 5) or rms < 0.01:
                problems.append(f"unmuted: the sink carried {hz:.1f} Hz at RMS {rms:.4f}, not the 440 Hz song")
        finally:
            stop_pulse(s.root)
            standin.stop()
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("caps playback passed: " + json.dumps({k: caps.get(k) for k in ("startMs", "after25s", "seekMs", "afterSeek")}) + f"; sink {hz:.1f} Hz RMS {rms:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
