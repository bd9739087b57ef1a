#!/usr/bin/env python3
"""End to end: the real application under Xvfb in self-test mode. A
document-start script (the driver's page globals) calls the bridge and
reports; the driver checks standard output, the log file and the exit code."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import KEEP_INTERFACE_OUT  # noqa: E402

APP = sys.argv[1]

# The bridge is checked on its own: only this script's calls reach the log
# and the menu.
INIT = KEEP_INTERFACE_OUT + r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const r = {};
  const err = async (p) => { try { await p; return "resolved"; } catch (e) { return e; } };
  try {
    await ipc.invoke("selftest_log", { line: "start" });
    await ipc.invoke("app_log", { line: "GET /api/v3/search 404" });
    await ipc.invoke("app_log", { line: "" });
    r.origin = location.origin;
    r.desktop = window.__MORVINK_DESKTOP__ === true;
    r.title = document.title;
    r.hasRoot = !!document.getElementById("root");
    r.pausedBefore = await ipc.invoke("analysis_pause", {});
    const events = [];
    const off = await ipc.listen("analysis-paused", (e) => events.push(e.payload));
    r.pausedSet = await ipc.invoke("analysis_pause", { paused: true });
    await ipc.invoke("analysis_pause", { paused: false });
    await new Promise((res) => setTimeout(res, 200));
    await off();
    r.events = events;
    r.notFound = await err(ipc.invoke("Notify", {}));
    r.acl = await err(ipc.invoke("plugin:window|maximize", {}));
    r.opener = await err(ipc.invoke("plugin:opener|open_url", { url: "https://x" }));
    r.badDeck = await err(ipc.invoke("stems_cancel", { deck: 1.5 }));
    r.missing = await err(ipc.invoke("stems_pause", { deck: 0 }));
    r.httpLink = await err(ipc.invoke("open_in_browser", { url: "http://example.com" }));
    r.maximized = await ipc.invoke("plugin:window|is_maximized", {});
    r.models = await ipc.invoke("stems_models", {});
    r.folders = await ipc.invoke("library_folders", {});
    const status = await ipc.invoke("audio_status", {});
    r.audioIdle = status.rendered_blocks === 0 && status.positions.length === 2;
    r.cancel = await ipc.invoke("deck_cancel_load", { deck: 0 });
    const progress = new ipc.Channel(() => {});
    r.badDeckLoad = await err(ipc.invoke("deck_load", { deck: 3, source: "file:///nowhere.mp3", onProgress: progress }));
    r.missingFile = await err(ipc.invoke("deck_load", { deck: 0, source: "local-track:local:00000000000000000000", onProgress: progress }));
    const menuEvents = [];
    const offMenu = await ipc.listen("menu", (e) => menuEvents.push(e.payload));
    r.menuLanguage = await ipc.invoke("menu_language", { locale: "fa" });
    await ipc.invoke("menu_action", { id: "settings" });
    await ipc.invoke("menu_action", { id: "lang-en" });
    await ipc.invoke("menu_action", { id: "no-such-item" });
    await new Promise((res) => setTimeout(res, 200));
    await offMenu();
    r.menuEvents = menuEvents;
    const usage = await ipc.invoke("storage_usage", {});
    r.storageKinds = usage.map((u) => u.kind);
    r.unknownKind = await err(ipc.invoke("storage_clear", { kind: "everything" }));
    const stats = await ipc.invoke("app_stats", {});
    r.statsMemory = stats.memory_total > 0 && typeof stats.cpu === "number";
    const api = await fetch(ipc.schemeUrl("morvink-api", "api/v3/x"));
    r.api = api.status;
    const page = await fetch("/dj");
    r.route = page.status + " " + page.headers.get("content-type");
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r, null, 1) });
});
"""


def main():
    with DesktopSession() as s:
        init = os.path.join(s.root, "init.js")
        with open(init, "w") as f:
            f.write(INIT)
        # A service that refuses connections: the local API answers 502.
        env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init,
                     "MORVINK_SERVICE_URL": "http://127.0.0.1:9"})
        p = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=120)
        out = p.stdout
        problems = []
        if p.returncode != 0:
            problems.append(f"exit code {p.returncode}")
        lines = out.splitlines()
        if "LOG start" not in lines:
            problems.append("no LOG start line")
        if lines.count("APPLOG GET /api/v3/search 404") != 1 or "APPLOG " not in lines:
            problems.append("APPLOG lines wrong")
        start = out.find("SELFTEST ")
        if start < 0:
            problems.append("no SELFTEST line")
            report = {}
        else:
            report = json.loads(out[start + len("SELFTEST "):])
        expect = {
            "origin": "morvink://localhost",
            "desktop": True,
            "title": "Morvink DJ",
            "hasRoot": True,
            "pausedBefore": False,
            "pausedSet": True,
            "events": [True, False],
            "notFound": "Command Notify not found",
            "acl": "Command plugin:window|maximize not allowed by ACL",
            "opener": "Command plugin:opener|open_url not allowed by ACL",
            "badDeck": "invalid args `deck` for command `stems_cancel`: invalid type: floating point `1.5`, expected usize",
            "missing": "invalid args `paused` for command `stems_pause`: command stems_pause missing required key paused",
            "httpLink": "only https links open outside the app",
            "maximized": False,
            "models": ["htdemucs"],
            "folders": [],
            "audioIdle": True,
            "cancel": None,
            "badDeckLoad": "no such deck",
            "missingFile": "this song is no longer in your folders",
            "menuLanguage": None,
            "menuEvents": ["settings", "lang:en"],
            "storageKinds": ["downloads", "stems", "analysis", "models"],
            "unknownKind": "unknown kind",
            "statsMemory": True,
            "api": 502,
            "route": "200 text/html",
        }
        for k, v in expect.items():
            if report.get(k) != v:
                problems.append(f"{k}: expected {v!r}, got {report.get(k)!r}")
        if not os.path.exists(os.path.join(s.data_dir(), "library.sqlite")):
            problems.append("the setup step did not create library.sqlite")
        log = os.path.join(s.data_dir(), "logs", "app.log")
        try:
            with open(log) as f:
                text = f.read()
            if text != "GET /api/v3/search 404\n\n":
                problems.append(f"app.log holds {text!r}")
        except OSError as e:
            problems.append(f"app.log: {e}")
        if problems:
            print("stdout:\n" + out + "\nstderr:\n" + p.stderr[-4000:])
            print("FAILED: " + "; ".join(problems))
            return 1
        print("bridge self-test passed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
