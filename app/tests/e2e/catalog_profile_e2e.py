#!/usr/bin/env python3
"""End to end: the profile pages against the service stand-in, signed in,
with real input. "/profile/devices" lists the account's devices with this
one marked; "/profile/requests" shows each import request's progress and a
failed one's reason; "/profile/feedback" lists the reports, refuses a
description shorter than 20 characters and sends a longer one to the
service; the language button of "/profile/general" reads "فا" in English
and "EN" in Persian and switches the interface. On "/profile/playback" a
slider dragged with the pointer shows its value while held and is sent
only when let go, and the value is kept on the next visit and after the
reload into Persian; an equalizer preset sets its gains, and a dragged
band turns the preset to "custom" at once. Screenshots in both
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

PAGES = ["/profile/devices", "/profile/requests", "/profile/feedback", "/profile/general", "/profile/playback"]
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
    const settings = page && page.querySelector(".playback-settings");
    const sliders = {};
    const read = (key) => { try { return JSON.parse(localStorage.getItem(key) || "null"); } catch { return null; } };
    if (settings) {
      for (const i of settings.querySelectorAll("input[type=range]")) {
        const r = i.getBoundingClientRect();
        sliders[i.name] = { value: i.value, min: +i.min, max: +i.max, left: r.left, width: r.width, y: Math.round(r.top + r.height / 2) };
      }
      for (const b of settings.querySelectorAll("[data-choices] [role=radio]")) put(b.closest("[data-choices]").dataset.choices + ":" + b.dataset.choice, b);
      for (const l of settings.querySelectorAll("[data-switch]")) put("switch:" + l.dataset.switch, l.querySelector("input"));
    }
    return {
      playback: settings ? {
        sliders,
        shown: Object.fromEntries([...settings.querySelectorAll("[data-slider-value]")].map((e) => [e.dataset.sliderValue, e.textContent])),
        checked: Object.fromEntries([...settings.querySelectorAll("[data-choices]")].map((g) =>
          [g.dataset.choices, (g.querySelector("[aria-checked=true]") || { dataset: {} }).dataset.choice || null])),
        presets: [...settings.querySelectorAll("[data-choices=preset] [role=radio]")].map((b) => b.dataset.choice),
        switches: Object.fromEntries([...settings.querySelectorAll("[data-switch]")].map((l) => [l.dataset.switch, l.querySelector("input").checked])),
        crossfade: read("morvink_crossfade_v4"),
        equalizer: read("morvink:equalizer:v1"),
        height: innerHeight,
      } : null,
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


THUMB = 16  # the range thumb's width: its centre travels between the track's ends less half of it


def thumb_at(slider, value, rtl=False):
    """Where a range input's thumb stands for `value`."""
    ratio = (value - slider["min"]) / (slider["max"] - slider["min"])
    travel = slider["width"] - THUMB
    x = slider["left"] + THUMB / 2 + (travel * (1 - ratio) if rtl else travel * ratio)
    return [round(x), slider["y"]]


class Playback:
    """The playback settings page, driven through the page reporter."""

    def __init__(self, page, run):
        self.page, self.run = page, run

    def state(self):
        return self.page.wait(lambda x: x["playback"], "the playback settings", since=max(0, self.page.mark() - 1))

    def settle(self):
        """Waits until the page has stopped moving (no new state for 0.4 s)."""
        for _ in range(25):
            m = self.page.mark()
            time.sleep(0.4)
            if self.page.mark() == m:
                return

    def into_view(self, key):
        """Scrolls the page with the wheel until `key` stands well inside the window."""
        for _ in range(40):
            st = self.state()
            if key.startswith("slider:"):
                y = st["playback"]["sliders"][key[len("slider:"):]]["y"]
            else:
                y = st["rects"][key][1]
            if 120 < y < st["playback"]["height"] - 160:
                return st
            self.run.xdotool("mousemove", "--window", self.run.window, "800", "500", "click", "5" if y > 500 else "4")
            self.settle()
        raise AssertionError(f"{key} never came into view")

    def hold_drag(self, name, to, held, what):
        """Drags slider `name` with the pointer from its thumb to the value `to`
        and holds it until the page state meets `held`; then lets go."""
        sl = self.into_view("slider:" + name)["playback"]["sliders"][name]
        (x0, y0), (x1, y1) = thumb_at(sl, float(sl["value"])), thumb_at(sl, to)
        m = self.page.mark()
        self.run.xdotool("mousemove", "--window", self.run.window, str(x0), str(y0), "mousedown", "1")
        for step in range(1, 13):
            self.run.xdotool("mousemove", "--window", self.run.window, str(x0 + (x1 - x0) * step // 12), str(y0))
            time.sleep(0.03)
        try:
            return self.page.wait(lambda x: x["playback"] and held(x["playback"]), what, since=m)
        finally:
            self.run.xdotool("mouseup", "1")


ROCK = ["5", "4", "-0.5", "-1", "1.5", "4.5"]


def playback_settings(s, page, run):
    """Sliders kept on the next visit; equalizer presets and a band's drag."""
    st = page.go("/profile/playback", lambda x: x["playback"] and x["playback"]["shown"].get("duration"), "the playback settings")
    pb = st["playback"]
    check(st["h1"] == ["Playback"] and pb["checked"]["mode"] == "automix" and pb["checked"]["level"] == "normal",
          f"the page starts as {st['h1']} {pb['checked']}")
    check(pb["shown"]["duration"] == "10 s" and pb["shown"]["outgoing"] == "0%", f"the sliders start at {pb['shown']}")
    shot(s, "profile-playback-en.png")
    pb = Playback(page, run)

    # The length shows each value while held; the machine (and so the stored
    # setting) gets it only when the button is let go.
    held = pb.hold_drag("duration", 4, lambda p: p["shown"]["duration"] == "4 s", "4 s shown while held")
    check((held["playback"]["crossfade"] or {}).get("duration", 10) == 10,
          f"the length was sent while held: {held['playback']['crossfade']}")
    shot(s, "profile-playback-drag-en.png")
    page.wait(lambda x: x["playback"] and (x["playback"]["crossfade"] or {}).get("duration") == 4, "the length stored on release")
    pb.hold_drag("outgoing", 30, lambda p: p["shown"]["outgoing"] == "30%", "30% shown while held")
    page.wait(lambda x: x["playback"] and (x["playback"]["crossfade"] or {}).get("outgoingStartPercent") == 30, "the start stored")

    page.go("/profile/devices", lambda x: x["path"] == "/profile/devices", "the devices between visits")
    st = page.go("/profile/playback", lambda x: x["playback"] and x["playback"]["shown"].get("duration"), "the playback settings again")
    check([st["playback"]["sliders"][n]["value"] for n in ("duration", "outgoing")] == ["4", "30"],
          f"the next visit shows {st['playback']['shown']}")

    # The equalizer: on, a preset's gains, then a band's drag makes it custom at once.
    pb.into_view("switch:equalizer")
    m = page.mark()
    page.click("switch:equalizer")
    page.wait(lambda x: x["playback"] and x["playback"]["switches"].get("equalizer"), "the equalizer on", since=m)
    check("custom" not in pb.state()["playback"]["presets"], "custom is listed before any band was moved")
    pb.into_view("preset:rock")
    m = page.mark()
    page.click("preset:rock")
    st = page.wait(lambda x: x["playback"] and [x["playback"]["sliders"][f"band-{i}"]["value"] for i in range(6)] == ROCK,
                   "the rock gains", since=m)
    check((st["playback"]["equalizer"] or {}).get("preset") == "rock", f"the stored equalizer is {st['playback']['equalizer']}")
    held = pb.hold_drag("band-0", -6, lambda p: p["checked"].get("preset") == "custom", '"custom" while the band is held')
    check(held["playback"]["presets"][0] == "custom" and held["playback"]["equalizer"]["preset"] == "rock",
          f"while held the presets are {held['playback']['presets'][:2]}, stored {held['playback']['equalizer']}")
    st = page.wait(lambda x: x["playback"] and (x["playback"]["equalizer"] or {}).get("preset") == "custom", "custom stored on release")
    gains = st["playback"]["equalizer"]["gains"]
    check(gains[0] < 0 and gains[1:] == [4, -0.5, -1, 1.5, 4.5], f"the stored gains are {gains}")
    time.sleep(0.3)
    shot(s, "profile-playback-equalizer-en.png")
    return gains


def playback_persian(s, page, run, gains):
    """After the reload into Persian the page keeps what was set, right to left."""
    st = page.go("/profile/playback", lambda x: x["playback"] and x["playback"]["shown"].get("duration"), "the Persian playback settings")
    pb = st["playback"]
    check(st["dir"] == "rtl" and pb["shown"]["duration"] == "۴ ثانیه" and pb["shown"]["outgoing"] == "۳۰٪",
          f"the Persian page shows {st['dir']} {pb['shown']}")
    check(pb["checked"]["preset"] == "custom" and pb["equalizer"]["gains"] == gains, f"the kept equalizer is {pb['equalizer']}")
    left, right = (thumb_at(pb["sliders"]["outgoing"], 30, rtl=True), thumb_at(pb["sliders"]["outgoing"], 30))
    check(left[0] < right[0], "the Persian sliders run right to left")
    time.sleep(0.3)
    shot(s, "profile-playback-fa.png")
    Playback(page, run).into_view("preset:custom")
    time.sleep(0.3)
    shot(s, "profile-playback-equalizer-fa.png")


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
    run.enter("  nineteen characters", what="the short report")
    m = page.mark()
    page.click("send")
    page.wait(lambda x: x["status"] == "Write at least 20 characters.", "the length rule's text", since=m)
    check(not feedback_posts(standin), "a too short report reached the service")
    run.focus(lambda: page.at("description"), what="the report's text")
    run.key("End")
    run.enter("!", start="  nineteen characters", what="the report's last character")
    m = page.mark()
    page.click("send")
    page.wait(lambda x: x["status"] == "Report sent", '"Report sent"', since=m)
    posts = feedback_posts(standin)
    check(len(posts) == 1, f"{len(posts)} reports reached the service")
    body = json.loads(posts[0].get("body") or "{}")
    check(body.get("description") == "nineteen characters!" and body.get("category") == "BUG",
          f"the report sent was {body}")
    shot(s, "profile-feedback-en.png")

    gains = playback_settings(s, page, run)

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
    playback_persian(s, page, run, gains)


if __name__ == "__main__":
    sys.exit(with_standin(visits, "catalogue profile end to end passed"))
