#!/usr/bin/env python3
"""The real application, downloading five slow songs of the service
stand-in, is killed with SIGKILL at several moments (in the middle of
chunks, around the pumps); after each kill the queue file parses and holds
every song, finished songs keep identical files, and the next start resumes
each interrupted song with "Range: bytes=<partial size>-" until all five
equal the stand-in's songs."""

import json
import os
import signal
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
IDS = ["s1", "s2", "s3", "s4", "s5"]

ADD = r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  await ipc.invoke("downloads_add", { items: %s.map((id) => ({ id, title: id, artist: "x", source: "/api/mp3/" + id, track: null })) });
  await ipc.invoke("selftest_log", { line: "added" });
});
""" % json.dumps(IDS)

FINISH = r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const r = {};
  for (let i = 0; i < 600; i++) {
    const items = await ipc.invoke("downloads_list", {});
    r.statuses = items.map((x) => x.id + " " + x.status);
    if (items.length && items.every((x) => x.status === "completed")) break;
    await new Promise((res) => setTimeout(res, 100));
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r) });
});
"""


def http(port, path, method="GET"):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method)
    with urllib.request.urlopen(req, timeout=10) as f:
        return f.read()


def first_ranges(port, song):
    """The Range headers of the requests for a song since the last clear."""
    reqs = [json.loads(line) for line in http(port, "/__standin/requests").decode().splitlines() if line.strip()]
    return [v for r in reqs if r["target"] == f"/api/mp3/{song}" for k, v in r["headers"] if k.lower() == "range"]


def main():
    standin = subprocess.Popen([STANDIN] + sum((["--song", f"{i}:60"] for i in IDS), []), stdout=subprocess.PIPE,
                               text=True)
    problems = []
    try:
        port = standin.stdout.readline().split()[1]
        songs = {i: http(port, f"/api/mp3/{i}") for i in IDS}
        for i in IDS:
            http(port, f"/__standin/fault?path=/api/mp3/{i}&burst=4096&gap=20", "POST")
        with DesktopSession() as s:
            folder = os.path.join(s.data_dir(), "downloads")

            def run(script):
                init = os.path.join(s.root, "init.js")
                with open(init, "w") as f:
                    f.write(script)
                env = s.env({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init,
                             "MORVINK_SERVICE_URL": f"http://127.0.0.1:{port}"})
                return subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, start_new_session=True)

            def check_after_kill(label):
                try:
                    with open(os.path.join(folder, "queue.json")) as f:
                        items = json.load(f)
                except (OSError, ValueError) as e:
                    problems.append(f"{label}: queue.json unreadable: {e}")
                    return {}
                if sorted(x["id"] for x in items) != IDS:
                    problems.append(f"{label}: queue holds {[x['id'] for x in items]}")
                for x in items:
                    if x["status"] == "completed":
                        with open(os.path.join(folder, x["id"] + ".mp3"), "rb") as f:
                            if f.read() != songs[x["id"]]:
                                problems.append(f"{label}: {x['id']} completed but differs")
                parts = {}
                for i in IDS:
                    p = os.path.join(folder, i + ".mp3.part")
                    if os.path.exists(p) and os.path.getsize(p) > 0:
                        parts[i] = os.path.getsize(p)
                return parts

            parts = {}
            for n, delay in enumerate([0.3, 0.9, 1.6]):
                http(port, "/__standin/clear", "POST")
                app = run(ADD)
                for line in app.stdout:
                    if line.strip() == "LOG added":
                        break
                time.sleep(delay)
                os.killpg(app.pid, signal.SIGKILL)
                app.wait(10)
                for i, size in parts.items():
                    ranges = first_ranges(port, i)
                    if ranges and ranges[0] != f"bytes={size}-":
                        problems.append(f"kill {n}: {i} resumed with {ranges[0]}, partial held {size}")
                parts = check_after_kill(f"kill {n}")
            for i in IDS:
                http(port, f"/__standin/fault?path=/api/mp3/{i}&burst=0&gap=0", "POST")
            http(port, "/__standin/clear", "POST")
            app = run(FINISH)
            out, _ = app.communicate(timeout=120)
            start = out.find("SELFTEST ")
            # the report is one line; the app may log more after it
            report = json.loads(out[start + 9:].split("\n", 1)[0]) if start >= 0 else {}
            if report.get("statuses") != [f"{i} completed" for i in IDS]:
                problems.append(f"after restart: {report.get('statuses')}")
            for i, size in parts.items():
                ranges = first_ranges(port, i)
                if ranges[:1] != [f"bytes={size}-"]:
                    problems.append(f"{i}: resumed with {ranges[:1]}, partial held {size}")
            for i in IDS:
                p = os.path.join(folder, i + ".mp3")
                if not os.path.exists(p) or open(p, "rb").read() != songs[i]:
                    problems.append(f"{i}: final file differs")
            if not parts:
                problems.append("no kill left a partial file: the test did not interrupt anything")
    finally:
        standin.terminate()
        standin.wait(10)
    if problems:
        print("FAILED: " + "; ".join(problems))
        return 1
    print("downloads crash self-test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
