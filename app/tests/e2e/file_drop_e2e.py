#!/usr/bin/env python3
"""End to end: files dragged from another application onto the real "/dj"
console, signed in at the service stand-in. The other application is a
small GTK drag source (morvink_e2e_drag_source) offering "text/uri-list";
xdotool presses on it, moves the pointer over the console and lets go, so
the drop takes the same XDND and GTK path as one from a file manager.

Two songs dropped on deck B: the first loads there and nothing is queued.
Three songs dropped on the queue's second row become rows 2 to 4. A folder
dropped on deck A is added to the library, scanned and opened in the
browser, and deck A keeps its song. Screenshots in English.

  file_drop_e2e.py APP STANDIN DRAG_SOURCE SCREENSHOT_DIR"""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import expect  # noqa: E402
from dj_console_e2e import COMMON, make_songs  # noqa: E402
from page_run import console_session, drive_page, window_origin  # noqa: E402

APP, STANDIN_EXE, DRAG_SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
SHOTS = sys.argv[4] if len(sys.argv) > 4 else None

SCRIPT = r"""
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }] }),
  async (r, engine) => {
    const [A, B] = engine.decks;
    const drops = window.__E2E_DROPS__;
    await E2E.until("deck A ready", () => A.state.status === "ready");
    await E2E.until("the browser", () => document.querySelector(".dj-browser__source"));
    const center = (el) => { const b = el.getBoundingClientRect();
      return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) }; };
    const drag = (el, paths) => E2E.log("DRAG " + JSON.stringify({ ...center(el), paths }));
    const source = (name) => [...document.querySelectorAll(".dj-browser__source")].find((b) => b.textContent.startsWith(name));
    const rows = () => [...document.querySelectorAll(".dj-browser__row .dj-browser__name")].map((c) => c.textContent);
    const queue = () => JSON.parse(localStorage.getItem("morvink:dj-queue") || "[]").map((t) => t.name);

    // Two songs on deck B.
    await drag(document.querySelector('[data-deck-drop="1"]'), [drops.one, drops.two]);
    await E2E.until("deck B loaded", () => B.state.track?.name === "Drop One" && B.state.status === "ready", 30000);
    r.deckB = B.state.track.name;
    r.queueAfterDeck = queue();

    // The folder's songs queued, then three songs on the queue's second row.
    source("music").click();
    await E2E.until("the folder's rows", () => rows().length === 4);
    [...document.querySelectorAll(".dj-browser__tools button")].find((b) => b.textContent.includes("(4)")).click();
    source("Queue").click();
    await E2E.until("the queue's rows", () => rows().length === 4);
    await drag(document.querySelector('[data-queue-row="1"]'), [drops.three, drops.four, drops.five]);
    await E2E.until("seven queued", () => queue().length === 7, 30000);
    await E2E.until("the queue shown", () => rows().length === 7);
    r.queue = queue();
    r.rows = rows();
    await E2E.shot("file-drop-queue-en.png");

    // A folder on deck A.
    await drag(document.querySelector('[data-deck-drop="0"]'), [drops.folder]);
    await E2E.until("the crate open", () =>
      document.querySelector(".dj-browser__source[aria-current]")?.textContent.startsWith("crate"), 30000);
    await E2E.until("the crate's rows", () => rows().length === 2, 30000);
    r.opened = document.querySelector(".dj-browser__source[aria-current]").textContent;
    r.crate = rows().sort();
    r.deckA = A.state.track.name;
    await E2E.shot("file-drop-folder-en.png");
  },
);
"""


def sox(path, title, hz):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".raw.flac"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", tmp, "synth", "8", "sine", str(hz), "vol", "0.4"],
                   check=True, timeout=60)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-i", tmp, "-metadata", "title=" + title, path], check=True,
                   timeout=60)
    os.remove(tmp)


def drag_files(s, run, x, y, paths):
    """Presses on the drag source, moves over (x, y) of the app's page and lets go."""
    src = subprocess.Popen([DRAG_SOURCE, *paths], env=s.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           text=True)
    try:
        ready = src.stdout.readline().split()
        if not ready or ready[0] != "READY":
            raise AssertionError("the drag source did not start")
        sx, sy, sw, sh = (int(v) for v in ready[1:5])
        ox, oy = window_origin(s, run)
        tx, ty = ox + x, oy + y
        xdo = lambda *a: subprocess.run(["xdotool", *a], env=s.env(), check=True, timeout=30)  # noqa: E731
        xdo("mousemove", str(sx + sw // 2), str(sy + sh // 2))
        time.sleep(0.2)
        xdo("mousedown", "1")
        # GTK starts the drag past its threshold; then the pointer travels to the target in steps.
        for i in range(1, 21):
            px = sx + sw // 2 + (tx - sx - sw // 2) * i // 20
            py = sy + sh // 2 + (ty - sy - sh // 2) * i // 20
            xdo("mousemove", str(px), str(py))
            time.sleep(0.03)
        time.sleep(0.3)
        xdo("mousemove", str(tx + 1), str(ty + 1))
        time.sleep(0.3)
        xdo("mouseup", "1")
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if src.stdout.readline().strip() == "DONE":
                break
    finally:
        src.stdin.close()
        try:
            src.wait(10)
        except subprocess.TimeoutExpired:
            src.kill()


def drive(s, standin, folder, drops):
    init = (f"window.__E2E_FOLDER__ = {json.dumps(folder)};\nwindow.__E2E_DROPS__ = {json.dumps(drops)};\n"
            'localStorage.setItem("cookie:morvink-locale", "en");\n' + COMMON + SCRIPT)

    def drag(run, rest):
        ask = json.loads(rest)
        drag_files(s, run, ask["x"], ask["y"], ask["paths"])

    return drive_page(s, APP, standin.url(), init, "file-drop", SHOTS, {"DRAG": drag}, timeout=180)


def main():
    problems = []
    with console_session(STANDIN_EXE) as (s, standin):
        folder = os.path.join(s.root, "music")
        make_songs(folder)
        d = os.path.join(s.root, "desk")
        drops = {key: os.path.join(d, key + ".flac") for key in ("one", "two", "three", "four", "five")}
        for i, key in enumerate(list(drops)):
            sox(drops[key], "Drop " + key.capitalize(), 300 + 50 * i)
        drops["folder"] = os.path.join(d, "crate")
        sox(os.path.join(drops["folder"], "c1.flac"), "Crate One", 520)
        sox(os.path.join(drops["folder"], "c2.flac"), "Crate Two", 540)
        r, lines, stderr = drive(s, standin, folder, drops)

    print(json.dumps(r))
    if r is None:
        print("FAILED: no report\n" + "\n".join(lines[-40:]) + "\n" + "".join(stderr[-20:]))
        return 1
    expect(problems, not r.get("error"), f"page error {r.get('error')}")
    expect(problems, r.get("deckB") == "Drop One", f"deck B holds {r.get('deckB')!r}")
    expect(problems, r.get("queueAfterDeck") == [], f"a deck drop queued {r.get('queueAfterDeck')}")
    queue = r.get("queue") or []
    expect(problems, len(queue) == 7 and queue[1:4] == ["Drop Three", "Drop Four", "Drop Five"],
          f"the queue after the row drop: {queue}")
    expect(problems, r.get("rows") == queue, f"the queue view {r.get('rows')} against {queue}")
    expect(problems, (r.get("opened") or "").startswith("crate"), f"opened {r.get('opened')!r}")
    expect(problems, r.get("crate") == ["Crate One", "Crate Two"], f"the crate's rows {r.get('crate')}")
    expect(problems, r.get("deckA") == "Tone A", f"deck A holds {r.get('deckA')!r} after the folder drop")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("file drop e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
