#!/usr/bin/env python3
"""Time from process start to the page's first bridge call, median of 10 runs
under Xvfb, beside the same time for a bare WebKitGTK window (a blank page
that posts one script message). The goal: the application within 1.2 times
the bare window. Runs alternate between the two so both see the same load.
Run: ninja -C build morvink_bench_startup"""

import contextlib
import os
import selectors
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

APP = sys.argv[1]
BARE = sys.argv[2]
RUNS = int(os.environ.get("MORVINK_BENCH_RUNS", "10"))
GOAL = 1.2
TIMEOUT = 60  # seconds for one run

# The first bridge call is made at document start; it prints one line with
# the page's own clock so the driver can take the time it arrived.
INIT = """
window.__MORVINK_IPC__.invoke("selftest_log", { line: "first-call" }).then(() =>
  window.__MORVINK_IPC__.invoke("selftest_report", { report: "{}" }));
"""


def one_run(session, argv, env, marker):
    """Seconds from process start until it prints the line `marker`. Reads
    until that line rather than to the end of output: a helper the desktop
    started for the process (the accessibility bus) may keep the pipe open."""
    start = time.monotonic()
    deadline = start + TIMEOUT
    p = subprocess.Popen(session.command(argv), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = None
    pending = b""
    with selectors.DefaultSelector() as sel:
        sel.register(p.stdout, selectors.EVENT_READ)
        while first is None and sel.select(timeout=max(0.0, deadline - time.monotonic())):
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                break
            *lines, pending = (pending + chunk).split(b"\n")
            if any(line.strip() == marker.encode() for line in lines):
                first = time.monotonic() - start
    try:
        p.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    p.stdout.close()
    if first is None:
        raise RuntimeError(f"{argv[0]} never printed {marker!r}")
    return first


@contextlib.contextmanager
def held_display(session):
    """Keeps one client on the display for the whole run. Xvfb resets when its
    last client leaves, which drops what GTK keeps on the root window between
    programs (its choice of GL visuals, costly to probe); a desktop's display
    server stays up, and so does this one."""
    holder = subprocess.Popen(["xprop", "-display", session.display, "-root", "-spy", "GDK_VISUALS"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        holder.terminate()
        holder.wait()


def summary(name, times):
    med = statistics.median(times)
    print(f"{name}: median {med * 1000:.0f} ms over {len(times)} runs "
          f"(min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms)")
    return med


def main():
    with DesktopSession() as s, held_display(s):
        init = os.path.join(s.root, "init.js")
        with open(init, "w") as f:
            f.write(INIT)
        app_env = s.env({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init})
        bare_env = s.env()
        app = lambda: one_run(s, [APP], app_env, "LOG first-call")  # noqa: E731
        bare = lambda: one_run(s, [BARE], bare_env, "message")  # noqa: E731
        app()  # warm the file cache
        bare()
        app_times, bare_times = [], []
        for _ in range(RUNS):
            app_times.append(app())
            bare_times.append(bare())
    app_med = summary("application, start to first bridge call", app_times)
    bare_med = summary("bare WebKitGTK window, start to first script message", bare_times)
    ratio = app_med / bare_med
    verdict = "met" if ratio <= GOAL else "NOT met"
    print(f"ratio application / bare: {ratio:.2f}x (goal <= {GOAL}x: {verdict}) on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
