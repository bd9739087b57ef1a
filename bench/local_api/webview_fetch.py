#!/usr/bin/env python3
"""A page fetch loop through the real web view, one run: small answers and
256 KiB song ranges on the local API scheme (stored analysis; a song the
service stand-in served once and the cache now holds) beside the same loop
on the morvink:// asset scheme (the smallest asset; the largest asset, by
bytes/s). Goal: at least 0.9 of the asset scheme.

Run: ninja -C build morvink_bench_local_api_run"""

import glob
import json
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "testenv"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from desktop_session import DesktopSession  # noqa: E402
from local_api_selftest import BLOCK_INTERFACE, seed_library  # noqa: E402

APP, STANDIN, DIST = sys.argv[1], sys.argv[2], sys.argv[3]
GOAL = 0.9

INIT = BLOCK_INTERFACE + r"""
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const api = (p) => ipc.schemeUrl("morvink-api", p);
  const r = {};
  // Calls `one` one after another for 1.5 s; calls and bytes per second.
  const loop = async (one) => {
    let calls = 0, bytes = 0;
    const start = performance.now();
    while (performance.now() - start < 1500) {
      bytes += await one();
      calls++;
    }
    const s = (performance.now() - start) / 1000;
    return { perSecond: calls / s, bytesPerSecond: bytes / s };
  };
  const check = (x, status) => { if (x.status !== status) throw new Error(x.url + " " + x.status); return x; };
  try {
    const window = 262144;
    let total = -1, at = 0;
    while (total < 0 || at < total) {  // the whole song into the cache
      const x = check(await fetch(api("api/mp3/s"), { headers: { range: `bytes=${at}-` } }), 206);
      total = Number(x.headers.get("content-range").split("/")[1]);
      at += (await x.arrayBuffer()).byteLength;
    }
    let next = 0;
    const range = async () => {
      const from = next;
      next = (next + window) % (total - window);
      const x = check(await fetch(api("api/mp3/s"), { headers: { range: `bytes=${from}-${from + window - 1}` } }), 206);
      return (await x.arrayBuffer()).byteLength;
    };
    const small = async (url) => (await check(await fetch(url), 200).arrayBuffer()).byteLength;
    r.smallApi = await loop(() => small(api("api/playback/analysis?id=t1")));
    r.smallAsset = await loop(() => small(window.__SMALL_ASSET__));
    r.rangeApi = await loop(range);
    r.bigAsset = await loop(() => small(window.__BIG_ASSET__));
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r) });
});
"""


def main():
    assets = sorted(glob.glob(os.path.join(DIST, "assets", "*")), key=os.path.getsize)
    small, big = ("/assets/" + os.path.basename(assets[0]), "/assets/" + os.path.basename(assets[-1]))
    with DesktopSession() as s:
        standin = subprocess.Popen([STANDIN, "--song", "s:120"], stdout=subprocess.PIPE, text=True)
        try:
            port = int(standin.stdout.readline().split()[1])
            seed_library(s.data_dir(), {"bpm": 123.5, "key": "8A", "energy": 0.7})
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write(f"window.__SMALL_ASSET__ = {json.dumps(small)};\n"
                        f"window.__BIG_ASSET__ = {json.dumps(big)};\n" + INIT)
            env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init,
                         "MORVINK_SERVICE_URL": f"http://127.0.0.1:{port}"})
            p = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=120)
        finally:
            standin.send_signal(signal.SIGTERM)
            standin.wait(timeout=30)
    start = p.stdout.find("SELFTEST ")
    if start < 0:
        print("no report:\n" + p.stdout + p.stderr[-3000:])
        return 1
    r = json.loads(p.stdout[start + len("SELFTEST "):])
    if "error" in r:
        print("the page failed: " + r["error"])
        return 1
    print(f"page fetch loop through the web view, {os.cpu_count()} cores")
    met = True
    rows = [("small answers", r["smallApi"]["perSecond"], f"asset {small}", r["smallAsset"]["perSecond"], "req/s"),
            ("256 KiB ranges", r["rangeApi"]["bytesPerSecond"], f"asset {big} ({os.path.getsize(assets[-1])} B)",
             r["bigAsset"]["bytesPerSecond"], "B/s")]
    for what, ours, beside, base, unit in rows:
        ratio = ours / base
        met = met and ratio >= GOAL
        print(f"{what:16} {ours:14.0f} {unit}  beside {beside}: {base:14.0f}  ratio {ratio:.3f}  "
              f"goal >= {GOAL}: {'met' if ratio >= GOAL else 'NOT met'}")
    print("all goals met" if met else "some goals NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
