#!/usr/bin/env python3
"""From a press in the real application to its effect at the sound server's
output, on a PulseAudio null sink and on `jackd -d dummy` (256-frame
periods), signed in at the service stand-in under Xvfb.

On each path the page presses 20 times each: "play" on a deck holding a
440 Hz tone (the tone's start), an EQ kill of the band holding it (the
level's fall) and a sample pad (the sound's start). Each press's page time
(wall clock) is matched with the moment the effect is heard, found by a tap
on the sink's monitor or on the engine's JACK ports
(morvink_bench_output_latency_tap, which times what it hears by the
server's own latency report). Beside each figure: the output latency
audio_status reports just after the press, and the floor, the same tone
from a bare client (ALSA through the sink's PCM with two 256-frame periods;
a JACK client of its own) from the moment it is asked for to when it is
heard.

Goals: every effect's median within 1.1 x floor + 2 ms on both paths and
within 30 ms on JACK; the reported latency within 10 % of the measured
median.

  output_latency.py APP STANDIN TAP"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E_DIR = os.path.join(HERE, "..", "..", "app", "tests", "e2e")
sys.path.insert(0, E2E_DIR)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "testenv"))
import dj_console_e2e as console  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager, tool_missing  # noqa: E402

APP, STANDIN_EXE, TAP = sys.argv[1], sys.argv[2], sys.argv[3]
SOUND = os.path.join(HERE, "..", "..", "scripts", "testenv", "sound-server.sh")
SINK = "bench_out"
PRESSES = 20
KINDS = {"play": "ON", "eq": "DROP", "pad": "ON"}

SCRIPT = r"""
const PRESSES = %d;
E2E.onConsole(E2E.toneA, async (r, engine, ids) => {
  const [A] = engine.decks;
  await E2E.until("deck A ready", () => A.state.status === "ready");
  const wall = () => (performance.timeOrigin + performance.now()) / 1000;
  const status = () => E2E.ipc().invoke("audio_status");
  const outputs = (await E2E.ipc().invoke("audio_list_outputs")).map((o) => String(o.id));
  r.outputs = outputs;
  const paths = [["pulse", outputs.find((id) => id.includes("%s"))], ["jack", outputs.find((id) => id.startsWith("jack:"))]];
  A.setPadMode("sample");
  A.patch({ sampleBeat: false, sampleLoop: false });
  const pad = () => document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="4"]');
  await E2E.until("the sample pads", () => pad());
  pad().click();  // the first press sends the sound to the native sampler
  r.paths = [];
  for (const [name, id] of paths) {
    if (!id) continue;
    r.paths.push(name);
    engine.applySettings({ ...engine.state.settings, stopSeconds: 0, masterDevice: id, headsetDevice: "" });
    engine.setCrossfader(-1);
    await E2E.sleep(2000);
    await E2E.log("PATH " + name);
    await E2E.sleep(3000);  // the tap starts
    const press = async (kind, act) => {
      const t = wall();
      act();
      await E2E.log("PRESS " + name + " " + kind + " " + t.toFixed(6));
      await E2E.sleep(150);
      const st = await status();
      await E2E.log("REPORTED " + name + " " + kind + " " + st.output_latency_ms + " " + st.glitches);
    };
    A.seek(5);
    for (let i = 0; i < PRESSES; i++) {
      await press("play", () => A.play());
      await E2E.sleep(250);
      A.pause();
      await E2E.sleep(400 + 23 * (i %% 5));
    }
    A.play();
    await E2E.sleep(800);
    for (let i = 0; i < PRESSES; i++) {
      await press("eq", () => A.setEq("mid", -1));
      await E2E.sleep(250);
      A.setEq("mid", 0);
      await E2E.sleep(500 + 23 * (i %% 5));
    }
    A.pause();
    await E2E.sleep(800);
    for (let i = 0; i < PRESSES; i++) {
      await press("pad", () => A.playSample(3));
      await E2E.sleep(500 + 23 * (i %% 5));
    }
    await E2E.log("PATHEND " + name);
    await E2E.sleep(500);
  }
});
"""


class Tap:
    """A running tap; its events as (kind, wall-clock seconds)."""

    def __init__(self, *args):
        self.events = []
        self.proc = subprocess.Popen([TAP, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 2:
                self.events.append((parts[0], float(parts[1])))

    def wait(self, timeout=120):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.thread.join(5)
        return self.events

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
        return self.wait(10)


def effect_times(presses, events, kind):
    """For each press (seconds), ms until the first event of `kind` after it, within a second."""
    out = []
    for t in presses:
        later = [e for k, e in events if k == kind and t < e < t + 1.0]
        if later:
            out.append((later[0] - t) * 1000)
    return out


def drive(s, standin, folder, script, on_line, lead_lines):
    """Runs the page script to its report (10 minutes at most); `on_line` sees every other line, and the
    application's "[audio]" lines (each change of the output lead, and why) are added to `lead_lines`."""
    init = f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n" + script
    run = AppRun(s, APP, standin.url(), extra_init=init, name="output-latency")
    seen, end = 0, time.monotonic() + 600
    try:
        while time.monotonic() < end and run.proc.poll() is None:
            while seen < len(run.lines):
                line = run.lines[seen]
                seen += 1
                if line.startswith("LOG REPORT "):
                    return json.loads(line[len("LOG REPORT "):])
                on_line(line)
            time.sleep(0.05)
    finally:
        lines = list(run.lines)
        run.stop()
        lead_lines += [line.strip() for line in run.stderr if line.startswith("[audio]")]
    return {"error": "no report\n" + "\n".join(lines[-30:])}


def floor(mode_args):
    events = Tap(*mode_args).wait()
    presses = [t for k, t in events if k == "PRESS"]
    return effect_times(presses, events, "ON")


def summary(values):
    if not values:
        return None
    return {"median": round(statistics.median(values), 2), "max": round(max(values), 2), "n": len(values)}


def main():
    missing = tool_missing() or next((t for t in ("sox", "ffmpeg", "jackd") if not shutil.which(t)), None)
    if missing:
        print(f"FAILED: {missing} is not installed (run scripts/setup)")
        return 1
    problems = []
    figures = {}
    with DesktopSession(1600, 1000) as s:
        sound_dir = os.path.join(s.root, "sound")
        jack_dir = os.path.join(s.root, "jack")
        p = subprocess.run(["bash", SOUND, "pulse", sound_dir, SINK + ":48000:2"], capture_output=True, text=True,
                           timeout=60)
        j = subprocess.run(["bash", SOUND, "jack", jack_dir, "48000", "256", "2"], capture_output=True, text=True,
                           timeout=60)
        if p.returncode != 0 or j.returncode != 0:
            print("FAILED: could not start the sound servers: " + p.stderr + j.stderr)
            return 1
        for out in (p.stdout, j.stdout):
            os.environ.update(dict(line.split("=", 1) for line in out.split() if "=" in line))
        wm = WindowManager(s)
        standin = Standin(STANDIN_EXE).start()
        taps, presses, reported, lead_lines = {}, {}, {}, []

        def on_line(line):
            parts = line.split()
            if line.startswith("LOG PATH "):
                name = parts[2]
                taps[name] = Tap("pulse", SINK) if name == "pulse" else Tap("jack", "morvink")
            elif line.startswith("LOG PATHEND "):
                tap = taps.get(parts[2])
                if tap:
                    tap.stop()
            elif line.startswith("LOG PRESS "):
                presses.setdefault((parts[2], parts[3]), []).append(float(parts[4]))
            elif line.startswith("LOG REPORTED "):
                reported.setdefault((parts[2], parts[3]), []).append((float(parts[4]), int(float(parts[5]))))

        try:
            folder = os.path.join(s.root, "music")
            console.make_songs(folder)
            script = 'localStorage.setItem("cookie:morvink-locale", "en");\n' + console.COMMON + SCRIPT % (PRESSES, SINK)
            r = drive(s, standin, folder, script, on_line, lead_lines)
            for tap in taps.values():
                tap.stop()
            if r.get("error"):
                problems.append(r["error"])
            # The floors, with the application gone.
            figures["floor"] = {"pulse": summary(floor(["floor-alsa", SINK, SINK, str(PRESSES)])),
                                "jack": summary(floor(["floor-jack", str(PRESSES)]))}
        finally:
            standin.stop()
            wm.stop()
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)
            subprocess.run(["bash", SOUND, "stop", jack_dir], capture_output=True, timeout=30)
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1

    met = True
    print(f"cores: {os.cpu_count()}, load average {os.getloadavg()[0]:.2f}")
    for path in ("pulse", "jack"):
        fl = figures["floor"][path]
        print(f"{path}: floor (a bare client's tone) median {fl['median'] if fl else None} ms, "
              f"max {fl['max'] if fl else None} ms over {fl['n'] if fl else 0}")
        for kind, event in KINDS.items():
            ms = effect_times(presses.get((path, kind), []), taps[path].events if path in taps else [], event)
            got = summary(ms)
            rep = [v for v, _ in reported.get((path, kind), [])]
            glitches = [g for _, g in reported.get((path, kind), [])]
            rep_median = statistics.median(rep) if rep else None
            goal = 1.1 * fl["median"] + 2 if fl else None
            ok = got is not None and goal is not None and got["median"] <= goal and got["n"] >= PRESSES // 2
            if path == "jack":
                ok = ok and got["median"] <= 30
            close = got is not None and rep_median is not None and abs(rep_median - got["median"]) <= 0.1 * got["median"]
            met = met and ok and close
            print(f"  {kind}: press to effect median {got['median'] if got else None} ms, max "
                  f"{got['max'] if got else None} ms ({got['n'] if got else 0} of {PRESSES} heard); reported "
                  f"{rep_median if rep_median is None else round(rep_median, 2)} ms; glitches so far "
                  f"{max(glitches) if glitches else None}")
            print(f"    goal <= {round(goal, 2) if goal else None} ms (1.1 x floor + 2)"
                  f"{' and <= 30 ms' if path == 'jack' else ''}: {'met' if ok else 'NOT met'}; reported within "
                  f"10 % of measured: {'met' if close else 'NOT met'}")
    print("the output lead's changes, as the application logged them (both paths, in order):")
    for line in lead_lines or ["(none)"]:
        print("  " + line)
    print("every goal " + ("met" if met else "NOT met"))
    print(json.dumps({"figures": figures, "presses": {f"{k[0]}/{k[1]}": len(v) for k, v in presses.items()}}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
