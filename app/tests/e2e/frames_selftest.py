#!/usr/bin/env python3
"""End to end: who reaches the bridge, frame by frame, in the real
application under Xvfb. The application's top frame is granted; a data:
iframe and a sandboxed srcdoc iframe reach the message handler but are
refused with the ACL text (also with a guessed key, and they are not handed
the document's key); an http://127.0.0.1 iframe is not loaded at all; a
foreign top-level page and a morvink-api://localhost page are refused. No
refused call changes the library.

The results travel with the page from one address to the next in the
fragment, and the last page (the application's again) reports them."""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import KEEP_INTERFACE_OUT, read_report, serve_loopback  # noqa: E402

APP = sys.argv[1]

# What a frame runs: the message handler itself, as any script in it could.
FRAME_SCRIPT = r"""
(async () => {
  const name = document.documentElement.dataset.frame;
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvink;
  if (!h) { parent.postMessage({ frame: name, out: "no handler" }, "*"); return; }
  const call = async (m) => JSON.parse(await h.postMessage(JSON.stringify(m)));
  const out = {};
  out.hello = await call({ hello: true });
  out.add = await call({ cmd: "library_add_folder", args: { path: "__FOLDER__" } });
  out.guess = await call({ cmd: "library_add_folder", args: { path: "__FOLDER__" }, key: "0".repeat(64) });
  out.tracks = await call({ cmd: "library_tracks", args: {} });
  parent.postMessage({ frame: name, out }, "*");
})();
"""

INIT = KEEP_INTERFACE_OUT + r"""
window.__MORVINK_SELFTEST__ = true;
(() => {
  const ipc = window.__MORVINK_IPC__;
  const server = "__SERVER__";
  const err = async (p) => { try { return { ok: await p }; } catch (e) { return { error: e }; } };
  const carried = () => { try { return JSON.parse(decodeURIComponent(location.hash.slice(1))); } catch (_) { return {}; } };
  const go = (url, r) => { location.href = url + "#" + encodeURIComponent(JSON.stringify(r)); };
  const frameDoc = (name) => "<html data-frame=\"" + name + "\"><body><script>" + __FRAME_SCRIPT__ + "</" + "script></body></html>";

  document.addEventListener("DOMContentLoaded", async () => {
    const r = carried();
    if (location.origin !== "morvink://localhost") {
      // A foreign page at the top: the bridge script is there, its calls are not granted.
      r[location.protocol] = await err(ipc.invoke("library_add_folder", { path: "__FOLDER__" }));
      if (location.protocol === "morvink-api:") go(server + "/top.html", r);
      else go("morvink://localhost/?done", r);
      return;
    }
    if (location.search === "?done") {
      r.foldersAfter = await err(ipc.invoke("library_folders", {}));
      r.tracksAfter = await err(ipc.invoke("library_tracks", {}));
      await ipc.invoke("selftest_report", { report: JSON.stringify(r) });
      return;
    }
    r.top = await err(ipc.invoke("library_folders", {}));
    const got = {};
    window.addEventListener("message", (e) => {
      if (e.data && e.data.frame) got[e.data.frame] = e.data.out;
    });
    const add = (name, set) => {
      const f = document.createElement("iframe");
      set(f);
      document.body.appendChild(f);
    };
    add("data", (f) => { f.src = "data:text/html," + encodeURIComponent(frameDoc("data")); });
    add("srcdoc", (f) => { f.setAttribute("sandbox", "allow-scripts"); f.srcdoc = frameDoc("srcdoc"); });
    add("http", (f) => { f.src = server + "/frame.html"; });
    // The http frame's document never loads: wait for the other two, then a while longer.
    for (let i = 0; i < 100 && !(got.data && got.srcdoc); i++) await new Promise((res) => setTimeout(res, 100));
    await new Promise((res) => setTimeout(res, 1500));
    r.frames = got;
    go("morvink-api://localhost/api/v3/selftest-frames", r);
  });
})();
"""


def serve(frame_script):
    def answer(path):
        if path == "/frame.html":
            return "text/html", ('<html data-frame="http"><body><script>' + frame_script + "</script></body></html>").encode()
        return "text/html", b"<html><body>a foreign page</body></html>"
    return serve_loopback(answer)


def main():
    folder = tempfile.mkdtemp(prefix="morvink-frames-")
    frame_script = FRAME_SCRIPT.replace("__FOLDER__", folder)
    srv, requests = serve(frame_script)
    server = f"http://127.0.0.1:{srv.server_address[1]}"
    init_text = (INIT.replace("__SERVER__", server).replace("__FOLDER__", folder)
                 .replace("__FRAME_SCRIPT__", json.dumps(frame_script)))
    refused = {"ok": False, "error": "Command library_add_folder not allowed by ACL"}
    refused_tracks = {"ok": False, "error": "Command library_tracks not allowed by ACL"}
    framed = {"hello": {"ok": True, "value": None}, "add": refused, "guess": refused, "tracks": refused_tracks}
    # The frame cases: what each caller got.
    cases = [
        ("the application's top frame", "top", {"ok": []}),
        ("a data: iframe", "frames.data", framed),
        ("a sandboxed srcdoc iframe", "frames.srcdoc", framed),
        ("an http://127.0.0.1 iframe (never loaded)", "frames.http", None),
        ("a foreign top-level page", "http:", {"error": refused["error"]}),
        ("a morvink-api://localhost page", "morvink-api:", {"error": refused["error"]}),
        ("the library afterwards: no folder", "foldersAfter", {"ok": []}),
        ("the library afterwards: no track", "tracksAfter", {"ok": []}),
    ]
    with DesktopSession() as s:
        init = os.path.join(s.root, "init.js")
        with open(init, "w") as f:
            f.write(init_text)
        # The loopback server is the service too, so that the morvink-api
        # page is a real document (the local API forwards it there).
        env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init,
                     "MORVINK_SERVICE_URL": server})
        try:
            p = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired as e:
            p = subprocess.CompletedProcess(e.cmd, -1, (e.stdout or b"").decode(), (e.stderr or b"").decode())
    srv.shutdown()
    report, problems = read_report(p.stdout, p.returncode, {})
    for label, path, expect in cases:
        value = report
        for part in path.split("."):
            value = value.get(part) if isinstance(value, dict) else None
        if value != expect:
            problems.append(f"{label}: expected {expect!r}, got {value!r}")
    if "/top.html" not in requests:
        problems.append(f"the foreign page was not loaded (requests {requests})")
    if f"[shell] refused a frame of {server}/frame.html" not in p.stderr:
        problems.append("no line for the refused http frame")
    if problems:
        print("stdout:\n" + p.stdout + "\nstderr:\n" + p.stderr[-4000:])
        print("FAILED: " + "; ".join(problems))
        return 1
    print("frame cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
