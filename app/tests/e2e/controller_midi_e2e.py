#!/usr/bin/env python3
"""End to end: the interface's desktop MIDI access in the real application
against a JACK server (dummy driver). The MIDI peer's device mode, a JACK
client named like a DDJ-400 with a port of each direction (it repeats a
note-on 144/11 and writes what it receives), stands in for the controller.
The page finds the port through navigator.requestMIDIAccess, its "midi"
permission answers "granted", a handler gets the controller's note and the
desk takes its route; the play lamp sent to the output named like the
input comes back on the device; unplugging the device takes the port out
of the list within a poll and stops listening, plugging it back brings a
new port that listens again. A device replaced between two polls keeps its
input object and its listening. Last, the mapping export's page download,
twice, lands in the Downloads folder (made by the application: user-dirs
are not set up) under its name and then with " (2)", and the self-test
harness's full run reports what a "Morvink Test" port sent."""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, HERE)
from e2e_common import read_report  # noqa: E402

APP = sys.argv[1]
PEER = sys.argv[2]
SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")
DEVICE = [PEER, "device", "DDJ-400"]  # 144/11 every 0.5 s at 48 kHz
FEEDER = [PEER, "device", "Morvink Test"]
MAPPING = json.dumps({"app": "morvink-dj-mapping", "version": 1, "presetId": "ddj-400", "map": {}, "keyboard": {}},
                     indent=2)

# The interface runs (it installs the desktop MIDI access); this script
# drives that access as the controller code does and records the MIDI
# commands it sends.
INIT = r"""
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
  const log = (line) => ipc.invoke("selftest_log", { line });
  const waitFor = async (pred, ms) => {
    for (const end = Date.now() + ms; Date.now() < end && !pred(); ) await sleep(20);
    return pred();
  };
  // The page script keeps the message handler it found, so the commands are
  // watched through the interface's own bridge client.
  const calls = [];
  window.__MORVINK_SELFTEST_OBSERVE__ = (cmd, outcome) => {
    if (cmd.startsWith("midi_") && cmd !== "midi_ports" && cmd !== "midi_send") calls.push(cmd + " " + outcome);
  };
  const r = {};
  try {
    r.installed = await waitFor(() => typeof navigator.requestMIDIAccess === "function", 5000);
    r.permission = (await navigator.permissions.query({ name: "midi" })).state;
    const access = await navigator.requestMIDIAccess({ sysex: false });
    let changes = 0;
    access.onstatechange = () => changes++;
    const find = () => [...access.inputs.values()].find((p) => /DDJ-?400/i.test(p.name));
    r.found = await waitFor(() => !!find(), 3000);
    const input = find();
    r.name = input.name;
    r.id = input.id;
    const got = [];
    input.onmidimessage = (e) => got.push([...e.data]);
    input.route({ "play:0": { s: 144, n: 11 }, "pad1:0": { s: 151, n: 0 }, "tempo:0": { s: 176, n: 0, l: 32, i: 1 } },
                { jogTicks: 720, padStatus: [151, 153], padShiftStatus: [152, 154], padLayers: { cues: 0, loop: 96 },
                  padJumpLayer: 32 });
    r.received = await waitFor(() => got.some((m) => m[0] === 144 && m[1] === 11), 3000);
    r.first = got[0];
    // The play lamp goes to the output of the input's name: the same device.
    const lamp = [...access.outputs.values()].find((o) => o.name === input.name);
    r.lampOutput = lamp ? lamp.id : null;
    if (lamp) lamp.send([144, 11, 127]);
    await sleep(500);

    await log("unplug");
    const t0 = Date.now();
    r.unplugged = await waitFor(() => !find(), 3000);
    r.unplugMs = Date.now() - t0;
    r.changedOnUnplug = changes > 0;
    input.onmidimessage = null;  // the controller clears the old input's handler

    await log("plug");
    r.plugged = await waitFor(() => !!find(), 6000);
    const again = find();
    r.newObject = again !== input;
    got.length = 0;
    again.onmidimessage = (e) => got.push([...e.data]);
    r.receivedAgain = await waitFor(() => got.length > 0, 3000);

    // Replaced between two polls: the port list looks the same.
    const before = changes;
    await log("replug");
    await sleep(3000);
    r.keptObject = find() === again && changes === before;
    got.length = 0;
    r.listeningSurvivedReplug = await waitFor(() => got.length > 0, 2000);
    again.onmidimessage = null;
    await sleep(200);
    r.calls = calls;
    // The mapping export is a page download of a blob.
    // Twice: the second may not write over the first.
    const file = JSON.stringify({ app: "morvink-dj-mapping", version: 1, presetId: "ddj-400", map: {}, keyboard: {} }, null, 2);
    for (let i = 0; i < 2; i++) {
      const url = URL.createObjectURL(new Blob([file], { type: "application/json" }));
      const link = document.createElement("a");
      link.href = url;
      link.download = "morvink-dj-ddj-400.json";
      document.body.append(link);
      link.click();
      link.remove();
      await sleep(1500);
    }
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r, null, 1) });
});
"""


def main():
    with DesktopSession() as s:
        sound_dir = os.path.join(s.root, "sound")
        feeder = app = None
        try:
            p = subprocess.run(["bash", SOUND, "jack", sound_dir, "48000", "256"], capture_output=True, text=True,
                               timeout=60)
            if p.returncode == 2:
                print("jackd is not installed (run scripts/setup)")
                return 1
            if p.returncode != 0:
                raise RuntimeError("could not start jack: " + p.stderr)
            extra = dict(line.split("=", 1) for line in p.stdout.split() if "=" in line)
            extra["JACK_NO_START_SERVER"] = "1"
            env = s.env(extra)

            device_log = os.path.join(s.root, "device.log")

            def plug():
                with open(device_log, "a") as log:
                    return subprocess.Popen(DEVICE, env=env, stdout=log, stderr=subprocess.STDOUT)

            def unplug(proc):
                # A JACK client killed outright can keep the server from
                # ending cleanly (its registration then stays behind).
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

            # No user-dirs: the Downloads folder is the application's to make.
            if os.path.exists(os.path.join(s.root, "config", "user-dirs.dirs")):
                raise RuntimeError("the session has user-dirs set up")
            feeder = plug()
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write(INIT)
            env.update({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init})
            app = subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
            out_lines = []
            for line in app.stdout:
                out_lines.append(line)
                step = line.strip()
                if step == "LOG unplug":
                    unplug(feeder)
                elif step == "LOG plug":
                    feeder = plug()
                elif step == "LOG replug":
                    time.sleep(0.3)  # just after a poll has seen the port
                    unplug(feeder)
                    feeder = plug()
            app.wait(timeout=120)
            err = app.stderr.read()

            # The harness's full run lists the ports and counts what a
            # "Morvink Test" port sends it.
            unplug(feeder)
            feeder = subprocess.Popen(FEEDER, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            with open(init, "w") as f:
                f.write('window.__MORVINK_SELFTEST__ = true; window.__MORVINK_SELFTEST_TRACK__ = "full";\n')
            harness = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=120)
        finally:
            if app and app.poll() is None:
                app.kill()
            if feeder and feeder.poll() is None:
                unplug(feeder)
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)

        downloads = sorted(os.path.relpath(os.path.join(d, f), s.root) for d, _, files in os.walk(s.root)
                           for f in files if f.startswith("morvink-dj-"))
        with open(device_log) as f:
            device_lines = f.read().splitlines()
        out = "".join(out_lines)
        expect = {"installed": True, "permission": "granted", "found": True, "name": "DDJ-400",
                  "id": "DDJ-400#1", "received": True, "first": [144, 11, 64], "lampOutput": "DDJ-400#1",
                  "unplugged": True, "changedOnUnplug": True, "plugged": True, "newObject": True,
                  "receivedAgain": True, "keptObject": True, "listeningSurvivedReplug": True}
        report, problems = read_report(out, app.returncode, expect)
        if report:
            if report.get("unplugMs", 9999) > 2500:
                problems.append(f"the port left the list after {report['unplugMs']} ms")
            calls = report.get("calls", [])
            if not calls[:2] == ["midi_listen ok", "midi_route ok"] or any(not c.endswith(" ok") for c in calls):
                problems.append(f"MIDI commands: {calls!r}")
        full, full_problems = read_report(harness.stdout, harness.returncode, {"midiFirst": [144, 11, 64]})
        problems += ["full run: " + p for p in full_problems]
        if "got 90 0B 7F" not in device_lines:
            problems.append(f"the play lamp did not come back on the device: {device_lines[:20]!r}")
        if "Morvink Test" not in full.get("midiInputs", []) or full.get("midiReceived", 0) < 2:
            problems.append(f"full run: inputs {full.get('midiInputs')!r}, {full.get('midiReceived')!r} received")
        saved = ["home/Downloads/morvink-dj-ddj-400 (2).json", "home/Downloads/morvink-dj-ddj-400.json"]
        if downloads != saved:
            problems.append(f"the exported mapping landed at {downloads!r}")
        else:
            for name in saved:
                with open(os.path.join(s.root, name)) as f:
                    if f.read() != MAPPING:
                        problems.append(f"{name} does not hold the exported mapping")
        if problems:
            print("stdout:\n" + out + "\nstderr:\n" + err[-3000:])
            print("FAILED: " + "; ".join(problems))
            return 1
        print("controller MIDI access passed; port gone after", report.get("unplugMs"), "ms")
        return 0


if __name__ == "__main__":
    sys.exit(main())
