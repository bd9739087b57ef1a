#!/usr/bin/env python3
"""End to end: the notification inbox against the service stand-in. The
first pull fails (the address is not registered), so the interface registers
it as an "ANDROID"/"INBOX" endpoint and pulls again; the two notifications
reach the desktop's notification server (a recorder on the driver's own
session bus) in order, once. Then the account signs out with the menu's
shortcut (its endpoint is deleted) and an account signs in on the sign-in
screen: with notifications still on for the device, the new sign-in
registers a fresh address at once, without waiting for the pull timer, and
its two notifications are shown too.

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
from e2e_common import signed_in  # noqa: E402
from frontend_session import AppRun, SessionBus, header  # noqa: E402
from page_run import run_checks, standin_session  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]

# Signed in, with the inbox turned on in the settings.
SEED = signed_in() + 'localStorage.setItem("morvink:inbox-enabled", "1");\n'
NOTIFICATIONS = [["First", "one"], ["Second", "two"]]
INBOX = "/api/notifications/inbox"
ENDPOINTS = "/api/notifications/endpoints"


def wait_for(cond, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def inbox_requests(standin):
    return [(r["method"], r["target"], json.loads(r["body"] or "{}"), header(r, "cookie"))
            for r in standin.requests() if r["target"].startswith("/api/notifications/")]


def sign_in_again(run, standin, shown, problems):
    """Sign-out with the menu's shortcut, then a sign-in with the phone and the code."""
    first = inbox_requests(standin)
    old = first[0][2].get("address") if first else None
    standin.clear()
    run.xdotool("windowactivate", "--sync", run.find_window())
    run.key("ctrl+shift+w")
    run.wait(lambda x: x["path"] == "/auth" and x["phone"] and x["token"] is None, what="the sign-in screen")
    deleted = [r for r in inbox_requests(standin) if r[0] == "DELETE"]
    if [d[2] for d in deleted] != [{"provider": "INBOX", "address": old}]:
        problems.append(f"the sign-out deleted {deleted}, want the endpoint of {old}")
    time.sleep(0.8)  # the screen's entrance
    run.focus(lambda: run.state["phone"], what="the phone field")
    run.enter("09123456789", read=lambda x: x["phoneValue"], shown=lambda t: " ".join(
        p for p in (t[:4], t[4:7], t[7:11]) if p), what="the phone number")
    m = run.mark()
    run.key("Return")
    run.wait(lambda x: x["code"] == "", what="the code step", since=m)
    standin.clear()
    signed = time.monotonic()
    m = run.mark()
    run.enter("12345", read=lambda x: x["code"], submits=True, what="the code")
    run.wait(lambda x: x["path"] != "/auth" and x["token"], timeout=20, what="the signed-in frame", since=m)
    # Well before the five-minute pull timer: the sign-in itself registers and pulls.
    wait_for(lambda: len(shown) >= 4, 30, "the new account's notifications")
    took = time.monotonic() - signed
    time.sleep(1)  # and no more
    if shown != NOTIFICATIONS * 2:
        problems.append(f"after the second sign-in the notifications shown were {shown}")
    seen = inbox_requests(standin)
    kinds = [(m, t) for m, t, _, _ in seen]
    if kinds[:2] != [("POST", ENDPOINTS), ("POST", INBOX)]:
        problems.append(f"after the second sign-in the inbox requests were {kinds}")
        return
    endpoint, pulled = seen[0], seen[1]
    address = endpoint[2].get("address")
    if endpoint[2] != {"platform": "ANDROID", "provider": "INBOX", "address": address} or not address or address == old:
        problems.append(f"the second sign-in registered {endpoint[2]} (the first account's address was {old})")
    if pulled[2] != {"address": address}:
        problems.append(f"the second sign-in pulled {pulled[2]}, want the address {address}")
    if endpoint[3] != "token=standin-token":
        problems.append(f"the registration went with the cookie {endpoint[3]!r}")
    print(f"the second sign-in's notifications came {took:.1f} s after the code")


def visit(run, standin, recorder, problems):
    run.wait(lambda x: x["ready"] and x["path"] == "/home", what="the frame")
    shown = []
    threading.Thread(target=lambda: shown.extend(json.loads(l[len("NOTIFY "):]) for l in recorder.stdout
                                                 if l.startswith("NOTIFY ")), daemon=True).start()
    end = time.monotonic() + 30  # the first pull is 8 s after the start
    while time.monotonic() < end and len(shown) < 2:
        time.sleep(0.1)
    time.sleep(1)  # and no more
    if shown != NOTIFICATIONS:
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
    if not problems:
        sign_in_again(run, standin, shown, problems)


def main():
    problems = []
    with standin_session(STANDIN_EXE) as (s, standin), SessionBus(s) as bus:
        recorder = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "notification_recorder.py")],
                                    env=s.env({"DBUS_SESSION_BUS_ADDRESS": bus.address}), stdout=subprocess.PIPE,
                                    text=True)
        try:
            if recorder.stdout.readline().strip() != "READY":
                print("FAILED: the notification recorder did not start")
                return 1
            with AppRun(s, APP, standin.url(), extra_init=SEED, name="inbox", bus=bus) as run:
                return run_checks(lambda: visit(run, standin, recorder, problems), "inbox end to end passed",
                                  run.log_tail, problems)
        finally:
            recorder.terminate()
            recorder.wait(10)


if __name__ == "__main__":
    sys.exit(main())
