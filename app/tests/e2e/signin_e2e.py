#!/usr/bin/env python3
"""End to end: signing in and keeping the session, against the service
stand-in. The first start shows the Persian sign-in screen; Persian digits
typed with real key presses reach the service as the phone number; a wrong
code is refused and cleared, the right one ends on the redirect path with the
token sent as the cookie. Restarts keep the session, an unreachable or
failing service keeps the frame with the offline notice and a home that
says what still works (in Persian and in English), which fills once the
service answers again, and a rejected token goes back to the sign-in
screen.

  signin_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import check, shots_into  # noqa: E402
from frontend_session import AppRun, header  # noqa: E402
from page_run import run_checks, standin_session  # noqa: E402
from catalog_e2e import reporter  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)
WRONG_CODE_FA = "این کد درست نیست. بررسی کن و دوباره امتحان کن."
PERSIAN_PHONE = "۰۹۱۲۳۴۵۶۷۸۹"
# What fails while the service is out of reach in the "500" start.
FAILING = ("/api/v3/user/validate", "/api/network/origin", "/api/v3/sections/home")


def shown_phone(typed):
    """The phone field shows typed digits as Latin ones in groups of 4, 3 and 4."""
    d = "".join(str("۰۱۲۳۴۵۶۷۸۹".index(c)) if c in "۰۱۲۳۴۵۶۷۸۹" else c for c in typed)
    return " ".join(p for p in (d[:4], d[4:7], d[7:11]) if p)


def first_sign_in(s, standin):
    run = AppRun(s, APP, standin.url(), name="first")
    try:
        st = run.wait(lambda x: x["path"] == "/auth" and x["phone"], what="the sign-in screen")
        check(st["lang"] == "fa" and st["dir"] == "rtl", f"first start is {st['lang']}/{st['dir']}")
        redirect = dict(p.split("=", 1) for p in st["search"].lstrip("?").split("&") if "=" in p).get("redirect")
        time.sleep(0.8)  # the screen's entrance
        shot(s, "signin-fa.png")
        run.find_window()
        run.focus(lambda: run.state["phone"], what="the phone field")
        st = run.enter(PERSIAN_PHONE, read=lambda x: x["phoneValue"], shown=shown_phone, what="the phone number")
        check(st["phoneValue"] == "0912 345 6789", f"the phone field shows {st['phoneValue']!r}")
        m = run.mark()
        run.key("Return")
        run.wait(lambda x: x["code"] == "", what="the code step", since=m)
        otp = standin.requests("/api/user/otp")
        check(len(otp) == 1, f"{len(otp)} code requests")
        check(json.loads(otp[0]["body"]) == {"phone": "09123456789", "includeSignupStatus": True},
              f"code request body {otp[0]['body']}")
        # Digits typed before the code field takes the focus (400 ms) go
        # to it all the same; the fifth sends the code.
        m = run.mark()
        run.enter("11111", read=lambda x: x["code"], submits=True, what="the wrong code")
        wrong = run.wait(lambda x: x["alert"] == WRONG_CODE_FA, what="the wrong-code line", since=m)
        cleared = run.wait(lambda x: x["code"] == "" and x["t"] > wrong["t"], what="the code cleared", since=m)
        held = cleared["t"] - wrong["t"]
        # the reporter samples every 20 ms: the line may be seen up to a sample late
        check(230 <= held <= 600, f"the wrong code cleared after {held} ms")
        m = run.mark()
        run.enter("12345", read=lambda x: x["code"], submits=True, what="the right code")
        want = redirect.replace("%2F", "/") if redirect else "/"
        done = run.wait(lambda x: x["path"] != "/auth" and x["ready"], timeout=20, what="the redirect", since=m)
        check(done["path"] == want or (want == "/" and done["path"] == "/home"),
              f"ended on {done['path']}, redirect {redirect}")
        check(done["token"] == "standin-token", f"token {done['token']}")
        time.sleep(1.5)
        seen = [r for r in standin.requests("/api/v3/user/validate") if header(r, "cookie") == "token=standin-token"]
        check(seen and all(header(r, "platform") == "desktop" for r in seen),
              "the service saw no validation with the cookie token and platform desktop")
        shot(s, "signed-in-fa.png")
    finally:
        run.stop()


# What the home shows: its shelves, or what still works while offline.
HOME = reporter("HOME", r"""
    return { shelves: document.querySelectorAll(".sections-page h2").length,
             offlineHome: !!document.querySelector(".offline-sections"),
             offlineLinks: [...document.querySelectorAll(".offline-sections a")].map((a) => a.getAttribute("href")) };
""")


def homes(run):
    return [json.loads(l[len("LOG HOME "):]) for l in run.lines if l.startswith("LOG HOME ")]


def restart(s, standin, name):
    return AppRun(s, APP, standin.url(), extra_init=HOME, name=name)


def restart_keeps_session(s, standin):
    standin.clear()
    run = restart(s, standin, "restart")
    try:
        st = run.wait(lambda x: x["ready"] and x["path"] != "/", what="the frame after a restart")
        time.sleep(1.5)
        st = run.state
        check(st["path"] != "/auth" and st["token"] == "standin-token", f"after a restart {st}")
        check(standin.requests("/api/v3/user/validate"), "the restart did not validate the session")
    finally:
        run.stop()


def offline(s, standin, how):
    if standin.proc:
        standin.clear()
    run = restart(s, standin, "offline-" + how)
    try:
        st = run.wait(lambda x: x["offline"], timeout=20, what=f"the offline notice ({how})")
        time.sleep(0.5)
        st = run.state
        check(st["path"] != "/auth" and st["token"] == "standin-token" and st["ready"], f"offline ({how}): {st}")
        shot(s, f"offline-{how}.png")
        if standin.proc:
            # The probe retries 2 s, then 4 s after a failure (then 8, 15, 30).
            time.sleep(6.6)
            # the probe names its start time: "?t=" + Date.now()
            at = [int(r["target"].split("t=")[1]) / 1000 for r in standin.requests("/api/network/origin")]
            gaps = [round(b - a, 1) for a, b in zip(at, at[1:])]
            check(len(gaps) >= 2 and abs(gaps[0] - 2) < 0.5 and abs(gaps[1] - 4) < 0.5,
                  f"the probes came {gaps} s apart")
        if how == "500":
            returned(s, run, standin)
    finally:
        run.stop()


def returned(s, run, standin):
    """The empty home says what still works; once the service answers again
    the session is checked and the home's sections are fetched: it fills."""
    wait_home(run, lambda h: h["offlineHome"] and h["offlineLinks"] == ["/downloads", "/dj"], "the offline home")
    shot(s, "offline-home-fa.png")
    validations = len(standin.requests("/api/v3/user/validate"))
    sections = len(standin.requests("/api/v3/sections/home"))
    for path in FAILING:
        standin.unfault(path)
    # the next probe (8 s after the last one at most) finds the service
    run.wait(lambda x: not x["offline"], timeout=30, what="the offline notice gone")
    wait_home(run, lambda h: h["shelves"] > 0 and not h["offlineHome"], "the home's shelves after the return")
    check(len(standin.requests("/api/v3/sections/home")) > sections, "no sections request after the return")
    # the session check goes out with the sections' request, and may reach the service after it
    end = time.monotonic() + 15
    while len(standin.requests("/api/v3/user/validate")) <= validations:
        check(time.monotonic() < end, "no session check after the return")
        time.sleep(0.1)
    time.sleep(0.5)
    shot(s, "offline-returned-fa.png")


def wait_home(run, predicate, what, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(predicate(h) for h in homes(run)[-1:]):
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}; the home shows {(homes(run) or [None])[-1]}")


def offline_home_english(s, standin):
    """The empty home of a start with a failing service, in English."""
    for path in FAILING:
        standin.fault(path, 500)
    # signed in again after the rejected token
    english = 'localStorage.setItem("cookie:morvink-locale", "en");\nlocalStorage.setItem("cookie:token", "standin-token");\n'
    run = AppRun(s, APP, standin.url(), extra_init=HOME + english, name="offline-en")
    try:
        run.wait(lambda x: x["offline"] and x["lang"] == "en", timeout=20, what="the English offline notice")
        wait_home(run, lambda h: h["offlineHome"], "the English offline home")
        time.sleep(0.5)
        shot(s, "offline-home-en.png")
    finally:
        run.stop()
        for path in FAILING:
            standin.unfault(path)


def rejected_token(s, standin):
    standin.fault("/api/v3/user/validate", 400, '{"error":"Invalid token"}')
    run = restart(s, standin, "rejected")
    try:
        st = run.wait(lambda x: x["path"] == "/auth" and x["token"] is None, what="the sign-in screen without a token")
        check(st["lang"] == "fa", f"rejected token: {st}")
    finally:
        run.stop()
        standin.unfault("/api/v3/user/validate")


def visits(s, standin):
    first_sign_in(s, standin)
    restart_keeps_session(s, standin)
    for path in FAILING:
        standin.fault(path, 500)
    offline(s, standin, "500")
    # the stopped stand-in's port refuses, then a fresh one answers on a new port
    standin.stop()
    offline(s, standin, "stopped")
    standin.start()
    restart_keeps_session(s, standin)
    rejected_token(s, standin)
    # last: the language it leaves behind stays for later starts
    offline_home_english(s, standin)


def main():
    with standin_session(STANDIN_EXE) as (s, standin):
        return run_checks(lambda: visits(s, standin), "sign-in end to end passed")


if __name__ == "__main__":
    sys.exit(main())
