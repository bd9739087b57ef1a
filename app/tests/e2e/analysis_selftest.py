#!/usr/bin/env python3
"""End to end through the real application: a watched folder holding a
30 s click track at 120 BPM is scanned, the song is queued for analysis
with the tiny test models in the models folder, its "done" event arrives
and library_analysis answers the stored record with bpm 120.0."""

import array
import json
import math
import os
import subprocess
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

APP = sys.argv[1]
MODELS = {"mel": "beat-this-mel-v1.onnx", "beat": "beat-this-v1.onnx", "vocal": "firered-aed-v1.onnx",
          "key": "skey-v1.onnx"}

INIT = r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const r = {};
  try {
    const finished = new Promise((res) => ipc.listen("library-scan", (e) => { if (e.payload.finished) res(e.payload); }));
    const folderId = await ipc.invoke("library_add_folder", { path: window.__TEST_FOLDER__ });
    await finished;
    const tracks = await ipc.invoke("library_tracks", { folderId });
    const id = tracks[0].id;
    const statuses = [];
    const ended = new Promise((res) => ipc.listen("analysis", (e) => {
      if (e.payload.id !== id) return;
      statuses.push(e.payload.status);
      if (e.payload.status === "done" || e.payload.status === "failed") res(e.payload);
    }));
    await ipc.invoke("analysis_queue", { items: [{ id, source: "local-track:" + id }] });
    const last = await ended;
    r.status = last.status;
    r.message = last.message;
    r.statuses = statuses.filter((s, i) => s !== statuses[i - 1]);
    const stored = await ipc.invoke("library_analysis", { ids: [id] });
    r.bpm = stored[id] ? stored[id].features.bpm : null;
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r, null, 1) });
});
"""


def write_clicks(path, seconds=30, rate=44100):
    frames = array.array("h", [0] * (seconds * rate * 2))
    for beat, at in enumerate(range(0, seconds * rate - rate // 200, rate // 2)):
        amp = 0.9 if beat % 4 == 0 else 0.45
        for i in range(rate // 200):
            v = int(round(amp * math.sin(2 * math.pi * 2000 * i / rate) * 32767))
            frames[2 * (at + i)] = frames[2 * (at + i) + 1] = v
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames.tobytes())


def main():
    with DesktopSession() as s:
        folder = os.path.join(s.root, "music")
        os.makedirs(folder)
        write_clicks(os.path.join(folder, "clicks.wav"))
        models = os.path.join(s.data_dir(), "models")
        os.makedirs(models)
        for kind, name in MODELS.items():
            subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "make_test_model.py"), kind,
                            os.path.join(models, name)], check=True, timeout=60)
        init = os.path.join(s.root, "init.js")
        with open(init, "w") as f:
            f.write("window.__TEST_FOLDER__ = " + json.dumps(folder) + ";\n" + INIT)
        env = s.env({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init})
        app = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=150)
        out = app.stdout
        problems = []
        if app.returncode != 0:
            problems.append(f"exit code {app.returncode}")
        start = out.find("SELFTEST ")
        report = json.loads(out[start + 9:]) if start >= 0 else {}
        expect = {"status": "done", "statuses": ["waiting", "working", "done"], "bpm": 120.0}
        for k, v in expect.items():
            if report.get(k) != v:
                problems.append(f"{k}: expected {v!r}, got {report.get(k)!r}")
        if report.get("error"):
            problems.append("page error: " + report["error"])
        if problems:
            print("stdout:\n" + out + "\nstderr:\n" + app.stderr[-3000:])
            print("FAILED: " + "; ".join(problems))
            return 1
        print("analysis self-test passed: done, bpm 120.0")
        return 0


if __name__ == "__main__":
    sys.exit(main())
