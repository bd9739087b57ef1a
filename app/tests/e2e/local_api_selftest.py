#!/usr/bin/env python3
"""End to end: the page's requests on the local API scheme through the real
web view, answered by the service stand-in (its own process on a loopback
port) and the library file seeded with analysis rows before the start.

The init script keeps the interface's module script from running and drives
the page alone; when it logs "stop-standin" the driver snapshots what reached
the stand-in and stops it, and the page then expects 502."""

import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import urllib.request

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import KEEP_INTERFACE_OUT  # noqa: E402

SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")

FEATURES = {"bpm": 123.5, "key": "8A"}

# The driver's script drives the page alone (also used by bench/local_api).
BLOCK_INTERFACE = KEEP_INTERFACE_OUT

INIT = BLOCK_INTERFACE + r"""
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const api = (p) => ipc.schemeUrl("morvink-api", p);
  const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
  const r = {};
  try {
    await ipc.invoke("selftest_log", { line: "start" });
    try { document.cookie = "page=visible; path=/"; } catch (e) {}

    const v = await fetch(api("api/v3/user/validate"),
                          { headers: { "x-morvink-token": "tok-1", "authorization": "Bearer abc" } });
    r.validate = v.status + " " + (await v.text());

    const s = await fetch(api("api/v3/search?q=tone"));
    const found = await s.json();
    r.searchFeatures = found.tracks.map((t) => t.audioFeatures);

    const ranged = [];
    for (const range of ["bytes=0-1023", "bytes=1024-2047"]) {
      const a = await fetch(api("api/mp3/s1"), { headers: { range } });
      ranged.push(a.status + " " + a.headers.get("content-range") + " " + (await a.arrayBuffer()).byteLength);
    }
    r.ranged = ranged;

    // WebKitGTK's media backend loads only http(s), blob, data and file
    // addresses, so the element plays the bytes fetched through the scheme
    // in 256 KiB ranges, as a media loader asks for them.
    const parts = [];
    let got = 0, total = -1;
    while (total < 0 || got < total) {
      const x = await fetch(api("api/mp3/s2"), { headers: { range: `bytes=${got}-${got + 262143}` } });
      if (x.status !== 206) throw new Error("song range " + x.status);
      total = Number(x.headers.get("content-range").split("/")[1]);
      const bytes = await x.arrayBuffer();
      parts.push(bytes);
      got += bytes.byteLength;
    }
    const audio = new Audio(URL.createObjectURL(new Blob(parts, { type: "audio/mpeg" })));
    audio.muted = true;  // playback without a user gesture
    let updates = 0;
    audio.addEventListener("timeupdate", () => { updates++; });
    const ended = new Promise((res) => {
      audio.addEventListener("ended", () => res("ended"));
      audio.addEventListener("error", () => res("error " + (audio.error && audio.error.code)));
      setTimeout(() => res("timeout at " + audio.currentTime), 30000);
    });
    try { await audio.play(); r.play = "started"; } catch (e) { r.play = String(e); }
    r.audio = await ended;
    r.audioUpdates = updates > 2;

    const frame = document.createElement("iframe");
    const message = new Promise((res) => {
      window.addEventListener("message", (e) => res(String(e.data)));
      setTimeout(() => res("no message"), 10000);
    });
    const target = JSON.stringify(api("api/v3/user/validate?from=dataframe"));
    frame.src = "data:text/html," + encodeURIComponent(
      "<script>fetch(" + target + ").then((x) => parent.postMessage('answered ' + x.status, '*')," +
      " (e) => parent.postMessage('refused', '*'));<\/script>");
    document.body.appendChild(frame);
    r.dataFrame = await message;

    await ipc.invoke("selftest_log", { line: "stop-standin" });
    let last = 0;
    for (let i = 0; i < 100 && last !== 502; i++) {
      await sleep(100);
      last = (await fetch(api("api/v3/user/validate"), { headers: { "x-morvink-token": "tok-1" } })).status;
    }
    r.stopped = last;
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r) });
});
"""


def seed_library(data_dir, features):
    """The library file with one analysis row for track "t1", made before the
    application starts (its schema creates only what is missing)."""
    os.makedirs(data_dir, exist_ok=True)
    db = sqlite3.connect(os.path.join(data_dir, "library.sqlite"))
    db.execute("CREATE TABLE analysis (track_id TEXT PRIMARY KEY, data TEXT NOT NULL, version INTEGER NOT NULL,"
               " made_at INTEGER NOT NULL)")
    db.execute("INSERT INTO analysis VALUES ('t1', ?, 2, 0)", (json.dumps({"features": features}),))
    db.commit()
    db.close()


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name:
            return v
    return None


def check_requests(requests, problems):
    validate = [q for q in requests if q["target"] == "/api/v3/user/validate"]
    if len(validate) != 1:
        problems.append(f"validate reached the stand-in {len(validate)} times")
    else:
        q = validate[0]
        want = {"cookie": "token=tok-1", "platform": "desktop", "authorization": "Bearer abc", "origin": None,
                "referer": None}
        for name, value in want.items():
            if header(q, name) != value:
                problems.append(f"validate header {name}: expected {value!r}, got {header(q, name)!r}")
    if any(q["method"] == "OPTIONS" for q in requests):
        problems.append("a preflight reached the stand-in")
    if any("dataframe" in q["target"] for q in requests):
        problems.append("the data: frame's fetch reached the stand-in")
    s1 = [q for q in requests if q["target"] == "/api/mp3/s1"]
    if len(s1) != 1 or s1[0]["method"] != "GET":
        problems.append(f"song s1 fetched upstream {len(s1)} times")
    if not any(q["target"] == "/api/mp3/s2" for q in requests):
        problems.append("the audio element's song never reached the stand-in")


def main():
    app_path, standin_path = sys.argv[1], sys.argv[2]
    with DesktopSession() as s:
        sound_dir = os.path.join(s.root, "sound")
        p = subprocess.run(["bash", SOUND, "pulse", sound_dir, "e2e_out:48000:2"], capture_output=True, text=True,
                           timeout=60)
        if p.returncode != 0:
            print("FAILED: could not start PulseAudio: " + p.stderr)
            return 1
        sound_env = dict(line.split("=", 1) for line in p.stdout.split() if "=" in line)
        standin = subprocess.Popen([standin_path, "--song", "s1:3", "--song", "s2:2", "--track", "t1:Tone:Maker",
                                    "--track", "t2:Other:Maker"], stdout=subprocess.PIPE, text=True)
        app = None
        try:
            port = int(standin.stdout.readline().split()[1])
            base = f"http://127.0.0.1:{port}"
            seed_library(s.data_dir(), FEATURES)
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write(INIT)
            env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init, "MORVINK_SERVICE_URL": base})
            env.update(sound_env)
            err_path = os.path.join(s.root, "stderr.txt")
            with open(err_path, "w") as err_file:
                app = subprocess.Popen(s.command([app_path]), env=env, stdout=subprocess.PIPE, stderr=err_file, text=True)
                killer = threading.Timer(150, app.kill)
                killer.start()
                lines = []
                seen = None
                for line in app.stdout:
                    lines.append(line)
                    if line.strip() == "LOG stop-standin" and seen is None:
                        with urllib.request.urlopen(base + "/__standin/requests", timeout=10) as got:
                            seen = [json.loads(x) for x in got.read().decode().splitlines() if x]
                        standin.send_signal(signal.SIGTERM)
                        standin.wait(timeout=30)
                app.wait(timeout=30)
                killer.cancel()
            with open(err_path) as f:
                err = f.read()
        finally:
            if standin.poll() is None:
                standin.send_signal(signal.SIGTERM)
                standin.wait(timeout=30)
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)

        out = "".join(lines)
        problems = []
        if app.returncode != 0:
            problems.append(f"exit code {app.returncode}")
        start = out.find("SELFTEST ")
        report = json.loads(out[start + len("SELFTEST "):]) if start >= 0 else {}
        if start < 0:
            problems.append("no SELFTEST line")
        expect = {
            "validate": '200 {"valid":true,"user":[{"id":1,"name":"Standin"}]}',
            "searchFeatures": [FEATURES, None],
            "play": "started",
            "audio": "ended",
            "audioUpdates": True,
            "dataFrame": "refused",
            "stopped": 502,
        }
        for k, v in expect.items():
            if report.get(k) != v:
                problems.append(f"{k}: expected {v!r}, got {report.get(k)!r}")
        ranged = report.get("ranged") or []
        if len(ranged) != 2 or not ranged[0].startswith("206 bytes 0-1023/") or not ranged[1].startswith(
                "206 bytes 1024-2047/") or not all(x.endswith(" 1024") for x in ranged):
            problems.append(f"ranged: {ranged!r}")
        if seen is None:
            problems.append("the page never asked to stop the stand-in")
        else:
            check_requests(seen, problems)
        if problems:
            print("stdout:\n" + out + "\nstderr:\n" + err[-4000:])
            if seen:
                print("stand-in saw:\n" + "\n".join(json.dumps(q) for q in seen))
            print("FAILED: " + "; ".join(problems))
            return 1
        print("local API self-test passed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
