#!/usr/bin/env python3
"""End to end through the real application with a MIDI controller on a
JACK server (dummy driver) and a PulseAudio null sink. The page lists the
ports, listens to the driver's controller, routes its note to play on deck
A and loads a 1 kHz tone; the driver's press must make the tone come out of
the sink with no transport message from the page, and the page gets the
press in a batch. After a reload the old listen's channel stays silent, a
new listen without routes plays nothing, and a send reaches the receiving
device on the output opened before the reload."""

import json
import os
import queue
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, HERE)
from e2e_common import KEEP_INTERFACE_OUT, read_report, record_sink, tone_hz  # noqa: E402

APP = sys.argv[1]
PEER = sys.argv[2]
SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")

# Only this script talks to the bridge (the interface would poll ports and
# send messages of its own).
INIT = KEEP_INTERFACE_OUT + r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
  const log = (line) => ipc.invoke("selftest_log", { line });
  const waitFor = async (pred, ms) => {
    for (const end = Date.now() + ms; Date.now() < end && !pred(); ) await sleep(20);
    return pred();
  };
  const phase = sessionStorage.getItem("midi-phase") || "1";
  const r = phase === "1" ? {} : JSON.parse(sessionStorage.getItem("midi-report"));
  // Outputs on the sink, the tone on deck A, attached and ready on the desk.
  const loadTone = async () => {
    const outputs = await ipc.invoke("audio_list_outputs", {});
    const sink = outputs.find((o) => o.name.includes("e2e_out") || o.id.endsWith(":e2e_out"));
    await ipc.invoke("audio_set_devices", { master: sink ? sink.id : "", headset: "" });
    const load = await ipc.invoke("deck_load", { deck: 0, source: "file://" + window.__TEST_TONE__,
                                                 onProgress: new ipc.Channel(() => {}) });
    await ipc.invoke("audio_send_many", { messages: [
      { type: "volume", value: 1 },
      { type: "output", deck: 0, gain: 1 },
      { type: "mix", deck: 0, trim: 1, highDb: 0, midDb: 0, lowDb: 0, lowpass: 20000, highpass: 10, channel: 1 },
      { type: "attach", deck: 0, seq: 1 },
      { type: "deckInfo", deck: 0, ready: true, padMode: "cues", cue: 0, hotCues: [], vinyl: false, quant: false,
        loopSize: 4 },
    ] });
    return Math.round(load.duration * 10) / 10;
  };
  try {
    if (phase === "1") {
      const batches = [];
      const channel = new ipc.Channel((m) => batches.push(...m));  // the page's first channel
      const ports = await ipc.invoke("midi_ports", {});
      const input = ports.inputs.find((p) => p.name === "e2e-peer");
      const output = ports.outputs.find((p) => p.name === "e2e-peer-in");
      r.ports = [input ? input.id : null, output ? output.id : null];
      r.ownListed = [...ports.inputs, ...ports.outputs].some((p) => p.name.startsWith("morvink-"));
      await ipc.invoke("midi_listen", { id: input.id, onMessage: channel });
      await ipc.invoke("midi_route", { id: input.id, bindings: [[0x90, 0x3C, null, null, null, "play:0"]],
                                       jogTicks: 720 });
      r.duration = await loadTone();
      await log("press");
      r.batch = (await waitFor(() => batches.length > 0, 5000)) ? batches[0][1] : null;
      r.numbered = batches.length > 0 && batches[0][0] > 0;
      await log("playing");
      await sleep(2000);
      const st = await ipc.invoke("audio_status", {});
      r.played = st.playing[0] && st.positions[0] > 1.0;
      // The first send opens the output; JACK may drop what is written in
      // the same moment as the connection is made, so the checked send
      // comes a little later.
      await ipc.invoke("midi_send", { id: output.id, bytes: [0xB0, 0x10, 0x00] });
      await sleep(300);
      await ipc.invoke("midi_send", { id: output.id, bytes: [0xB0, 0x10, 0x01] });
      sessionStorage.setItem("midi-phase", "2");
      sessionStorage.setItem("midi-report", JSON.stringify(r));
      location.reload();
      return;
    }
    // Same id as the old listen's channel: the old input must not reach it.
    const stray = [];
    new ipc.Channel((m) => stray.push(...m));
    await loadTone();
    await log("press");
    await sleep(1500);
    const batches = [];
    const channel = new ipc.Channel((m) => batches.push(...m));
    await ipc.invoke("midi_listen", { id: r.ports[0], onMessage: channel });
    await log("press");
    r.batchAfterReload = (await waitFor(() => batches.length > 0, 5000)) ? batches[0][1] : null;
    await log("quiet");
    await sleep(2000);
    const st = await ipc.invoke("audio_status", {});
    r.playedAfterReload = st.playing[0];
    await ipc.invoke("midi_send", { id: r.ports[1], bytes: [0xB0, 0x10, 0x02] });
    await sleep(500);
    r.stray = stray.length;
    await ipc.invoke("audio_release", {});
  } catch (e) {
    r.error = String(e);
  }
  sessionStorage.removeItem("midi-phase");
  await ipc.invoke("selftest_report", { report: JSON.stringify(r, null, 1) });
});
"""


def start_sound(sound_dir):
    env = {}
    for args in (["pulse", sound_dir, "e2e_out:48000:2"], ["jack", sound_dir, "48000", "256"]):
        p = subprocess.run(["bash", SOUND] + args, capture_output=True, text=True, timeout=60)
        if p.returncode == 2:
            raise RuntimeError(args[0] + " is not installed (run scripts/setup)")
        if p.returncode != 0:
            raise RuntimeError("could not start " + args[0] + ": " + p.stderr)
        env.update(line.split("=", 1) for line in p.stdout.split() if "=" in line)
    env["JACK_NO_START_SERVER"] = "1"
    return env


def main():
    with DesktopSession() as s:
        sound_dir = os.path.join(s.root, "sound")
        peer = app = None
        peer_lines = queue.Queue()
        recordings = []
        try:
            env = s.env(start_sound(sound_dir))
            peer = subprocess.Popen([PEER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            threading.Thread(target=lambda: [peer_lines.put(line.strip()) for line in peer.stdout],
                             daemon=True).start()
            if peer_lines.get(timeout=20) != "ready":
                raise RuntimeError("the MIDI peer did not start")

            song = os.path.join(s.root, "tone.wav")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=1000:duration=8",
                            "-ac", "2", "-ar", "44100", song], check=True, timeout=60)
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write("window.__TEST_TONE__ = " + json.dumps(song) + ";\n" + INIT)
            env.update({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init})

            app = subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
            out_lines = []
            recorders = []
            for line in app.stdout:
                out_lines.append(line)
                step = line.strip()
                if step == "LOG press":
                    peer.stdin.write("press\n")
                    peer.stdin.flush()
                elif step in ("LOG playing", "LOG quiet"):
                    slot = []
                    recordings.append(slot)
                    recorders.append(threading.Thread(target=lambda slot=slot: slot.append(record_sink(env))))
                    recorders[-1].start()
            app.wait(timeout=120)
            for t in recorders:
                t.join()
            err = app.stderr.read()
        finally:
            if app and app.poll() is None:
                app.kill()
            if peer:
                peer.stdin.close()
                peer.wait(timeout=10)
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)

        peer_out = []
        while not peer_lines.empty():
            peer_out.append(peer_lines.get())
        out = "".join(out_lines)
        expect = {"ports": ["e2e-peer#1", "e2e-peer-in#1"], "ownListed": False,
                  "duration": 8.0, "batch": [0x90, 0x3C, 0x7F], "numbered": True, "played": True,
                  "stray": 0, "batchAfterReload": [0x90, 0x3C, 0x7F], "playedAfterReload": False}
        _, problems = read_report(out, app.returncode, expect)
        levels = [tone_hz(slot[0] if slot else [], 48000) for slot in recordings]
        if len(levels) != 2:
            problems.append(f"{len(levels)} recordings, expected 2")
        else:
            (hz, rms), (_, quiet) = levels
            if not (970 <= hz <= 1030) or rms < 0.03:
                problems.append(f"after the press the sink carried {hz:.0f} Hz at RMS {rms:.3f}, expected 1 kHz")
            if quiet > 0.005:
                problems.append(f"an unrouted press left RMS {quiet:.3f} on the sink")
        received = [line for line in peer_out if line.startswith("got ") and line != "got B0 10 00"]
        if received != ["got B0 10 01", "got B0 10 02"]:
            problems.append(f"the receiving device got {received!r}")
        opened = [line for line in peer_out if line.startswith("registered ")]
        if len(opened) != 1:
            problems.append(f"output ports opened: {opened!r}, expected one across the reload")
        if problems:
            print("stdout:\n" + out + "\nstderr:\n" + err[-3000:] + "\npeer:\n" + "\n".join(peer_out))
            print("FAILED: " + "; ".join(problems))
            return 1
        print(f"MIDI self-test passed: {levels[0][0]:.0f} Hz at RMS {levels[0][1]:.3f} after the press, "
              f"RMS {levels[1][1]:.4f} after the unrouted one")
        return 0


if __name__ == "__main__":
    sys.exit(main())
