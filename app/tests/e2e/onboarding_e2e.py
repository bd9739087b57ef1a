#!/usr/bin/env python3
"""End to end: a new user's first run against the service stand-in, with
real input. The artist picker covers the window (screenshots in English and
Persian); "Get started" without a pick says "Pick at least one artist";
typing "abc" sends one search; a failed save says "Couldn't save your picks.
Try again" and keeps the picker; a saved pick closes it. Only then does the
feature introduction appear beside the player's crossfade control, which has
been on screen for 1200 ms (screenshot), reporting "shown"; a click on
the control reports "engaged".

  onboarding_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sys
import time
import urllib.parse

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import check, shots_into, signed_in  # noqa: E402
from frontend_session import AppRun  # noqa: E402
from page_run import run_checks, standin_session  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)


def track(i):
    return {"id": i, "trackName": "Song " + i, "artists": [{"profile": {"name": "Stand-in"}}],
            "downloadLink": "/api/mp3/" + i, "trackDuration": 40000, "images": []}


# A stored queue, so the player bar (and its crossfade control) is on screen.
QUEUE = {"version": 1, "playlist": {"id": "e2e", "name": "E2E", "tracks": [track("s1")]},
         "originalPlaylist": {"id": "e2e", "name": "E2E", "tracks": [track("s1")]},
         "currentIndex": 0, "shuffled": False, "repeatMode": "off", "manualQueueIds": [], "guestPlayCount": 0}


def seed(locale):
    return signed_in(locale) + "\n".join([
        f"localStorage.setItem('morvink_playback_v1', {json.dumps(json.dumps(QUEUE))});",
        'sessionStorage.removeItem("morvink:feature-intro-shown");',
    ]) + "\n"


GROUPS = {"groups": [
    {"lang": "fa", "artists": [{"artistId": "fa1", "displayName": "هنرمند یک"}, {"artistId": "fa2", "displayName": "هنرمند دو"}]},
    {"lang": "en", "artists": [{"artistId": "en1", "displayName": "Early Artist"}, {"artistId": "en2", "displayName": "Evening Artist"}]},
]}
FOUND = {"artists": [{"artistId": "ab7", "displayName": "Abc Found"}]}
INTROS = {"intros": [{"id": "i1", "anchor": "player.crossfade", "trigger": "visible", "delaySeconds": 0,
                      "placement": "top", "align": "end", "title": "Crossfade", "body": "Blends one song into the next."}]}

# The picker and the callout as "OB {json}" log lines whenever they change.
REPORTER = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "";
  const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
    return r.width ? [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)] : null; };
  const centre = (el) => { const b = box(el); return b ? [b[0] + Math.round(b[2] / 2), b[1] + Math.round(b[3] / 2)] : null; };
  const state = () => {
    const picker = document.querySelector(".artist-picker");
    const rects = {};
    if (picker) {
      for (const b of picker.querySelectorAll("button")) if (b.textContent) rects[b.textContent.trim()] = centre(b);
      rects.search = centre(picker.querySelector("input"));
    }
    const callout = document.querySelector(".feature-callout");
    const anchor = document.querySelector('[data-intro-anchor="player.crossfade"]');
    return {
      path: location.pathname, window: [innerWidth, innerHeight],
      picker: box(picker),
      alert: picker ? (picker.querySelector("[role=alert]") || {}).textContent || "" : null,
      count: picker ? [...picker.querySelectorAll("footer p")].map((p) => p.textContent)[1] || null : null,
      tiles: picker ? [...picker.querySelectorAll("button[aria-pressed]")].map((b) => b.textContent) : [],
      callout: callout ? { title: callout.getAttribute("aria-label"), box: box(callout), placement: callout.dataset.placement } : null,
      anchor: box(anchor), anchorAt: centre(anchor),
      rects,
    };
  };
  setInterval(() => {
    const s = state();
    const text = JSON.stringify(s);
    if (text !== last) {
      last = text;
      s.t = Math.round(performance.now());
      ipc.invoke("selftest_log", { line: "OB " + JSON.stringify(s) }).catch(() => {});
    }
  }, 100);
})();
"""


class Page:
    def __init__(self, run):
        self.run = run

    def states(self):
        return [json.loads(l[len("LOG OB "):]) for l in list(self.run.lines) if l.startswith("LOG OB ")]

    def mark(self):
        return len(self.states())

    def wait(self, predicate, what, since=0, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for s in self.states()[since:]:
                if predicate(s):
                    return s
            time.sleep(0.1)
        last = (self.states() or [{}])[-1]
        raise AssertionError(f"timed out waiting for {what}; last {json.dumps(last)[:1500]}\n" + self.run.log_tail())

    def click(self, key):
        s = self.wait(lambda x: x["rects"].get(key), key, since=max(0, self.mark() - 1))
        self.run.click(*s["rects"][key])


def posted(standin, path):
    return [json.loads(r["body"] or "null") for r in standin.requests(path) if r["method"] == "POST"]


def script(standin):
    standin.fault("/api/onboarding/status", 200, '{"completed":false}')
    standin.fault("/api/onboarding/artists", 200, json.dumps(GROUPS))
    standin.fault("/api/onboarding/artists/search", 200, json.dumps(FOUND))
    standin.fault("/api/onboarding/select", 500, '{"error":"down"}')
    standin.fault("/api/feature-intros", 200, json.dumps(INTROS))
    standin.fault("/api/feature-intros/i1", 200, "{}")


def persian_picker(s, standin):
    run = AppRun(s, APP, standin.url(), extra_init=seed("fa") + REPORTER, name="picker-fa")
    try:
        page = Page(run)
        page.wait(lambda x: x["picker"] and "هنرمند یک" in x["tiles"], "the Persian picker with its groups")
        run.find_window()
        time.sleep(0.5)
        shot(s, "onboarding-picker-fa.png")
    finally:
        run.stop()


def first_run(s, standin):
    run = AppRun(s, APP, standin.url(), extra_init=seed("en") + REPORTER, name="picker-en")
    try:
        page = Page(run)
        st = page.wait(lambda x: x["picker"] and "Early Artist" not in x["tiles"] and x["tiles"], "the picker")
        check(st["picker"] == [0, 0] + st["window"], f"the picker covers {st['picker']} of the window {st['window']}")
        check(st["callout"] is None, "a callout showed over the picker")
        run.find_window()
        time.sleep(0.5)
        shot(s, "onboarding-picker-en.png")
        artists = [r for r in standin.requests("/api/onboarding/artists")]
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(artists[0]["target"]).query)
        check(query.get("langs") == ["fa,en"] and query.get("limit") == ["30"] and query.get("user_id") == ["1"],
              f"the groups were asked with {query}")

        m = page.mark()
        page.click("Get started")
        page.wait(lambda x: x["alert"] == "Pick at least one artist", '"Pick at least one artist"', since=m)
        check(not posted(standin, "/api/onboarding/select"), "an empty pick was sent")

        # Typing settles for 300 ms: one search, for the whole text.
        page.click("search")
        run.enter("abc", what="the artist search")
        page.wait(lambda x: x["tiles"] == ["Abc Found"], "the search results")
        time.sleep(0.6)
        searches = [urllib.parse.parse_qs(urllib.parse.urlsplit(r["target"]).query).get("q")
                    for r in standin.requests("/api/onboarding/artists/search")]
        check(searches == [["abc"]], f"the searches sent were {searches}")
        m = page.mark()
        page.click("Abc Found")
        page.wait(lambda x: x["count"] == "1 artist selected", '"1 artist selected"', since=m)

        # A failed save keeps the picker open with its text.
        m = page.mark()
        page.click("Get started")
        page.wait(lambda x: x["alert"] == "Couldn't save your picks. Try again", "the save failure text", since=m)
        check(page.states()[-1]["picker"], "the picker closed after a failed save")
        check(page.states()[-1]["callout"] is None, "a callout showed while onboarding was not completed")

        standin.fault("/api/onboarding/select", 200, "{}")
        m = page.mark()
        page.click("Get started")
        gone = page.wait(lambda x: x["picker"] is None, "the picker to close", since=m)
        sent = posted(standin, "/api/onboarding/select")
        check(sent[-1] == {"user_id": "1", "artist_ids": ["ab7"]}, f"the pick sent was {sent[-1]}")

        # The introduction waits for the onboarding and for its control to
        # have been on screen 1200 ms (behind the picker counts).
        st = page.wait(lambda x: x["callout"], "the feature callout", since=m)
        visible_since = next(x["t"] for x in page.states() if x["anchor"])
        check(st["t"] >= gone["t"], "the callout came before the picker closed")
        check(st["t"] - visible_since >= 1200, f"the callout came {st['t'] - visible_since} ms after its control showed")
        check(st["callout"]["title"] == "Crossfade", f"the callout is {st['callout']}")
        cb, ab = st["callout"]["box"], st["anchor"]
        check(cb[1] + cb[3] <= ab[1], f"the callout {cb} is not above its control {ab}")
        time.sleep(0.5)
        shot(s, "onboarding-callout-en.png")
        check(posted(standin, "/api/feature-intros/i1") == [{"event": "shown"}],
              f"the reports after showing: {posted(standin, '/api/feature-intros/i1')}")

        m = page.mark()
        run.click(*st["anchorAt"])
        page.wait(lambda x: x["callout"] is None, "the callout to close on the control's click", since=m)
        end = time.monotonic() + 10
        while time.monotonic() < end and len(posted(standin, "/api/feature-intros/i1")) < 2:
            time.sleep(0.2)
        check(posted(standin, "/api/feature-intros/i1") == [{"event": "shown"}, {"event": "engaged"}],
              f"the reports after the click: {posted(standin, '/api/feature-intros/i1')}")
    finally:
        run.stop()


def visits(s, standin):
    script(standin)
    persian_picker(s, standin)
    standin.clear()
    first_run(s, standin)


def main():
    with standin_session(STANDIN_EXE, ("--song", "s1:40")) as (s, standin):
        return run_checks(lambda: visits(s, standin), "onboarding end to end passed")


if __name__ == "__main__":
    sys.exit(main())
