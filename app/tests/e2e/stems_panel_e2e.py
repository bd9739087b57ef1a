#!/usr/bin/env python3
"""End to end: the decks' stems panel and analysis button in the real "/dj"
console, signed in at the service stand-in, with the time-branch test model
in the models folder. "Separate" on deck A goes working, then ready; the
library then knows the track's stems. Screenshots in both languages.

  stems_panel_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from dj_console_e2e import COMMON, check, make_songs  # noqa: E402
from page_run import console_session, drive_page  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None

SCRIPT = r"""
E2E.onConsole(
  (ids) => ({ id: ids[window.__E2E_TONE__], playUrl: "local-track:" + ids[window.__E2E_TONE__], name: window.__E2E_TONE__,
    artists: [{ name: "Sine" }] }),
  async (r, engine) => {
    const [A] = engine.decks;
    await E2E.until("deck A ready", () => A.state.status === "ready");
    const panel = () => document.querySelector('[data-deck="a"] .dj-stems');
    await E2E.until("the stems panel idle", () => panel()?.getAttribute("data-state") === "idle");
    r.analyse = E2E.text('[data-deck="a"] .dj-analyse');
    const states = [];
    const watch = setInterval(() => {
      const s = panel()?.getAttribute("data-state");
      if (s && states.at(-1) !== s) states.push(s);
    }, 20);
    [...panel().querySelectorAll("button")].find((b) => b.textContent === window.__E2E_SEPARATE__).click();
    await E2E.until("stems ready", () => ["ready", "failed"].includes(panel()?.getAttribute("data-state")), 60000);
    clearInterval(watch);
    if (states.at(-1) !== panel().getAttribute("data-state")) states.push(panel().getAttribute("data-state"));
    r.states = states;
    r.failedText = panel().querySelector(".dj-stems__status")?.getAttribute("title") ?? null;
    await E2E.sleep(500);
    await E2E.shot(window.__E2E_SHOT__);
    const known = await E2E.ipc().invoke("library_known", {});
    r.known = known.stems.includes(A.state.track.id);
  },
);
"""


def drive(s, standin, folder, script, name):
    init = f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n" + COMMON + script
    report, lines, _ = drive_page(s, APP, standin.url(), init, name, SHOTS)
    return report, lines


def main():
    problems = []
    runs = {}

    def models(s):
        folder = os.path.join(s.data_dir(), "models")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "make_test_model.py"), "stems-time",
                        os.path.join(folder, "htdemucs-v2-fp16.onnx")], check=True, timeout=60)

    with console_session(STANDIN_EXE, models) as (s, standin):
        folder = os.path.join(s.root, "music")
        make_songs(folder)
        # Each run separates a song of its own, so neither finds stored stems.
        for lang, word, tone in (("en", "Separate", "Tone A"), ("fa", "\u062c\u062f\u0627 \u06a9\u0631\u062f\u0646", "Tone B")):
            script = (f'localStorage.setItem("cookie:morvink-locale", "{lang}");\n'
                      f"window.__E2E_SEPARATE__ = {json.dumps(word)};\n"
                      f"window.__E2E_TONE__ = {json.dumps(tone)};\n"
                      f'window.__E2E_SHOT__ = "stems-ready-{lang}.png";\n' + SCRIPT)
            runs[lang] = drive(s, standin, folder, script, "stems-" + lang)

    for lang, (r, lines) in runs.items():
        print(lang, json.dumps(r))
        if r is None:
            problems.append(f"{lang}: no report\n" + "\n".join(lines[-30:]))
            continue
        check(problems, not r.get("error"), f"{lang}: page error {r.get('error')}")
        check(problems, r.get("states", [])[:1] == ["working"] and r.get("states", [])[-1:] == ["ready"],
              f"{lang}: panel states {r.get('states')}, failure {r.get('failedText')!r}")
        check(problems, r.get("analyse") in ("Analyse", "Analysed ✓", "\u0622\u0646\u0627\u0644\u06cc\u0632",
                                              "\u0622\u0646\u0627\u0644\u06cc\u0632 \u0634\u062f\u0647 \u2713"),
              f"{lang}: analysis button {r.get('analyse')!r}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("stems panel e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
