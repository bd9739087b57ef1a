#!/usr/bin/env python3
"""End to end through the real application: a watched folder is scanned, a
song from it is loaded onto deck A with its waveform, outputs open on a
PulseAudio null sink, "attach" and "play" go through the bridge, and the
driver records the sink to check that the song's 1 kHz tone comes out."""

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
    r.scan = await finished;
    const tracks = await ipc.invoke("library_tracks", { folderId });
    r.tracks = tracks.map((t) => t.title + " | " + t.duration_ms);
    const outputs = await ipc.invoke("audio_list_outputs", {});
    const sink = outputs.find((o) => o.name.includes("e2e_out") || o.id.endsWith(":e2e_out"));
    r.sinkFound = !!sink;
    await ipc.invoke("audio_set_devices", { master: sink ? sink.id : "", headset: "" });
    const progress = new ipc.Channel(() => {});
    const load = await ipc.invoke("deck_load", { deck: 0, source: "local-track:" + tracks[0].id, onProgress: progress });
    r.duration = Math.round(load.duration * 10) / 10;
    r.waveform = load.peaks.low.length;
    await ipc.invoke("audio_send_many", { messages: [
      { type: "volume", value: 1 },
      { type: "output", deck: 0, gain: 1 },
      { type: "mix", deck: 0, trim: 1, highDb: 0, midDb: 0, lowDb: 0, lowpass: 20000, highpass: 10, channel: 1 },
      { type: "attach", deck: 0, seq: 1 },
      { type: "play", deck: 0, seq: 2 },
    ] });
    await ipc.invoke("selftest_log", { line: "playing" });
    await sleep(2500);
    const st = await ipc.invoke("audio_status", {});
    r.playing = st.playing[0];
    r.moved = st.positions[0] > 1.0;
    r.rendered = st.rendered_blocks > 100;
    await ipc.invoke("audio_release", {});
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r, null, 1) });
});
"""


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
            os.makedirs(folder)
            song = os.path.join(folder, "tone.flac")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=1000:duration=8",
                            "-ac", "2", "-ar", "44100", "-metadata", "title=Test Tone", song], check=True, timeout=60)
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write("window.__TEST_FOLDER__ = " + json.dumps(folder) + ";\n" + INIT)
            env = s.env({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init})
            env.update(sound_env)
            app = subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            out_lines = []
            recorded = {}

            def record():
                recorded["samples"] = record_sink(env)

            recorder = None
            for line in app.stdout:
                out_lines.append(line)
                if line.strip() == "LOG playing" and recorder is None:
                    recorder = threading.Thread(target=record)
                    recorder.start()
            app.wait(timeout=120)
            if recorder:
                recorder.join()
            err = app.stderr.read()
        finally:
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)

        out = "".join(out_lines)
        expect = {"tracks": ["Test Tone | 8000"], "sinkFound": True, "duration": 8.0, "waveform": 800,
                  "playing": True, "moved": True, "rendered": True}
        _, problems = read_report(out, app.returncode, expect)
        hz, rms = tone_hz(recorded.get("samples", []), 48000)
        if not (970 <= hz <= 1030) or rms < 0.05:
            problems.append(f"the sink carried {hz:.0f} Hz at RMS {rms:.3f}, expected the 1 kHz tone")
        if problems:
            print("stdout:\n" + out + "\nstderr:\n" + err[-3000:])
            print("FAILED: " + "; ".join(problems))
            return 1
        print(f"play self-test passed: {hz:.0f} Hz at RMS {rms:.3f} on the sink")
        return 0


if __name__ == "__main__":
    sys.exit(main())
