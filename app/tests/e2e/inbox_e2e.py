#!/usr/bin/env python3
"""End to end: the notification inbox against the service stand-in. The
first pull fails (the address is not registered), so the interface registers
it as an "ANDROID"/"INBOX" endpoint and pulls again; the two notifications
reach the desktop's notification server (a recorder on the driver's own
session bus) in order, once.

  inbox_e2e.py APP STANDIN"""

import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from frontend_session import AppRun, SessionBus, Standin  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]

# Signed in, with the inbox turned on in the settings.
SEED = r"""
localStorage.setItem("cookie:token", "standin-token");
localStorage.setItem("morvink:inbox-enabled", "1");
localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));
"""


def main():
    problems = []
    with DesktopSession() as s:
        bus = SessionBus(s)
        env = s.env({"DBUS_SESSION_BUS_ADDRESS": bus.address})
        recorder = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "notification_recorder.py")], env=env,
                                    stdout=subprocess.PIPE, text=True)
        standin = Standin(STANDIN_EXE).start()
        run = None
        try:
            if recorder.stdout.readline().strip() != "READY":
                raise AssertionError("the notification recorder did not start")
            run = AppRun(s, APP, standin.url(), extra_init=SEED, name="inbox", bus=bus)
            run.wait(lambda x: x["ready"] and x["path"] == "/home", what="the frame")
            shown = []
            threading.Thread(target=lambda: shown.extend(json.loads(l[len("NOTIFY "):]) for l in recorder.stdout
                                                         if l.startswith("NOTIFY ")), daemon=True).start()
            end = time.monotonic() + 30  # the first pull is 8 s after the start
            while time.monotonic() < end and len(shown) < 2:
                time.sleep(0.1)
            time.sleep(1)  # and no more
            if shown != [["First", "one"], ["Second", "two"]]:
                problems.append(f"the notifications shown were {shown}")
            seen = [(r["method"], r["target"], r["body"]) for r in standin.requests()
                    if r["target"].startswith("/api/notifications/")]
            kinds = [(m, t) for m, t, _ in seen]
            want = [("POST", "/api/notifications/inbox"), ("POST", "/api/notifications/endpoints"),
                    ("POST", "/api/notifications/inbox")]
            if kinds != want:
                problems.append(f"the inbox requests were {kinds}")
            else:
                endpoint = json.loads(seen[1][2])
                address = json.loads(seen[0][2]).get("address")
                if endpoint != {"platform": "ANDROID", "provider": "INBOX", "address": address} or not address:
                    problems.append(f"the endpoint registered was {endpoint}")
        except AssertionError as e:
            problems.append(str(e))
        finally:
            if run:
                run.stop()
            standin.stop()
            recorder.terminate()
            recorder.wait(10)
            bus.stop()
    if problems:
        print("FAILED:\n" + "\n".join(problems) + ("\n" + run.log_tail() if run else ""))
        return 1
    print("inbox end to end passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
