#!/usr/bin/env python3
"""Catalogue page speed in the application, signed in against the service
stand-in under Xvfb.

1. Navigation, from the history change to the first animation frame after
   the page is painted: a trivial route ("/terms", an empty page), the home
   sections ("/home", every section block on screen) and an album's 50 song
   rows ("/album/al1"). Cold is the first visit in a page load (the route's
   code and data not yet loaded), warm the second. Median over
   MORVINK_BENCH_RUNS application starts (default 5).
2. The recognition signature of 12 s of audio (192000 samples of a
   tone-burst pattern at 16 kHz) in the application's web view: the
   interface's signature module, bundled and minified from its source as the
   build does (rolldown; the built page keeps it inside the search chunk),
   runs in the page; milliseconds and times real time, median of 5 per start.
3. The brotli size (quality 11) of each lazily loaded page chunk of the
   built interface and of what the first route loads (the entry script and
   style sheets the document names), which these pages must not grow.

Run: ninja -C build morvink_bench_catalogue_pages
  catalogue_pages.py APP STANDIN DIST"""

import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "testenv"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from desktop_session import DesktopSession  # noqa: E402
from frontend_session import AppRun, Standin  # noqa: E402
from startup import held_display  # noqa: E402

APP, STANDIN, DIST = sys.argv[1:4]
RUNS = int(os.environ.get("MORVINK_BENCH_RUNS", "5"))
FRONTEND = os.path.join(HERE, "..", "..", "frontend")
HOME_BLOCKS = 7  # the stand-in's home record: one section per render tag and a carousel

SEED = r"""
localStorage.setItem("cookie:token", "standin-token");
localStorage.setItem("cookie:morvink-locale", "en");
localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));
"""

# The page's side: once the signed-in frame is up and the page has settled,
# visit each route twice and time it; then, when a signature module is
# named, time the signature. Results arrive as "BENCH {json}" lines.
PROBE = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  const log = (o) => ipc.invoke("selftest_log", { line: "BENCH " + JSON.stringify(o) });
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const idle = () => !document.querySelector(".route-fallback");
  const routes = {
    trivial: ["/terms", () => document.querySelector(".page-empty") && idle()],
    home: ["/home", () => document.querySelectorAll("[data-section-block]").length >= __HOME_BLOCKS__ && idle()],
    album: ["/album/al1", () => document.querySelectorAll(".album-page .track-row").length >= 50 && idle()],
  };
  const visit = async (name) => {
    const [path, painted] = routes[name];
    const start = performance.now();
    history.pushState(null, "", path);
    dispatchEvent(new PopStateEvent("popstate", { state: null }));
    while (!(location.pathname === path && painted())) {
      await frame();
      if (performance.now() - start > 20000) return -1;
    }
    await frame();
    return performance.now() - start;
  };
  // A 64 ms tone burst every second, its pitch stepping through the bands.
  const tones = (n) => {
    const s = new Int16Array(n);
    const pitches = [400, 1000, 2400, 4500];
    for (let i = 0; i < n; i++) {
      const second = Math.floor(i / 16000), at = i % 16000;
      const hz = pitches[second % pitches.length];
      s[i] = at >= 8000 && at < 9024 ? Math.round(12000 * Math.sin((2 * Math.PI * hz * i) / 16000)) : 0;
    }
    return s;
  };
  const signature = async () => {
    const make = window.MorvinkSignature.makeSignature;
    const samples = tones(192000);
    const times = [];
    let bytes = 0;
    for (let i = 0; i < 6; i++) {
      const start = performance.now();
      const out = await make(samples);
      times.push(performance.now() - start);
      bytes = out.bytes ? out.bytes.length : 0;
    }
    return { times: times.slice(1), bytes };
  };
  const run = async () => {
    while (!(document.querySelector("nav.navigation") && location.pathname !== "/auth")) await sleep(20);
    await sleep(1500);
    const out = {};
    for (const pass of ["cold", "warm"])
      for (const name of ["trivial", "home", "album"]) {
        out[`${name} ${pass}`] = await visit(name);
        await sleep(300);
      }
    if (window.MorvinkSignature) out.signature = await signature();
    await log(out);
    await ipc.invoke("selftest_report", { report: "{}" });
  };
  document.addEventListener("DOMContentLoaded", () => void run());
})();
""".replace("__HOME_BLOCKS__", str(HOME_BLOCKS))


def album_answer():
    tracks = [{"id": f"b{i}", "type": "track", "name": f"Bench song {i}", "duration_ms": 180000 + i * 1000,
               "artists": [{"name": "Tara Vale", "id": "ar1"}], "album": {"name": "First Light", "id": "al1"}}
              for i in range(50)]
    return {"album": {"id": "al1", "name": "First Light", "album_type": "album", "release_date": "2024-05-01",
                      "inMorvinkCatalog": True, "artists": [{"id": "ar1", "name": "Tara Vale"}]},
            "tracks": tracks}


def one_run(s, standin, extra=""):
    run = AppRun(s, APP, standin.url(), extra_init=SEED + extra + PROBE, name="bench")
    try:
        end = time.monotonic() + 120
        while time.monotonic() < end:
            for line in list(run.lines):
                if line.startswith("LOG BENCH "):
                    return json.loads(line[len("LOG BENCH "):])
            if run.proc.poll() is not None:
                break
            time.sleep(0.2)
        raise RuntimeError("the page never reported\n" + run.log_tail())
    finally:
        run.stop()


def brotli_size(path):
    return len(subprocess.run(["brotli", "-c", "-q", "11", path], capture_output=True, check=True).stdout)


def first_route_files():
    index = open(os.path.join(DIST, "index.html"), encoding="utf-8").read()
    return sorted({os.path.join(DIST, p.lstrip("/")) for p in re.findall(r'"(/assets/[^"]+\.(?:js|css))"', index)})


def signature_module():
    """The interface's signature module as one script defining MorvinkSignature."""
    out = os.path.join(os.path.dirname(os.path.abspath(DIST)), "bench-signature.js")
    subprocess.run(["npx", "rolldown", "catalog/pages/signature.ts", "-f", "iife", "-n", "MorvinkSignature", "-m",
                    "-o", out], cwd=FRONTEND, check=True, capture_output=True, timeout=120)
    return open(out, encoding="utf-8").read()


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    standin = Standin(STANDIN).start()
    try:
        with DesktopSession() as s, held_display(s):
            # The first run finds the album's address; from then on it answers 50 songs.
            one_run(s, standin)
            album = next(r["target"].split("?")[0] for r in standin.requests() if r["target"].startswith("/api/v3/album/"))
            # The stand-in takes the fault's path as sent (the album address is percent-encoded already).
            standin._post("/__standin/fault?path=" + album + "&status=200",
                          json.dumps(album_answer()).encode())
            extra = signature_module() + "\n"
            results = [one_run(s, standin, extra) for _ in range(RUNS)]
    finally:
        standin.stop()

    print(f"navigation, history change to the first frame after paint, median of {RUNS} starts:")
    for name in ("trivial", "home", "album"):
        row = []
        for pass_ in ("cold", "warm"):
            t = [r[f"{name} {pass_}"] for r in results if r.get(f"{name} {pass_}", -1) >= 0]
            row.append(f"{pass_} {median(t):.0f} ms" if t else f"{pass_} timed out")
        label = {"trivial": "trivial route /terms", "home": "/home, all sections", "album": "album, 50 rows"}[name]
        print(f"  {label}: " + ", ".join(row))

    sig = [r.get("signature") for r in results if r.get("signature")]
    times = [t for x in sig for t in x.get("times", [])]
    if times:
        ms = median(times)
        print(f"signature of 12 s (192000 samples, {sig[0].get('bytes')} bytes): median {ms:.0f} ms, "
              f"{12000 / ms:.0f}x real time")
    else:
        print("signature: not measured (the page reported none)")

    print("brotli quality 11:")
    first = first_route_files()
    total = 0
    for path in first:
        b = brotli_size(path)
        total += b
        print(f"  first route {os.path.basename(path)}: {b} bytes ({os.path.getsize(path)} raw)")
    print(f"  first route total: {total} bytes")
    assets = os.path.join(DIST, "assets")
    lazy = sorted(n for n in os.listdir(assets) if n.endswith(".js") and os.path.join(assets, n) not in first)
    lazy_total = 0
    for name in lazy:
        b = brotli_size(os.path.join(assets, name))
        lazy_total += b
        print(f"  chunk {name}: {b} bytes")
    print(f"  {len(lazy)} lazy chunks, {lazy_total} bytes")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
