#!/usr/bin/env python3
"""End to end: bridge calls answer while an update question is open. The
service (a loopback server) announces a newer version; the page starts a
manual check, the offer's dialog opens, and once the driver has seen its
window the page calls two commands and logs that they answered. The driver
checks the dialog is still open at that moment, dismisses it with Escape
(the "Later" answer) and lets the page report."""

import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import KEEP_INTERFACE_OUT, read_report, serve_loopback  # noqa: E402
from frontend_session import WindowManager  # noqa: E402

APP = sys.argv[1]
OFFER_TITLE = "A new version of Morvink is available"

INIT = KEEP_INTERFACE_OUT + r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const server = "__SERVER__";
  const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
  const until = async (flag) => {
    while ((await (await fetch(server + "/flag/" + flag)).text()) !== "yes") await sleep(100);
  };
  const r = {};
  try {
    await ipc.invoke("update_check", { manual: true });
    await until("open");
    r.paused = await ipc.invoke("analysis_pause", { paused: true });
    r.folders = await ipc.invoke("library_folders", {});
    await ipc.invoke("selftest_log", { line: "answered" });
    await until("closed");
    r.after = await ipc.invoke("analysis_pause", {});
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r) });
});
"""


def serve(flags):
    def answer(path):
        if path.startswith("/api/app/config"):
            return "application/json", json.dumps({"update": {"uptodate": False, "currentVersion": "99.0.0"}}).encode()
        if path.startswith("/flag/"):
            return "text/plain", b"yes" if flags.get(path[6:]) else b"no"
        return None
    return serve_loopback(answer)


def dialogs(env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", OFFER_TITLE], env=env, capture_output=True,
                         text=True)
    return out.stdout.split()


def is_open(env):
    """A visible offer window, asked a few times: GTK may swap the dialog's
    X window for a new one while the window manager takes it over."""
    return any(dialogs(env) or time.sleep(0.2) for _ in range(5))


def window_manager_up(env):
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True)
    return "window id" in out.stdout


def wait_for(what, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if what():
            return True
        time.sleep(0.1)
    return False


def main():
    flags, lines = {}, []
    srv, requests = serve(flags)
    server = f"http://127.0.0.1:{srv.server_address[1]}"
    problems = []
    with DesktopSession() as s:
        init = os.path.join(s.root, "init.js")
        with open(init, "w") as f:
            f.write(INIT.replace("__SERVER__", server))
        env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init, "MORVINK_SERVICE_URL": server})
        wm = WindowManager(s)  # real key input needs a focused window
        if not wait_for(lambda: window_manager_up(env), 20):
            problems.append("the window manager did not start")
        p = subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=lambda: lines.extend(iter(p.stdout.readline, "")), daemon=True).start()
        try:
            if not wait_for(lambda: dialogs(env), 40):
                problems.append("the offer's dialog did not open")
            else:
                flags["open"] = True
                if not wait_for(lambda: "LOG answered\n" in lines, 20):
                    problems.append("no command answered while the question was open")
                elif not is_open(env):
                    problems.append("the dialog closed before the commands answered")
                for _ in range(3):
                    for wid in dialogs(env)[:1]:
                        subprocess.run(["xdotool", "windowactivate", "--sync", wid, "key", "Escape"], env=env,
                                       capture_output=True, timeout=30)
                    if wait_for(lambda: not is_open(env), 5):
                        break
                else:
                    problems.append("Escape did not close the dialog")
                flags["closed"] = True
            p.wait(60)
        except subprocess.TimeoutExpired:
            problems.append("the application did not end")
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            wm.stop()
        stderr = p.stderr.read()
    srv.shutdown()
    report, more = read_report("".join(lines), p.returncode, {"paused": True, "folders": [], "after": True})
    problems += more
    if not any(r.startswith("/api/app/config?") for r in requests):
        problems.append(f"no configuration request (requests {requests})")
    if problems:
        print("stdout:\n" + "".join(lines) + "\nstderr:\n" + stderr[-4000:])
        print("FAILED: " + "; ".join(problems))
        return 1
    print("update dialog self-test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
