#!/usr/bin/env python3
"""End to end: the Downloads and Storage pages of the real application,
signed in at the service stand-in, driven with real clicks.

First run (Persian): "/downloads" shows the empty queue. Second run
(Persian), with stems and model files and, written into the library,
analyses: the Storage page shows sizes and counts in Persian digits and a
bar of three segments; clearing the stems through the confirmation empties
that kind, and no clear button is enabled while a clear runs. Third run
(English): three songs are queued (one slow, one the stand-in refuses); the
page shows progress, pauses and resumes the slow one, ends on "Queue paused"
with the failed entry, which says why under its status, and "Clear finished
items" removes only that entry;
the Storage page then counts the two downloaded songs.

  desktop_pages_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sqlite3
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import check, shots_into, signed_in  # noqa: E402
from frontend_session import AppRun  # noqa: E402
from page_run import run_checks, standin_session  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)

SEED = signed_in("__LOCALE__") + r"""
if (!sessionStorage.getItem("e2e:visited")) {
  sessionStorage.setItem("e2e:visited", "1");
  history.replaceState(null, "", "/downloads");
}
(() => {
  const ipc = window.__MORVINK_IPC__;
  const rect = (el) => { const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };
  const shown = (el) => !!el && el.getClientRects().length > 0;
  const buttons = (root) => root ? [...root.querySelectorAll("button, a[data-e2e]")].filter(shown).map((b) =>
    [b.getAttribute("aria-label") || b.textContent.trim(), b.disabled === true].concat(rect(b))) : [];
  const txt = (sel) => { const el = document.querySelector(sel); return el ? el.textContent : null; };
  let last = "";
  const probes = setInterval(() => {
    const root = document.getElementById("root");
    if (!root || !root.firstElementChild) return;
    clearInterval(probes);
    const box = document.createElement("div");
    box.setAttribute("data-e2e-box", "");
    box.style.cssText = "position:fixed;left:300px;bottom:20px;z-index:40;display:flex;gap:16px;padding:6px;background:#333";
    box.innerHTML = '<a data-e2e="add" href="#" aria-label="e2e-add">add</a>' +
      '<a data-e2e="storage" href="/profile/storage" aria-label="e2e-storage">storage</a>';
    box.firstChild.addEventListener("click", (e) => {
      e.preventDefault();
      const t = (id, name) => ({ id, title: name, artist: "Stand/In", source: "/api/mp3/" + id,
        track: { id, trackName: name, artists: [{ name: "Stand/In" }] } });
      ipc.invoke("downloads_add", { items: [t("a", "Slow Song"), t("b", "Quick Song"), t("c", "Refused Song")] });
    });
    root.appendChild(box);
  }, 50);
  const state = () => {
    const dialog = document.querySelector("[role=dialog]");
    return {
      path: location.pathname, lang: document.documentElement.lang,
      headline: txt(".downloads-headline"), overall: txt(".downloads-overall"), counts: txt(".downloads-counts"),
      empty: txt(".downloads-empty"),
      rows: [...document.querySelectorAll(".download-row")].map((r) => [r.querySelector(".truncate").textContent,
        r.dataset.status, r.querySelector(".download-status").textContent].concat(buttons(r).map((b) => b[0]))),
      whys: [...document.querySelectorAll(".download-row")].map((r) => r.querySelector(".download-why")?.textContent ?? null),
      page: buttons(document.querySelector(".downloads-page, .storage-page")).concat(buttons(document.querySelector("[data-e2e-box]"))),
      sum: txt(".storage-sum"),
      segments: [...document.querySelectorAll(".storage-bar > div")].map((d) => [d.dataset.kind, d.style.background]),
      cards: [...document.querySelectorAll(".storage-card")].map((c) => [c.dataset.kind,
        c.querySelector(".storage-line").textContent, c.querySelector("button").textContent, c.querySelector("button").disabled]),
      dialog: dialog ? [dialog.querySelector("h2").textContent].concat(buttons(dialog)) : null,
    };
  };
  document.addEventListener("DOMContentLoaded", () => setInterval(() => {
    const s = JSON.stringify(state());
    if (s !== last) { last = s; ipc.invoke("selftest_log", { line: "DESK " + s }).catch(() => {}); }
  }, 20));
})();
"""


class Pages:
    """The page states of one run, as the seed's reporter logs them."""

    def __init__(self, run):
        self.run = run
        self.seen = 0

    def states(self):
        return [json.loads(l[len("LOG DESK "):]) for l in self.run.lines if l.startswith("LOG DESK ")]

    def wait(self, predicate, what, timeout=40):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            states = self.states()
            for s in states[self.seen:]:
                self.seen += 1
                if predicate(s):
                    return s
            if self.run.proc.poll() is not None:
                break
            time.sleep(0.05)
        last = self.states()[-1:] or [{}]
        raise AssertionError(f"timed out waiting for {what}; last state {last[0]}\n" + self.run.log_tail())

    def click(self, label, where="page"):
        found = self.states()[-1][where]
        for b in found or []:
            if b[0] == label:
                check(not b[1], f"{label} is disabled")
                self.run.click(b[2], b[3])
                return
        raise AssertionError(f"no button {label!r} in {where}: {found}")


def button(state, label):
    return next((b for b in state["page"] if b[0] == label), None)


def seed_files(data):
    for song in ("one", "two"):
        folder = os.path.join(data, "stems", f"local:{song}.htdemucs")
        os.makedirs(folder, exist_ok=True)
        for stem in ("vocals", "drums", "bass", "other"):
            with open(os.path.join(folder, f"{stem}.wav"), "wb") as f:
                f.write(b"\0" * 250_000)
    models = os.path.join(data, "models")
    os.makedirs(models, exist_ok=True)
    with open(os.path.join(models, "beats.onnx"), "wb") as f:
        f.write(b"\1" * 3_000_000)


def seed_analysis(data):
    db = sqlite3.connect(os.path.join(data, "library.sqlite"))
    with db:
        for i in range(3):
            db.execute("INSERT INTO analysis (track_id, data, version, made_at) VALUES (?, ?, 1, 0)",
                       (f"local:{i}", json.dumps({"features": {"bpm": 120 + i}, "pad": "x" * 700})))
    db.close()


def downloads_run(s, standin):
    run = AppRun(s, APP, standin.url(), extra_init=SEED.replace("__LOCALE__", "en"), name="downloads")
    pages = Pages(run)
    try:
        st = pages.wait(lambda x: x["path"] == "/downloads" and x["empty"] and button(x, "e2e-add"), "the empty queue")
        check("Your queue is empty" in st["empty"], f"the empty queue reads {st['empty']!r}")
        check(st["headline"] == "Nothing downloading" and st["overall"] == "—", f"empty summary: {st}")
        check(button(st, "Pause all")[1] and button(st, "Clear queue")[1], f"buttons of an empty queue: {st['page']}")
        shot(s, "downloads-empty-en.png")
        run.find_window()
        pages.click("e2e-add")

        def slow(x):
            return next((r for r in x["rows"] if r[0] == "Slow Song"), None)
        st = pages.wait(lambda x: slow(x) and slow(x)[1] == "downloading" and slow(x)[2] not in ("downloading · 0%",),
                        "the slow song in progress")
        check(slow(st)[2].startswith("downloading · ") and slow(st)[3:] == ["Pause", "Remove"], f"slow row {slow(st)}")
        shot(s, "downloads-progress-en.png")
        pause = next(b for b in st["page"] if b[0] == "Pause")
        check(st["rows"][0][0] == "Slow Song", f"the downloading row comes first: {st['rows']}")
        run.click(pause[2], pause[3])
        st = pages.wait(lambda x: slow(x) and slow(x)[1] == "paused", "the slow song paused")
        check(slow(st)[2] == "paused" and slow(st)[3:] == ["Resume", "Remove"], f"paused row {slow(st)}")
        resume = next(b for b in st["page"] if b[0] == "Resume")
        run.click(resume[2], resume[3])
        pages.wait(lambda x: slow(x) and slow(x)[1] in ("pending", "downloading"), "the slow song resumed")

        st = pages.wait(lambda x: [r[1] for r in x["rows"]] == ["failed", "completed", "completed"], "the queue settled",
                        timeout=90)
        check(st["headline"] == "Queue paused", f"headline {st['headline']!r}")
        check(st["overall"] == "67%", f"overall {st['overall']!r}")
        check(st["counts"] == "2 done • 0 downloading • 0 waiting • 0 paused • 1 failed", f"counts {st['counts']!r}")
        check(not button(st, "Resume all")[1], "Resume all is disabled with a failed entry")
        check(button(st, "Clear finished items"), "no Clear finished items with a failed entry")
        # The refused song says why under "failed"; the finished ones say nothing more.
        check(st["whys"][0] and st["whys"][1:] == [None, None], f"the reasons under the rows {st['whys']}")
        print("the failed entry says", repr(st["whys"][0]))
        shot(s, "downloads-paused-en.png")
        pages.click("Clear finished items")
        st = pages.wait(lambda x: len(x["rows"]) == 2, "the failed entry removed")
        check([r[1] for r in st["rows"]] == ["completed", "completed"] and st["headline"] == "Nothing downloading",
              f"after clearing: {st}")

        pages.click("e2e-storage")
        st = pages.wait(lambda x: x["path"] == "/profile/storage" and len(x["cards"]) == 4, "the storage cards")
        lines = {c[0]: c[1] for c in st["cards"]}
        check(lines["stems"] == "Nothing stored", f"stems line {lines['stems']!r}")
        check(lines["models"] == "3.0 MB · 1 file", f"models line {lines['models']!r}")
        check(lines["analysis"].endswith(" KB · 3 songs"), f"analysis line {lines['analysis']!r}")
        check(lines["downloads"].endswith(" KB · 2 songs"), f"downloads line {lines['downloads']!r}")
        check([c[3] for c in st["cards"]] == [False, True, False, False], f"clear buttons {st['cards']}")
        check([g[0] for g in st["segments"]] == ["downloads", "analysis", "models"], f"segments {st['segments']}")
        shot(s, "storage-en.png")
    finally:
        run.stop()


def empty_run(s, standin):
    """A first run in Persian: the empty queue; the library file is made."""
    run = AppRun(s, APP, standin.url(), extra_init=SEED.replace("__LOCALE__", "fa"), name="empty")
    pages = Pages(run)
    try:
        st = pages.wait(lambda x: x["path"] == "/downloads" and x["empty"], "the Persian empty queue")
        check("صف خالیه" in st["empty"] and st["headline"] == "دانلودی در جریان نیست", f"the empty queue: {st}")
        time.sleep(0.3)
        shot(s, "downloads-empty-fa.png")
    finally:
        run.stop()


def storage_run(s, standin):
    """Persian: stems, analysis and models stored, nothing downloaded."""
    run = AppRun(s, APP, standin.url(), extra_init=SEED.replace("__LOCALE__", "fa"), name="storage")
    pages = Pages(run)
    try:
        pages.wait(lambda x: x["path"] == "/downloads" and button(x, "e2e-storage"), "the probes")
        run.find_window()
        pages.click("e2e-storage")
        st = pages.wait(lambda x: x["path"] == "/profile/storage" and len(x["cards"]) == 4, "the Persian storage cards")
        lines = {c[0]: c[1] for c in st["cards"]}
        # the downloads folder holds only the queue's own file, which is no download
        check(lines["downloads"] == "چیزی ذخیره نشده", f"downloads line {lines['downloads']!r}")
        check(lines["stems"] == "۲.۰ مگابایت · ۲ آهنگ", f"stems line {lines['stems']!r}")
        check(lines["analysis"].endswith(" کیلوبایت · ۳ آهنگ"), f"analysis {lines['analysis']!r}")
        check(lines["models"] == "۳.۰ مگابایت · ۱ فایل", f"models line {lines['models']!r}")
        stored = st["segments"]
        check(stored == [["stems", "rgb(79, 216, 255)"], ["analysis", "rgb(255, 138, 0)"],
                         ["models", "rgb(255, 92, 154)"]], f"segments {st['segments']}")
        time.sleep(0.3)
        shot(s, "storage-fa.png")

        stems = [b for b in st["page"] if b[0] == "پاک کردن"][1]
        run.click(stems[2], stems[3])
        st = pages.wait(lambda x: x["dialog"], "the confirmation")
        check(st["dialog"][0] == "استم\u200cها", f"dialog title {st['dialog'][0]!r}")
        time.sleep(0.3)
        shot(s, "storage-confirm-fa.png")
        mark = len(pages.states())
        confirm = [b for b in st["dialog"][1:] if b[0] == "پاک کردن"][0]
        run.click(confirm[2], confirm[3])
        st = pages.wait(lambda x: not x["dialog"] and len(x["cards"]) == 4 and x["cards"][1][1] == "چیزی ذخیره نشده"
                        and x["cards"][1][2] == "پاک کردن", "the stems cleared")
        during = [x for x in pages.states()[mark:] if any(c[2] == "در حال پاک کردن…" for c in x["cards"])]
        for x in during:
            check(all(c[3] for c in x["cards"]), f"a clear button was enabled while clearing: {x['cards']}")
        check([g[0] for g in st["segments"]] == ["analysis", "models"], f"segments {st['segments']}")
        check(st["cards"][1][3] and not st["cards"][2][3], f"clear buttons {st['cards']}")
        check(not os.listdir(os.path.join(s.data_dir(), "stems")), "the stems folder is not empty")
        time.sleep(0.3)
        shot(s, "storage-cleared-fa.png")
        print(f"clearing shown in {len(during)} page states")
    finally:
        run.stop()


def visits(s, standin):
    # the first song arrives slowly, the third is refused
    standin._post("/__standin/fault?path=/api/mp3/a&burst=8192&gap=150")
    standin.fault("/api/mp3/c", 500)
    seed_files(s.data_dir())
    empty_run(s, standin)
    seed_analysis(s.data_dir())
    storage_run(s, standin)
    downloads_run(s, standin)


def main():
    # three songs of 20, 4 and 4 seconds
    with standin_session(STANDIN_EXE, ("--song", "a:20", "--song", "b:4", "--song", "c:4")) as (s, standin):
        return run_checks(lambda: visits(s, standin), "desktop pages end to end passed")


if __name__ == "__main__":
    sys.exit(main())
