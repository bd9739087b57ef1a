#!/usr/bin/env python3
"""The DJ browser with a folder of 5000 songs in the real application under
Xvfb, signed in at the service stand-in.

The folder is scanned first; half of its songs then get a stored analysis
with a tempo (written into the library file). Measured in the page, each
from the action to the first frame painted after it, medians of 5:
- rows shown: from `library_tracks` answering the folder's click to its
  5000 rows painted (goal 300 ms), and the part of it after the stored
  analyses (`library_analysis`) answered;
- a sort by title and a sort by BPM (goal 50 ms each), and apart the first
  sort by title of a newly loaded list (no order of it known yet);
- the "Analysed only" filter switched on (2500 rows) and off (goal 50 ms);
- of the sorts and the filter apart, the page's rendering (from the click
  to the update committed), and the console's frame with nothing changed:
  the rest of a step is the web view's own style, layout and paint;
- on the Downloads page with 300 entries, one "downloads" progress event
  delivered through the page bridge to its painted frame (goal 16 ms,
  median of 50).

With SHOT_DIR, the folder's rows sorted by title are shot in English after
the figures, and in Persian in a page loaded again for it.

  dj_browser.py APP STANDIN [SHOT_DIR]"""

import json
import os
import random
import sqlite3
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "app", "tests", "e2e")
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "testenv"))
sys.path.insert(0, E2E)
from dj_console_e2e import COMMON  # noqa: E402
from page_run import console_session, drive_page  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
COUNT = 5000

SCRIPT = r"""
document.addEventListener("DOMContentLoaded", async () => {
  const r = {};
  try {
    const ipc = E2E.ipc();
    if (location.pathname !== "/dj" && location.pathname !== "/downloads") {
      await E2E.library(window.__E2E_FOLDER__);
      await E2E.log("SEED");
      // The driver writes the analyses into the library file; they are read back here.
      const ids = (await ipc.invoke("library_tracks", { query: "Bench" })).map((t) => t.id);
      for (let tries = 0; ; tries++) {
        const stored = await ipc.invoke("library_analysis", { ids });
        if (Object.keys(stored).length >= ids.length / 2) break;
        if (tries > 600) throw new Error("the stored analyses did not come");
        await E2E.sleep(100);
      }
      location.replace("/dj");
      return;
    }
    const painted = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    // A change is looked for after every task of the page, not every 50 ms as E2E.until does: the
    // steps measured are shorter than that.
    const soon = async (what, fn, ms) => {
      const end = performance.now() + ms;
      for (;;) {
        if (fn()) return;
        if (performance.now() > end) throw new Error("timed out waiting for " + what);
        await new Promise((res) => setTimeout(res, 0));
      }
    };
    const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
    if (location.pathname === "/downloads") {
      Object.assign(r, JSON.parse(sessionStorage.getItem("bench:browser")));
      // 300 entries, 3 downloading; each event moves their progress, as the native queue's do.
      const statuses = ["pending", "paused", "failed", "completed"];
      const queue = (step) => Array.from({ length: 300 }, (_, i) => ({
        id: "t" + i, title: "Song number " + i, artist: "Artist " + (i % 17), source: "/api/mp3/t" + i,
        track: { id: "t" + i }, status: i < 3 ? "downloading" : statuses[i % 4],
        progress: i < 3 ? (step % 100) / 100 : i % 4 === 3 ? 1 : 0.1, error: null, has_art: false }));
      await E2E.until("the page", () => document.querySelector(".downloads-page"), 20000);
      ipc._event("downloads", queue(0));
      await E2E.until("300 rows", () => document.querySelectorAll(".download-row").length === 300, 20000);
      await painted();
      const times = [];
      for (let step = 1; step <= 60; step++) {
        const payload = queue(step);
        const t = performance.now();
        ipc._event("downloads", payload);
        await painted();
        times.push(performance.now() - t);
      }
      r.progressEventMs = median(times.slice(10));
      r.downloadRows = document.querySelectorAll(".download-row").length;
      await E2E.report(r);
      return;
    }
    await E2E.until("the engine", () => window.__MORVINK_ENGINE__);
    const folder = await E2E.until("the folder", () =>
      [...document.querySelectorAll(".dj-browser__source")].find((b) => b.textContent.startsWith("bench")), 30000);
    const titleHead = () => document.querySelector(".dj-browser__table th:nth-child(3) button");
    // The folder sorted by title (the view is stored: the Persian page finds it sorted), then shot; the
    // shot is taken while the page holds still after asking for it.
    const shootSorted = async (name) => {
      folder.click();
      await E2E.until("5000 rows", () => document.querySelector(".dj-browser__table")?.getAttribute("data-rows") === "5000", 60000);
      if (!titleHead().textContent.endsWith("↑")) titleHead().click();
      await E2E.until("sorted", () => titleHead().textContent.endsWith("↑"));
      await E2E.shot(name);
      await E2E.sleep(3000);
    };
    if (sessionStorage.getItem("bench:shot-fa")) {
      await shootSorted("dj-browser-5000-fa.png");
      sessionStorage.removeItem("bench:shot-fa");
      location.replace("/downloads");
      return;
    }
    // The table renders the rows near its viewport; it names the list's length.
    const rows = () => ({ length: Number(document.querySelector(".dj-browser__table")?.getAttribute("data-rows") ?? 0) });
    const drawn = () => document.querySelectorAll(".dj-browser__row").length;
    const firstName = () => document.querySelector(".dj-browser__row .dj-browser__name")?.textContent;
    // When `library_tracks` answered, told by the bridge client's self-test observer.
    let answered = 0, analysed = 0;
    window.__MORVINK_SELFTEST_OBSERVE__ = (cmd) => {
      if (cmd === "library_tracks") answered = performance.now();
      if (cmd === "library_analysis") analysed = performance.now();
    };
    const search = [...document.querySelectorAll(".dj-browser__source")].find((b) => b.textContent === "Search");
    const shown = [], clicked = [], rendered = [];
    for (let i = 0; i < 5; i++) {
      search.click();
      await E2E.until("the search view", () => rows().length === 0);
      await painted();
      answered = analysed = 0;
      const t = performance.now();
      folder.click();
      await soon("5000 rows", () => rows().length === 5000 && drawn() > 0, 60000);
      await painted();
      shown.push(performance.now() - answered);
      clicked.push(performance.now() - t);
      rendered.push(performance.now() - analysed);
      await E2E.log("TIME rows " + Math.round(shown.at(-1)) + " from the click " + Math.round(clicked.at(-1)));
    }
    // The console's frame with nothing changed: what every step below waits for at least.
    const idle = [];
    for (let i = 0; i < 15; i++) {
      const t = performance.now();
      await painted();
      idle.push(performance.now() - t);
    }
    r.idleFrameMs = median(idle);
    r.rowsShownMs = median(shown);
    r.clickToRowsMs = median(clicked);
    r.afterAnalysisMs = median(rendered);
    r.rows = rows().length;
    r.drawn = drawn();
    const head = (label) => [...document.querySelectorAll(".dj-browser__table th button")].find((b) => b.textContent.startsWith(label));
    // The page's own work of a step, apart: a click's update is rendered and committed in the
    // microtasks that end the click, before any frame of the console's other parts.
    const work = { Title: [], BPM: [], filter: [] };
    const timed = async (click, done, kind) => {
      const t = performance.now();
      click();
      await Promise.resolve();
      const spent = performance.now() - t;
      if (kind && done()) work[kind].push(spent);
      await soon("the change", done, 60000);
      let frame = 0;
      await new Promise((res) => requestAnimationFrame(() => ((frame = performance.now() - t), setTimeout(res, 0))));
      const took = performance.now() - t;
      await E2E.log("TIME step " + Math.round(took) + ": rendered " + Math.round(spent) + ", its frame began " + Math.round(frame));
      return took;
    };
    const firstBpm = () => document.querySelector(".dj-browser__row .dj-browser__bpm")?.textContent;
    const sortedFirst = { Title: () => firstName() === "Bench track 00000", BPM: () => firstBpm() === "80" };
    const sorts = { Title: [], BPM: [] };
    r.firstSortTitleMs = await timed(() => head("Title").click(), () => head("Title").textContent.endsWith("↑") && sortedFirst.Title());
    await timed(() => head("Title").click(), () => head("Title").textContent.endsWith("↓"));
    await timed(() => head("Title").click(), () => head("Title").textContent === "Title");
    for (let i = 0; i < 5; i++)
      for (const label of ["Title", "BPM"]) {
        sorts[label].push(await timed(() => head(label).click(), () => head(label).textContent.endsWith("↑") && sortedFirst[label](), label));
        // descending, then off
        await timed(() => head(label).click(), () => head(label).textContent.endsWith("↓"));
        await timed(() => head(label).click(), () => head(label).textContent === label);
      }
    r.sortTitleMs = median(sorts.Title);
    r.sortBpmMs = median(sorts.BPM);
    const analysedOnly = document.querySelector('.dj-browser__tools button[title="Analysed only"]');
    const filters = [];
    for (let i = 0; i < 5; i++) {
      filters.push(await timed(() => analysedOnly.click(), () => rows().length === 2500, "filter"));
      filters.push(await timed(() => analysedOnly.click(), () => rows().length === 5000, "filter"));
    }
    r.filterMs = median(filters);
    // Medians of the steps whose change was there at the end of the click (NaN when none was).
    r.workMs = Object.fromEntries(Object.entries(work).map(([k, v]) => [k, v.length ? median(v) : NaN]));
    sessionStorage.setItem("bench:browser", JSON.stringify(r));
    if (window.__E2E_SHOTS__) {
      await shootSorted("dj-browser-5000-en.png");
      sessionStorage.setItem("bench:shot-fa", "1");
      location.replace("/dj");
      return;
    }
    location.replace("/downloads");
    return;
  } catch (e) {
    r.error = String((e && e.stack) || e);
  }
  await E2E.report(r);
});
"""


def make_folder(folder):
    """5000 FLAC songs from one: each copy's title and artist tags are
    rewritten in place (same length), so the titles come in a shuffled order."""
    os.makedirs(folder)
    base = os.path.join(folder, "base.flac")
    raw = base + ".raw.flac"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", raw, "synth", "1", "sine", "440", "vol", "0.3"],
                   check=True, timeout=60)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-i", raw, "-metadata", "title=Bench track XXXXX",
                    "-metadata", "artist=Artist YY", base], check=True, timeout=60)
    os.remove(raw)
    with open(base, "rb") as f:
        data = f.read()
    os.remove(base)
    order = list(range(COUNT))
    random.Random(7).shuffle(order)
    for i, n in enumerate(order):
        song = data.replace(b"XXXXX", b"%05d" % n).replace(b"Artist YY", b"Artist %02d" % (n % 97))
        with open(os.path.join(folder, "s%05d.flac" % i), "wb") as f:
            f.write(song)


def seed_analysis(data_dir):
    """A stored tempo for every second song of the library."""
    db = sqlite3.connect(os.path.join(data_dir, "library.sqlite"), timeout=30)
    ids = [row[0] for row in db.execute("SELECT id FROM local_tracks ORDER BY path")]
    with db:
        for i, track in enumerate(ids):
            if i % 2 == 0:
                db.execute("INSERT OR REPLACE INTO analysis (track_id, data, version, made_at) VALUES (?, ?, 1, 0)",
                           (track, json.dumps({"features": {"bpm": 80 + (i * 37) % 90}})))
    db.close()
    return len(ids)


def main():
    with console_session(STANDIN_EXE) as (s, standin):
        folder = os.path.join(s.root, "bench")
        make_folder(folder)
        init = (f"window.__E2E_FOLDER__ = {json.dumps(folder)};\nwindow.__E2E_SHOTS__ = {json.dumps(bool(SHOTS))};\n"
                'localStorage.setItem("cookie:morvink-locale", sessionStorage.getItem("bench:shot-fa") ? "fa" : "en");\n'
                + COMMON + SCRIPT)

        def seed(_run, _rest):
            n = seed_analysis(s.data_dir())
            print(f"seeded analyses for half of {n} songs", flush=True)

        report, lines, _ = drive_page(s, APP, standin.url(), init, "dj-browser", SHOTS, {"SEED": seed}, timeout=600)
    if not report or report.get("error"):
        print("FAILED: " + (report or {}).get("error", "no report") + "\n" + "\n".join(lines[-30:]))
        return 1
    work = {k: float("nan") if v is None else v for k, v in report["workMs"].items()}
    for line in lines:
        if "TIME" in line:
            print(line)
    print(f"[bench] dj_browser cores={os.cpu_count()} tracks={report['rows']} rows_drawn={report['drawn']} "
          f"rows_shown_ms={report['rowsShownMs']:.0f} goal<=300 rows_after_analysis_ms={report['afterAnalysisMs']:.0f} "
          f"click_to_rows_ms={report['clickToRowsMs']:.0f} "
          f"sort_title_ms={report['sortTitleMs']:.0f} sort_bpm_ms={report['sortBpmMs']:.0f} "
          f"filter_ms={report['filterMs']:.0f} goal<=50 first_sort_title_ms={report['firstSortTitleMs']:.0f} "
          f"idle_frame_ms={report['idleFrameMs']:.0f} rendering_ms(title,bpm,filter)={work['Title']:.0f},{work['BPM']:.0f},{work['filter']:.0f} "
          f"downloads_entries={report['downloadRows']} progress_event_ms={report['progressEventMs']:.1f} goal<=16")
    return 0


if __name__ == "__main__":
    sys.exit(main())
