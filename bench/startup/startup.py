#!/usr/bin/env python3
"""Time from process start to the page's first bridge call, median of 10 runs
under Xvfb. Run: ninja -C build morvink_bench_startup"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "testenv"))
from desktop_session import DesktopSession  # noqa: E402

APP = sys.argv[1]
RUNS = int(os.environ.get("MORVINK_BENCH_RUNS", "10"))

# The first bridge call is made at document start; it prints one line with
# the page's own clock so the driver can take the time it arrived.
INIT = """
window.__MORVINK_IPC__.invoke("selftest_log", { line: "first-call" }).then(() =>
  window.__MORVINK_IPC__.invoke("selftest_report", { report: "{}" }));
"""


def one_run(session, init):
    env = session.env({"MORVINK_SELFTEST": "1", "MORVINK_SELFTEST_INIT": init})
    start = time.monotonic()
    p = subprocess.Popen(session.command([APP]), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    first = None
    for line in p.stdout:
        if line.strip() == "LOG first-call" and first is None:
            first = time.monotonic() - start
    p.wait(timeout=60)
    if first is None:
        raise RuntimeError("the page never called the bridge")
    return first


def main():
    with DesktopSession() as s:
        init = os.path.join(s.root, "init.js")
        with open(init, "w") as f:
            f.write(INIT)
        one_run(s, init)  # warm the file cache
        times = [one_run(s, init) for _ in range(RUNS)]
    med = statistics.median(times)
    print(f"startup to first bridge call: median {med * 1000:.0f} ms over {RUNS} runs "
          f"(min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms) on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
