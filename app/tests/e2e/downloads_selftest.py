#!/usr/bin/env python3
"""End to end through the real application and its web view: the page adds
three songs of the service stand-in to the downloads queue and follows the
`downloads` event to completion; a finished song fetched on `morvink-api`
comes from the file (nothing reaches the stand-in) and deck_load of it reads
the disk; downloads_export writes "Title - Artist.mp3" to the Downloads
folder; dbus-monitor on the private session bus sees the taskbar updates and
the summary notification."""

import json
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

APP = sys.argv[1]
STANDIN = os.path.join(os.path.dirname(APP), "morvink-service-standin")
NOTIFY = os.path.join(os.path.dirname(APP), "morvink-notify-standin")

INIT = r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const r = {};
  try {
    const ids = ["a", "b", "c"];
    const done = new Promise((res) => ipc.listen("downloads", (e) => {
      const items = e.payload;
      if (items.length === 3 && items.every((i) => i.status === "completed")) res(items);
    }));
    await ipc.invoke("downloads_add", { items: ids.map((id) => ({
      id, title: "Song " + id.toUpperCase(), artist: "Stand/In", source: "/api/mp3/" + id, track: { id, b: 1, a: 2 } })) });
    const items = await done;
    r.statuses = items.map((i) => i.status + " " + i.progress);
    r.list = JSON.stringify(await ipc.invoke("downloads_list", {})) === JSON.stringify(items);
    await ipc.invoke("selftest_log", { line: "downloaded" });
    const song = await fetch(ipc.schemeUrl("morvink-api", "api/mp3/a"), { headers: { range: "bytes=0-99" } });
    r.fetched = song.status + " " + (await song.arrayBuffer()).byteLength;
    const load = await ipc.invoke("deck_load", { deck: 0, source: "/api/mp3/a", onProgress: new ipc.Channel(() => {}) });
    r.loaded = load.duration > 2;
    r.exported = await ipc.invoke("downloads_export", { id: "a" });
    try { await ipc.invoke("downloads_export", { id: "zzz" }); } catch (e) { r.unknown = String(e); }
    await ipc.invoke("audio_release", {});
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r, null, 1) });
});
"""


def standin_requests(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__standin/requests", timeout=10) as f:
        return [json.loads(line) for line in f.read().decode().splitlines() if line.strip()]


def main():
    standin = subprocess.Popen([STANDIN, "--song", "a:4", "--song", "b:4", "--song", "c:4"],
                               stdout=subprocess.PIPE, text=True)
    try:
        line = standin.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            print("FAILED: the stand-in did not start")
            return 1
        port = line[1]
        with DesktopSession() as s:
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write(INIT)
            monitor = os.path.join(s.root, "monitor.txt")
            env = s.env({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init,
                         "MORVINK_SERVICE_URL": f"http://127.0.0.1:{port}"})
            # The monitor shares the application's private session bus.
            inner = ("dbus-monitor --session \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" "
                     "\"type='method_call',interface='org.freedesktop.Notifications',member='Notify'\" "
                     f"> {monitor} 2>/dev/null & MON=$!; {NOTIFY} > {monitor}.notes & NOTE=$!; sleep 0.5; "
                     "\"$0\"; code=$?; sleep 0.5; kill $MON $NOTE; exit $code")
            p = subprocess.run(s.command(["sh", "-c", inner, APP]), env=env, capture_output=True, text=True,
                               timeout=180)
            out = p.stdout
            problems = []
            if p.returncode != 0:
                problems.append(f"exit code {p.returncode}")
            start = out.find("SELFTEST ")
            report = json.loads(out[start + 9:]) if start >= 0 else {}
            home = env["HOME"]
            expect = {
                "statuses": ["completed 1"] * 3,
                "list": True,
                "fetched": "206 100",
                "loaded": True,
                "exported": os.path.join(home, "Downloads", "Song A - Stand_In.mp3"),
                "unknown": "not downloaded",
            }
            for k, v in expect.items():
                if report.get(k) != v:
                    problems.append(f"{k}: expected {v!r}, got {report.get(k)!r}")
            if report.get("error"):
                problems.append("page error: " + report["error"])
            data = os.path.join(s.data_dir(), "downloads")
            with open(os.path.join(data, "a.mp3"), "rb") as f:
                kept = f.read()
            song = urllib.request.urlopen(f"http://127.0.0.1:{port}/api/mp3/a", timeout=10).read()
            if kept != song:
                problems.append("a.mp3 differs from the stand-in's song")
            exported = report.get("exported")
            if not exported or not os.path.exists(exported) or open(exported, "rb").read() != song:
                problems.append("the exported copy is missing or differs")
            gets = [r for r in standin_requests(port) if r.get("target") == "/api/mp3/a"]
            if len(gets) != 2:  # the worker's and this script's
                problems.append(f"/api/mp3/a reached the stand-in {len(gets)} times")
            with open(monitor) as f:
                mon = f.read()
            if "com.canonical.Unity.LauncherEntry" not in mon or "count-visible" not in mon:
                problems.append("no LauncherEntry Update seen")
            if "3 \u2713" not in mon:
                problems.append("no summary notification seen")
            if problems:
                print("stdout:\n" + out + "\nstderr:\n" + p.stderr[-3000:] + "\nmonitor:\n" + mon[-3000:])
                print("FAILED: " + "; ".join(problems))
                return 1
            print("downloads self-test passed")
            return 0
    finally:
        standin.terminate()
        standin.wait(10)


if __name__ == "__main__":
    sys.exit(main())
