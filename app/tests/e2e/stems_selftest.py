#!/usr/bin/env python3
"""End to end through the real application: a watched folder's 40 s song (a
1 kHz tone) is loaded onto deck A and played on a PulseAudio null sink, then
separated with the time-branch test model in the models folder (each stem
a fixed share of the song: vocals 0.4). The driver records the sink with
the plain track and with the vocals alone in `stemGains`, expects the
second at 0.4 of the first, and checks that `stems_export` wrote the chosen
stems into a folder."""

import json
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, HERE)
from e2e_common import read_report, record_sink, tone_hz  # noqa: E402

APP = sys.argv[1]
SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")

INIT = r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const r = {};
  const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
  try {
    const finished = new Promise((res) => ipc.listen("library-scan", (e) => { if (e.payload.finished) res(e.payload); }));
    const folderId = await ipc.invoke("library_add_folder", { path: window.__TEST_FOLDER__ });
    await finished;
    const tracks = await ipc.invoke("library_tracks", { folderId });
    const id = tracks[0].id;
    const outputs = await ipc.invoke("audio_list_outputs", {});
    const sink = outputs.find((o) => o.name.includes("e2e_out") || o.id.endsWith(":e2e_out"));
    r.sinkFound = !!sink;
    await ipc.invoke("audio_set_devices", { master: sink ? sink.id : "", headset: "" });
    const progress = new ipc.Channel(() => {});
    await ipc.invoke("deck_load", { deck: 0, source: "local-track:" + id, onProgress: progress });
    await ipc.invoke("audio_send_many", { messages: [
      { type: "volume", value: 1 },
      { type: "output", deck: 0, gain: 1 },
      { type: "mix", deck: 0, trim: 1, highDb: 0, midDb: 0, lowDb: 0, lowpass: 20000, highpass: 10, channel: 1 },
      { type: "attach", deck: 0, seq: 1 },
      { type: "play", deck: 0, seq: 2 },
    ] });
    const statuses = [];
    const ended = new Promise((res) => ipc.listen("stems", (e) => {
      statuses.push(e.payload.status);
      if (e.payload.status === "ready" || e.payload.status === "failed") res(e.payload);
    }));
    await ipc.invoke("stems_separate", { deck: 0, model: "htdemucs", track: id });
    const last = await ended;
    r.status = last.status;
    r.message = last.message;
    r.device = last.device;
    r.statuses = statuses.filter((s, i) => s !== statuses[i - 1]);
    await ipc.invoke("stems_use", { deck: 0, on: false });
    await sleep(300);
    await ipc.invoke("selftest_log", { line: "plain" });
    await sleep(2500);
    await ipc.invoke("stems_use", { deck: 0, on: true });
    await ipc.invoke("audio_send_many", { messages: [{ type: "stemGains", deck: 0, gains: [1, 0, 0, 0] }] });
    await sleep(300);
    await ipc.invoke("selftest_log", { line: "vocals" });
    await sleep(2500);
    const st = await ipc.invoke("audio_status", {});
    r.playing = st.playing[0];
    await ipc.invoke("audio_release", {});
    r.exported = await ipc.invoke("stems_export", { track: id, dest: window.__EXPORT_FOLDER__,
      parts: ["vocals", "other"], title: "Two Tones" });
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r, null, 1) });
});
"""


def tone_level(samples):
    """The median over the cycles of the left channel of each cycle's peak:
    a short dropout or repeat of the sound server does not move it."""
    left = samples[0::2]
    rising = [i for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
    peaks = sorted(max(abs(x) for x in left[a:b]) for a, b in zip(rising, rising[1:]) if b > a)
    return peaks[len(peaks) // 2] if peaks else 0.0


def main():
    with DesktopSession() as s:
        sound_dir = os.path.join(s.root, "sound")
        p = subprocess.run(["bash", SOUND, "pulse", sound_dir, "e2e_out:48000:2"], capture_output=True, text=True,
                           timeout=60)
        if p.returncode == 2:
            print("FAILED: PulseAudio is not installed (run scripts/setup)")
            return 1
        if p.returncode != 0:
            print("could not start PulseAudio: " + p.stderr)
            return 1
        sound_env = dict(line.split("=", 1) for line in p.stdout.split() if "=" in line)
        try:
            folder = os.path.join(s.root, "music")
            export = os.path.join(s.root, "export")
            os.makedirs(folder)
            os.makedirs(export)
            song = os.path.join(folder, "tones.flac")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=frequency=1000:duration=40", "-ac", "2", "-ar", "44100",
                            "-metadata", "title=Two Tones", song], check=True, timeout=60)
            models = os.path.join(s.data_dir(), "models")
            os.makedirs(models)
            subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "make_test_model.py"), "stems-time",
                            os.path.join(models, "htdemucs-v2-fp16.onnx")], check=True, timeout=60)
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write("window.__TEST_FOLDER__ = " + json.dumps(folder) + ";\nwindow.__EXPORT_FOLDER__ = " +
                        json.dumps(export) + ";\n" + INIT)
            env = s.env({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init})
            env.update(sound_env)
            app = subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            out_lines = []
            recorded = {}
            recorders = []
            for line in app.stdout:
                out_lines.append(line)
                for mark in ("plain", "vocals"):
                    if line.strip() == "LOG " + mark:
                        t = threading.Thread(target=lambda m=mark: recorded.__setitem__(m, record_sink(env)))
                        t.start()
                        recorders.append(t)
            app.wait(timeout=150)
            for t in recorders:
                t.join()
            err = app.stderr.read()
        finally:
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)

        out = "".join(out_lines)
        expect = {"sinkFound": True, "status": "ready", "device": "processor", "playing": True,
                  "exported": [os.path.join(export, "Two Tones (Vocal).wav"),
                               os.path.join(export, "Two Tones (Melody).wav")]}
        _, problems = read_report(out, app.returncode, expect)
        plain_hz, _ = tone_hz(recorded.get("plain", []), 48000)
        plain = tone_level(recorded.get("plain", []))
        vocals = tone_level(recorded.get("vocals", []))
        ratio = vocals / plain if plain > 0 else 0.0
        if not (970 <= plain_hz <= 1030) or plain < 0.05:
            problems.append(f"the plain track carried {plain_hz:.0f} Hz at a peak of {plain:.3f}")
        if not (0.38 <= ratio <= 0.42):
            problems.append(f"the vocals alone are at {ratio:.3f} of the plain level ({vocals:.4f} of {plain:.4f} peak), expected 0.4")
        for name in ("Two Tones (Vocal).wav", "Two Tones (Melody).wav"):
            path = os.path.join(export, name)
            if not os.path.exists(path) or os.path.getsize(path) != 44 + 8 * 40 * 44100:
                problems.append(f"{name} is missing or of the wrong size")
        if problems:
            print("stdout:\n" + out + "\nstderr:\n" + err[-3000:])
            print("FAILED: " + "; ".join(problems))
            return 1
        print(f"stems self-test passed: vocals alone at {ratio:.3f} of the plain level ({plain:.3f} peak)")
        return 0


if __name__ == "__main__":
    sys.exit(main())
