#!/usr/bin/env python3
"""End to end: bridge calls answer while an update question is open. The
service (a loopback server) announces a newer version; the page starts a
manual check, the offer's dialog opens, and once the driver has seen its
window the page calls two commands and logs that they answered. The driver
checks the dialog is still open at that moment, dismisses it with Escape
(the "Later" answer) and lets the page report.

Then, with the service at a closed port, a manual check in each language
opens the failure dialog, whose message adds why (the computer is offline)
to the failure text; the driver closes it. With a screenshot folder as the
second argument it photographs each failure dialog.

  update_dialog_selftest.py APP [SCREENSHOT_DIR]"""

import json
import os
import subprocess
import sys
import socket
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import KEEP_INTERFACE_OUT, read_report, serve_loopback  # noqa: E402
from frontend_session import WindowManager  # noqa: E402

APP = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
OFFER_TITLE = "A new version of Morvink is available"
# The failure dialog's title, by language: the start of the failure text.
FAILURE_TITLES = {"en": "The update could not be downloaded",
                  "fa": "\u062f\u0627\u0646\u0644\u0648\u062f "
                        "\u0628\u0647\u200c\u0631\u0648\u0632\u0631\u0633\u0627\u0646\u06cc"}

OFFLINE_INIT = KEEP_INTERFACE_OUT + r"""
window.__MORVINK_SELFTEST__ = true;
document.addEventListener("DOMContentLoaded", async () => {
  const ipc = window.__MORVINK_IPC__;
  const flags = "__FLAGS__";
  const r = {};
  try {
    await ipc.invoke("menu_language", { locale: "__LANG__" });
    await ipc.invoke("update_check", { manual: true });
    const closed = async () => (await (await fetch(flags + "/flag/closed")).text()) === "yes";
    while (!(await closed())) await new Promise((res) => setTimeout(res, 100));
    r.closed = true;
  } catch (e) {
    r.error = String(e);
  }
  await ipc.invoke("selftest_report", { report: JSON.stringify(r) });
});
"""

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


def dialogs(env, title=OFFER_TITLE):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env, capture_output=True,
                         text=True)
    return out.stdout.split()


def closed_port():
    """A loopback port that nothing listens on: bound once, then let go."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def offline_failure(s, lang, flags_url, flags):
    """One run with the service at a closed port: a manual check in `lang`
    must open the failure dialog; answers the problems found."""
    flags.pop("closed", None)
    init = os.path.join(s.root, f"offline-{lang}.js")
    with open(init, "w") as f:
        f.write(OFFLINE_INIT.replace("__FLAGS__", flags_url).replace("__LANG__", lang))
    env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init,
                 "MORVINK_SERVICE_URL": f"http://127.0.0.1:{closed_port()}"})
    lines, problems = [], []
    p = subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: lines.extend(iter(p.stdout.readline, "")), daemon=True).start()
    title = FAILURE_TITLES[lang]
    try:
        if not wait_for(lambda: dialogs(env, title), 40):
            problems.append(f"{lang}: the failure dialog did not open")
        else:
            time.sleep(0.5)  # the dialog's first frame, for the picture only
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                s.screenshot(os.path.join(SHOTS, f"update-offline-{lang}.png"))
            for _ in range(3):
                for wid in dialogs(env, title)[:1]:
                    subprocess.run(["xdotool", "windowactivate", "--sync", wid, "key", "Escape"], env=env,
                                   capture_output=True, timeout=30)
                if wait_for(lambda: not dialogs(env, title), 5):
                    break
            else:
                problems.append(f"{lang}: Escape did not close the failure dialog")
        flags["closed"] = True
        p.wait(60)
    except subprocess.TimeoutExpired:
        problems.append(f"{lang}: the application did not end")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    _, more = read_report("".join(lines), p.returncode, {"closed": True})
    return problems + [f"{lang}: {m}" for m in more]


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
        try:
            if not wait_for(lambda: window_manager_up(env), 20):
                problems.append("the window manager did not start")
            p = subprocess.Popen(s.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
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
            stderr = p.stderr.read()
            for lang in FAILURE_TITLES:
                problems += offline_failure(s, lang, server, flags)
        finally:
            wm.stop()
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
