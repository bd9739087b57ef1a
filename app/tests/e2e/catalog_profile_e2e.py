#!/usr/bin/env python3
"""End to end: the profile pages against the service stand-in, signed in,
with real input. "/profile/devices" lists the account's devices with this
one marked; "/profile/requests" shows each import request's progress and a
failed one's reason; "/profile/feedback" lists the reports, refuses a
description shorter than 20 characters and sends a longer one to the
service; the language button of "/profile/general" reads "فا" in English
and "EN" in Persian and switches the interface. Screenshots in both
languages.

  catalog_profile_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from frontend_session import AppRun  # noqa: E402
from catalog_e2e import APP, SEED, check, fixed_links, reporter, shot, with_standin  # noqa: E402
from catalog_pages_e2e import Pages  # noqa: E402

PAGES = ["/profile/devices", "/profile/requests", "/profile/feedback", "/profile/general"]
LINKS = fixed_links([[href, href.split("/")[-1], 300 + 110 * i] for i, href in enumerate(PAGES)])

# English at the first load only: the language button's choice survives its reload.
ENGLISH = 'if (!localStorage.getItem("cookie:morvink-locale")) localStorage.setItem("cookie:morvink-locale", "en");\n'

# What the profile pages show, as "PAGES {json}" log lines whenever it changes.
REPORTER = reporter("PAGES", r"""
    const rects = {};
    const put = (key, el) => { if (el && !(key in rects)) { const c = centre(el); if (c) rects[key] = c; } };
    for (const a of document.querySelectorAll("a[href^='/profile/']")) put(a.getAttribute("href"), a);
    const page = document.querySelector(".profile-layout");
    put("description", page && page.querySelector("textarea"));
    put("send", page && page.querySelector("button[type=submit]"));
    const language = page && page.querySelector(".language-row button");
    put("language", language);
    return {
      path: location.pathname,
      lang: document.documentElement.lang || null,
      dir: document.documentElement.dir || null,
      h1: page ? [...page.querySelectorAll("h1")].map((e) => e.textContent) : [],
      devices: page ? [...page.querySelectorAll("[data-device-id]")].map((e) => e.textContent) : [],
      requests: page ? [...page.querySelectorAll("[data-request-status]")].map((e) => e.dataset.requestStatus + ": " + e.textContent) : [],
      reports: page ? [...page.querySelectorAll(".rounded-lg.bg-raised")].map((e) => e.textContent) : [],
      status: (page && page.querySelector("[role=status]") || {}).textContent || null,
      alert: (page && page.querySelector("[role=alert]") || {}).textContent || null,
      language: language ? language.textContent : null,
      languageRow: (page && page.querySelector(".language-row") || {}).textContent || null,
      rects,
    };
""")


def feedback_posts(standin):
    return [r for r in standin.requests() if r["method"] == "POST" and r["target"].startswith("/api/user/feedback")]


def visits(s, standin, runs):
    run = AppRun(s, APP, standin.url(), extra_init=SEED + ENGLISH + LINKS + REPORTER, name="profile")
    runs.append(run)
    page = Pages(run)
    page.wait(lambda x: x["rects"].get("/profile/devices"), "the profile links")
    run.find_window()

    st = page.go("/profile/devices", lambda x: x["path"] == "/profile/devices" and len(x["devices"]) == 2, "the devices")
    check(st["h1"] == ["Devices"], f"the devices page's heading is {st['h1']}")
    desk, phone = st["devices"]
    check("Desk" in desk and "This device" in desk and "Last active" in desk, f"the current device reads {desk!r}")
    check("Phone" in phone and "This device" not in phone, f"the other device reads {phone!r}")
    shot(s, "profile-devices-en.png")

    st = page.go("/profile/requests", lambda x: x["path"] == "/profile/requests" and len(x["requests"]) == 2, "the requests")
    check(st["h1"] == ["Requests"], f"the requests page's heading is {st['h1']}")
    running, failed = st["requests"]
    check(running.startswith("running: First Light") and "50%" in running, f"the running request reads {running!r}")
    check(failed.startswith("failed: Lost Song") and "TRACK_FILE_MISSING" in failed, f"the failed request reads {failed!r}")

    st = page.go("/profile/feedback", lambda x: x["path"] == "/profile/feedback" and x["reports"] and x["rects"].get("send"),
                 "the feedback page")
    check(any("Skips on resume" in r and "Closed" in r for r in st["reports"]), f"the reports read {st['reports']}")
    # 19 characters after trimming: refused without a request; one more is sent.
    page.click("description")
    run.type("  nineteen characters")
    m = page.mark()
    page.click("send")
    page.wait(lambda x: x["status"] == "Write at least 20 characters.", "the length rule's text", since=m)
    check(not feedback_posts(standin), "a too short report reached the service")
    page.click("description")
    run.key("End")
    run.type("!")
    m = page.mark()
    page.click("send")
    page.wait(lambda x: x["status"] == "Report sent", '"Report sent"', since=m)
    posts = feedback_posts(standin)
    check(len(posts) == 1, f"{len(posts)} reports reached the service")
    body = json.loads(posts[0].get("body") or "{}")
    check(body.get("description") == "nineteen characters!" and body.get("category") == "BUG",
          f"the report sent was {body}")
    shot(s, "profile-feedback-en.png")

    st = page.go("/profile/general", lambda x: x["path"] == "/profile/general" and x["language"], "the language row")
    check(st["language"] == "فا" and "English" in st["languageRow"], f"the English language row reads {st['languageRow']!r}")
    shot(s, "profile-general-en.png")
    m = page.mark()
    page.click("language")
    st = page.wait(lambda x: x["path"] == "/profile/general" and x["language"] == "EN", "the interface in Persian", since=m)
    check("فارسی" in st["languageRow"], f"the Persian language row reads {st['languageRow']!r}")
    time.sleep(0.5)
    shot(s, "profile-general-fa.png")

    st = page.go("/profile/devices", lambda x: x["path"] == "/profile/devices" and len(x["devices"]) == 2, "the devices in Persian")
    check(st["h1"] == ["دستگاه‌ها"], f"the Persian devices heading is {st['h1']}")
    shot(s, "profile-devices-fa.png")
    st = page.go("/profile/feedback", lambda x: x["path"] == "/profile/feedback" and x["rects"].get("send"), "the Persian feedback page")
    m = page.mark()
    page.click("send")
    page.wait(lambda x: x["status"] == "دست‌کم ۲۰ نویسه بنویس.", "the Persian length rule's text", since=m)
    shot(s, "profile-feedback-fa.png")


if __name__ == "__main__":
    try:
        sys.exit(with_standin(visits, "catalogue profile end to end passed"))
    except AssertionError as e:
        print("FAILED: " + str(e))
        sys.exit(1)
