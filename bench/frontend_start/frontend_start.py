#!/usr/bin/env python3
"""Start-up of the interface as a signed-in user sees it: from process start
to the first animation frame after the signed-in frame (the page frame with
its navigation, off the sign-in screen) rendered, median of 10 runs under
Xvfb against the service stand-in, beside a bare WebKitGTK window from
process start to the first animation frame of a trivial page. Runs
alternate between the two so both see the same load. Then the brotli size
(quality 11) of the JavaScript, CSS and fonts the first route loaded (the
page's scripts, style sheets and module preloads, and the files of the font
faces it started to load; the custom scheme's loads have no resource
timing), and the core count.

The moment is taken by a document-start script (MORVINK_SELFTEST_INIT): it
seeds the session token, watches the document for the signed-in frame, and
in the next animation frame sends "LOG signed-in-frame" through the bridge;
the driver takes the time the line arrives. The interface's harness stays
off (no __MORVINK_SELFTEST__).

Run: ninja -C build morvink_bench_frontend_start
  frontend_start.py APP BARE_WINDOW STANDIN DIST   (MORVINK_BENCH_RUNS=10)"""

import json
import os
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "testenv"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from desktop_session import DesktopSession  # noqa: E402
from frontend_session import Standin  # noqa: E402
from startup import held_display, one_run, summary  # noqa: E402

APP, BARE, STANDIN, DIST = sys.argv[1:5]
RUNS = int(os.environ.get("MORVINK_BENCH_RUNS", "10"))
MARKER = "LOG signed-in-frame"

INIT = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  localStorage.setItem("cookie:token", "standin-token");
  // The notification prompt was answered "Not now" before.
  localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));
  const signedIn = () => location.pathname !== "/auth" && document.querySelector("nav.navigation");
  // What the page asked for: its scripts and style sheets (the module
  // preloads of lazy routes included), and the font files of every
  // CSS-connected face it started to load (document.fonts holds them in
  // the order of the @font-face rules).
  const resources = () => {
    const urls = new Set();
    document.querySelectorAll("script[src], link[rel=modulepreload][href], link[rel=stylesheet][href]")
      .forEach((e) => urls.add(e.src || e.href));
    const rules = [];
    for (const sheet of document.styleSheets) {
      let list = [];
      try { list = sheet.cssRules; } catch (e) { continue; }
      for (const r of list) if (r instanceof CSSFontFaceRule) rules.push(r);
    }
    [...document.fonts].forEach((face, i) => {
      if (face.status === "unloaded" || !rules[i]) return;
      const m = rules[i].style.getPropertyValue("src").match(/url\(["']?([^"')]+)/);
      if (m) urls.add(new URL(m[1], location.href).href);
    });
    return [...urls];
  };
  let seen = false;
  const look = () => {
    if (seen || !signedIn()) return;
    seen = true;
    requestAnimationFrame(() => {
      ipc.invoke("selftest_log", { line: "signed-in-frame" })
        .then(() => document.fonts.ready)
        .then(() => ipc.invoke("selftest_log", { line: "RESOURCES " + JSON.stringify(resources()) }))
        .then(() => ipc.invoke("selftest_report", { report: "{}" }));
    });
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
})();
"""


def first_route_files(session, env):
    """The files of the built interface that one signed-in start loaded, as
    the page listed them, and the document's own references."""
    out = subprocess.run(session.command([APP]), env=env, capture_output=True, text=True, timeout=60).stdout
    names = []
    for line in out.splitlines():
        if line.startswith("LOG RESOURCES "):
            names = json.loads(line[len("LOG RESOURCES "):])
    files = set()
    for name in names:
        path = urllib.parse.unquote(urllib.parse.urlparse(name).path).lstrip("/")
        full = os.path.join(DIST, path)
        if path and os.path.isfile(full):
            files.add(full)
    # The entry script and style sheets come with the document itself.
    index = open(os.path.join(DIST, "index.html"), encoding="utf-8").read()
    for part in index.split('"'):
        if part.startswith("/assets/") and part.endswith((".js", ".css")):
            files.add(os.path.join(DIST, part.lstrip("/")))
    return sorted(files)


def brotli_size(path):
    return len(subprocess.run(["brotli", "-c", "-q", "11", path], capture_output=True, check=True).stdout)


def kind(path):
    ext = os.path.splitext(path)[1]
    if ext in (".js", ".mjs"):
        return "JavaScript"
    if ext == ".css":
        return "CSS"
    if ext in (".woff2", ".woff", ".ttf", ".otf"):
        return "fonts"
    return None


def main():
    standin = Standin(STANDIN).start()
    try:
        with DesktopSession() as s, held_display(s):
            init = os.path.join(s.root, "init.js")
            with open(init, "w") as f:
                f.write(INIT)
            app_env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init,
                             "MORVINK_SERVICE_URL": standin.url()})
            bare_env = s.env()
            app = lambda: one_run(s, [APP], app_env, MARKER)  # noqa: E731
            bare = lambda: one_run(s, [BARE, "frame"], bare_env, "message")  # noqa: E731
            app()  # warm the file cache (and sign the data folder in)
            bare()
            app_times, bare_times = [], []
            for _ in range(RUNS):
                app_times.append(app())
                bare_times.append(bare())
            files = first_route_files(s, app_env)
    finally:
        standin.stop()
    app_med = summary("application, start to the first frame after the signed-in frame", app_times)
    bare_med = summary("bare WebKitGTK window, start to the first frame of a trivial page", bare_times)
    print(f"ratio application / trivial page: {app_med / bare_med:.2f}x")
    totals = {"JavaScript": [0, 0, 0], "CSS": [0, 0, 0], "fonts": [0, 0, 0]}
    for path in files:
        k = kind(path)
        if not k:
            continue
        totals[k][0] += 1
        totals[k][1] += os.path.getsize(path)
        totals[k][2] += brotli_size(path)
    print("first route, brotli quality 11:")
    for k, (n, raw, br) in totals.items():
        print(f"  {k}: {n} files, {br} bytes brotli ({raw} bytes)")
    print(f"  total: {sum(t[2] for t in totals.values())} bytes brotli")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
