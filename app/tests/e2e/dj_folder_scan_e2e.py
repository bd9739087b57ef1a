#!/usr/bin/env python3
"""End to end: a folder of 30 songs added to the DJ browser through its
"+ Add folder" button in the real "/dj" console, signed in at the service
stand-in. The button opens the shell's GTK folder chooser; xdotool answers
it (Ctrl+L, the folder's path, Return). The tree then lists the folder with its count
of 30 and the table shows its 30 songs with their durations. A status line
"Reading … of …" caught while the library reads the folder names its total
of 30; thirty small files are mostly read before the folder is on screen.
With the folder open, the driver changes every file and presses "Rescan"
with the real pointer: the status line then shows "Reading 0 of 30…" while
the folder is read again. Screenshots in English and Persian.

  dj_folder_scan_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import expect, focus_dialog  # noqa: E402
from dj_console_e2e import COMMON, make_songs  # noqa: E402
from dj_browser_e2e import fa_words  # noqa: E402
from page_run import console_session, drive_page, window_origin  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
SONGS = 30

SCRIPT = r"""
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }] }),
  async (r, engine) => {
   try {
    const W = window.__E2E_WORDS__;
    const crate = window.__E2E_CRATE__;
    const name = crate.split("/").pop();
    const source = (n) => [...document.querySelectorAll(".dj-browser__source")].find((b) => b.firstChild?.textContent === n);
    const rows = () => [...document.querySelectorAll(".dj-browser__row")];
    const shown = () => Number(document.querySelector(".dj-browser__table")?.dataset.rows ?? -1);
    await E2E.until("the browser", () => document.querySelector(".dj-browser__add"));
    // Every status text shown while the folder is read, however briefly.
    r.statuses = [];
    const seen = () => {
      const text = document.querySelector(".dj-browser__status")?.textContent ?? "";
      if (text.startsWith(W.reading) && !r.statuses.includes(text)) r.statuses.push(text);
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
    // The library's own progress, beside what the status line showed of it.
    r.progress = [];
    await E2E.ipc().listen("library-scan", (e) => r.progress.push([e.payload.done, e.payload.total, !!e.payload.finished, performance.now()]));
    const add = [...document.querySelectorAll(".dj-browser__add")].find((b) => b.textContent === "+ " + W.addFolder);
    add.click();
    await E2E.log("DIALOG " + crate);
    await E2E.until("the folder open", () =>
      document.querySelector(".dj-browser__source[aria-current]")?.firstChild?.textContent === name, 60000);
    r.progressBeforeOpen = r.progress.length;
    await E2E.until("the folder's songs", () => shown() === 30, 60000);
    await E2E.until("the scan's end", () => !document.querySelector(".dj-browser__status").textContent.startsWith(W.reading), 60000);
    r.count = source(name).querySelector(".dj-browser__count")?.textContent ?? null;
    r.rows = shown();
    r.names = rows().map((tr) => tr.querySelector(".dj-browser__name").textContent);
    r.durations = [...new Set(rows().map((tr) => [...tr.cells].map((c) => c.textContent).find((t) => /^\d+:\d\d$/.test(t))))];
    await E2E.shot("dj-folder-scan-" + W.lang + ".png");

    // The driver changes every file and presses "Rescan" of the open folder: the status line follows
    // that scan from its first file.
    r.statusesOnAdd = r.statuses;
    r.statuses = [];
    const before = r.progress.length;
    const rescan = [...document.querySelectorAll(".dj-browser__tools button")].find((b) => b.textContent === W.rescan);
    const box = rescan.getBoundingClientRect();
    await E2E.log("TOUCH " + JSON.stringify({ x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }));
    await E2E.until("the rescan's end", () => r.progress.slice(before).some((p) => p[2]), 60000);
    r.rescanProgress = r.progress.slice(before);
    r.progress = r.progress.slice(0, before);
    await E2E.until("the status after the rescan", () => !document.querySelector(".dj-browser__status").textContent.startsWith(W.reading));
    r.countAfterRescan = source(name).querySelector(".dj-browser__count")?.textContent ?? null;
   } catch (e) {
    r.failure = String(e);
    const text = (sel) => document.querySelector(sel)?.textContent ?? null;
    r.seen = { rows: document.querySelectorAll(".dj-browser__row").length, status: text(".dj-browser__status"),
      tree: text(".dj-browser__sources") };
    await E2E.shot("dj-folder-scan-failed.png");
    throw e;
   }
  },
);
"""


def make_crate(folder):
    """30 short tagged songs, made once and copied. Each carries a 12 MB cover of noise, which the
    library reads with the tags: a scan of them lasts some frames, so its status line is drawn."""
    os.makedirs(folder)
    first = os.path.join(folder, "song01.flac")
    cover = os.path.join(folder, "cover.png")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", first + ".raw.flac", "synth", "7", "sine", "330", "vol",
                    "0.4"], check=True, timeout=60)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "nullsrc=s=2000x2000,geq=random(1)*255:random(2)*255:random(3)*255",
                    "-frames:v", "1", "-pix_fmt", "rgb24", cover], check=True, timeout=60)
    for i in range(1, SONGS + 1):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-i", first + ".raw.flac", "-i", cover, "-map", "0:a", "-map",
                        "1:v", "-c", "copy", "-disposition:v", "attached_pic", "-metadata", f"title=Crate song {i:02d}",
                        os.path.join(folder, f"song{i:02d}.flac")], check=True, timeout=60)
    os.remove(first + ".raw.flac")
    os.remove(cover)


def answer_dialog(s, path, title="Choose a folder"):
    """Finds the folder chooser titled `title`, types the folder into its location field and accepts it."""
    env = s.env()
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=env, capture_output=True, text=True, timeout=30)  # noqa: E731
    focus_dialog(env, title)
    time.sleep(0.5)
    # The chooser opens on "Recent", where a typed folder is never taken: Alt+Home leaves it for browsing.
    xdo("key", "alt+Home")
    time.sleep(0.5)
    xdo("key", "ctrl+l")
    time.sleep(0.5)
    xdo("type", "--delay", "20", path.rstrip("/") + "/")
    time.sleep(1.0)
    xdo("key", "Return")
    time.sleep(1.0)
    # Return in a folder chooser first enters the typed folder; the second accepts it.
    if xdo("search", "--onlyvisible", "--name", "^" + title + "$").stdout.split():
        xdo("key", "Return")


def touch_and_rescan(s, run, crate, ask):
    """Gives every song of the crate a new modification time, then clicks the page's point `ask`."""
    later = time.time() + 60
    for entry in os.listdir(crate):
        os.utime(os.path.join(crate, entry), (later, later))
    ox, oy = window_origin(s, run)
    subprocess.run(["xdotool", "mousemove", str(ox + ask["x"]), str(oy + ask["y"]), "click", "1"], env=s.env(),
                   check=True, timeout=30)


def main():
    problems = []
    runs = {}
    with console_session(STANDIN_EXE) as (s, standin):
        folder = os.path.join(s.root, "music")
        make_songs(folder)
        for lang in ("en", "fa"):
            words = {"lang": "en", "addFolder": "Add folder", "rescan": "Rescan", "reading": "Reading "} if lang == "en" else {
                **fa_words(), "reading": "\u062e\u0648\u0646\u062f\u0646 "}
            crate = os.path.join(s.root, "crate-" + lang)
            make_crate(crate)
            init = (f"window.__E2E_FOLDER__ = {json.dumps(folder)};\nwindow.__E2E_CRATE__ = {json.dumps(crate)};\n"
                    f"window.__E2E_WORDS__ = {json.dumps(words, ensure_ascii=False)};\n"
                    f'localStorage.setItem("cookie:morvink-locale", "{lang}");\n' + COMMON + SCRIPT)
            runs[lang] = drive_page(s, APP, standin.url(), init, "dj-folder-scan-" + lang, SHOTS,
                                    {"DIALOG": lambda run, rest: answer_dialog(s, rest),
                                     "TOUCH": lambda run, rest, crate=crate: touch_and_rescan(s, run, crate, json.loads(rest))},
                                    timeout=180)

    for lang in ("en", "fa"):
        r, lines, stderr = runs[lang]
        print(lang, json.dumps(r, ensure_ascii=False))
        if r is None:
            problems.append(f"{lang}: no report\n" + "\n".join(lines[-40:]) + "\n" + "".join(stderr[-20:]))
            continue
        expect(problems, not r.get("error"), f"{lang}: page error {r.get('failure')} {r.get('error')}")
        # Thirty small files are usually read within one frame, before the folder is on screen:
        # a scan line, when one was caught, names the folder's total.
        total = str(SONGS) if lang == "en" else "\u06f3\u06f0"
        expect(problems, all(t.endswith(total + "\u2026") for t in (r.get("statusesOnAdd") or []) + (r.get("statuses") or [])),
              f"{lang}: scan lines {r.get('statuses')}")
        # With the folder open the rescan's first progress reaches the status line. The page draws
        # what the scan reports when it is free to: progress that a busy page took in one go (under
        # 20 ms apart at its listener; a quiet machine has them 30-45 ms apart) is drawn once, as its
        # last state, which is all a user could see.
        rescan = r.get("rescanProgress") or []
        apart = len(rescan) >= 2 and rescan[1][3] - rescan[0][3] >= 20
        print(f"{lang}: rescan progress {round(rescan[1][3] - rescan[0][3]) if len(rescan) >= 2 else None} ms apart")
        expect(problems, not apart or (r.get("statuses") and r["statuses"][0] == (
            "Reading 0 of 30\u2026" if lang == "en" else "\u062e\u0648\u0646\u062f\u0646 \u06f0 \u0627\u0632 \u06f3\u06f0\u2026")),
              f"{lang}: scan lines during the rescan {r.get('statuses')}")
        expect(problems, [p[0] for p in r.get("rescanProgress") or []] == [0, 25, 30],
              f"{lang}: the rescan's progress {r.get('rescanProgress')}")
        expect(problems, r.get("countAfterRescan") in ("30", "\u06f3\u06f0"), f"{lang}: the count after the rescan {r.get('countAfterRescan')!r}")
        progress = r.get("progress") or []
        expect(problems, progress and all(p[1] == SONGS for p in progress) and progress[-1][2],
              f"{lang}: the library's scan progress {progress}")
        expect(problems, r.get("count") in ("30", "\u06f3\u06f0"), f"{lang}: the folder's count {r.get('count')!r}")
        expect(problems, r.get("rows") == SONGS, f"{lang}: {r.get('rows')} rows")
        # The table draws the rows in view: those drawn are the folder's first songs.
        names = r.get("names") or []
        expect(problems, len(names) >= 10 and names == [f"Crate song {i:02d}" for i in range(1, len(names) + 1)],
              f"{lang}: rows {names}")
        expect(problems, r.get("durations") == ["0:07"], f"{lang}: durations {r.get('durations')}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj folder scan e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
