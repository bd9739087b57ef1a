#!/usr/bin/env python3
"""End to end: the decks' stems panel and analysis button in the real "/dj"
console, signed in at the service stand-in, with the time-branch test model
in the models folder. "Separate" on deck A goes working, then ready; the
library then knows the track's stems. In English, "Vocal" off lowers deck
A's level at the null sink by the model's vocal share, "Save all" (its
folder chooser answered with xdotool) writes the four stems as WAV files,
and "Analyse" on deck B, with the tiny analysis models, turns to
"Analysed ✓" and fills the empty hot cues with the stored ones. Then,
with the models folder empty and the model download service at a closed
port, "Separate" and "Analyse" on a new song each fail and say that the
computer is offline, beside the panel's and the button's own texts (with
--offline, a run of its own: it plays nothing, and the downloads' attempts
take most of its time). Screenshots in both languages.

  stems_panel_e2e.py APP STANDIN SCREENSHOT_DIR [--offline]"""

import json
import os
import shutil
import socket
import subprocess
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from analysis_selftest import MODELS, write_clicks  # noqa: E402
from e2e_common import expect  # noqa: E402
from dj_console_e2e import COMMON, make_songs  # noqa: E402
from dj_folder_scan_e2e import answer_dialog  # noqa: E402
from page_run import console_session, drive_page, sink_recorder  # noqa: E402

OFFLINE_ONLY = "--offline" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--offline"]
APP, STANDIN_EXE = ARGS[0], ARGS[1]
SHOTS = ARGS[2] if len(ARGS) > 2 else None

SCRIPT = r"""
E2E.onConsole(
  (ids) => ({ id: ids[window.__E2E_TONE__], playUrl: "local-track:" + ids[window.__E2E_TONE__], name: window.__E2E_TONE__,
    artists: [{ name: "Sine" }] }),
  async (r, engine, ids) => {
   try {
    const [A, B] = engine.decks;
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
    if (!window.__E2E_MORE__ || r.states.at(-1) !== "ready") return;

    // "Vocal" off takes the vocal stem out of what the deck plays.
    engine.setCrossfader(-1);
    A.play();
    await E2E.sleep(800);
    await E2E.record("all", "e2e_a");
    const vocal = [...panel().querySelectorAll(".dj-stems__part > button")].find((b) => b.textContent === "Vocal");
    vocal.click();
    await E2E.sleep(500);
    r.vocalPressed = vocal.getAttribute("aria-pressed");
    await E2E.record("novocal", "e2e_a");
    A.pause();

    // "Save all": the folder chooser answered by the driver, then the note.
    [...panel().querySelectorAll("button")].find((b) => b.textContent === "Save all").click();
    await E2E.log("SAVE " + window.__E2E_EXPORT__);
    await E2E.until("the export's note", () => [...panel().querySelectorAll("button")].some((b) => b.textContent === "✓"), 60000);
    r.exportNote = [...panel().querySelectorAll("button")].find((b) => b.textContent === "✓").title;

    // "Analyse" on deck B: the button turns to "Analysed ✓" and the song's stored hot cues fill the empty pads.
    await B.load({ id: ids["clicks"], link: "local-track:" + ids["clicks"], name: "clicks", artist: "" });
    await E2E.until("deck B ready", () => B.state.status === "ready" && B.state.track?.name === "clicks");
    const analyse = () => document.querySelector('[data-deck="b"] .dj-analyse');
    await E2E.until("deck B's analysis button", analyse);
    r.analyseBefore = analyse().textContent;
    r.cuesBefore = B.state.hotCues.filter((c) => c !== null).length;
    analyse().click();
    await E2E.until("the analysis", () => analyse()?.textContent === "Analysed ✓", 120000);
    await E2E.until("the saved hot cues", () => B.state.hotCues.some((c) => c !== null), 20000).catch(() => null);
    r.cues = B.state.hotCues;
    r.stored = ((await E2E.ipc().invoke("library_analysis", { ids: [ids["clicks"]] }))[ids["clicks"]] || {}).hotCues ?? null;
    await E2E.shot("stems-analysed-en.png");
   } catch (e) {
    r.failure = String(e);  // the stack alone does not name the step
    throw e;
   }
  },
);
"""


OFFLINE = r"""
E2E.onConsole(
  (ids) => ({ id: ids[window.__E2E_TONE__], playUrl: "local-track:" + ids[window.__E2E_TONE__], name: window.__E2E_TONE__,
    artists: [{ name: "Click" }] }),
  async (r, engine) => {
   try {
    const [A] = engine.decks;
    await E2E.until("deck A ready", () => A.state.status === "ready");
    const panel = () => document.querySelector('[data-deck="a"] .dj-stems');
    const analyse = () => document.querySelector('[data-deck="a"] .dj-analyse');
    const why = () => document.querySelector('[data-deck="a"] .dj-analyse-why');
    await E2E.until("the stems panel idle", () => panel()?.getAttribute("data-state") === "idle");
    await E2E.until("deck A's analysis button", analyse);
    const clicked = performance.now();
    [...panel().querySelectorAll("button")].find((b) => b.textContent === window.__E2E_SEPARATE__).click();
    analyse().click();
    // Each model download makes its attempts before it gives up.
    await E2E.until("the separation's failure", () => panel()?.getAttribute("data-state") === "failed", 90000);
    r.separationMs = Math.round(performance.now() - clicked);
    await E2E.until("the analysis's failure", why, 90000);
    r.analysisMs = Math.round(performance.now() - clicked);
    const status = panel().querySelector(".dj-stems__status");
    r.failed = status?.textContent ?? null;
    r.message = status?.getAttribute("title") ?? null;
    r.why = panel().querySelector(".dj-stems__why")?.textContent ?? null;
    r.analyse = analyse().textContent;
    r.analysisWhy = why().textContent;
    r.analysisMessage = why().getAttribute("title");
    await E2E.sleep(300);
    await E2E.shot(window.__E2E_SHOT__);
   } catch (e) {
    r.failure = String(e);
    throw e;
   }
  },
);
"""

# What the page shows for a model that cannot be downloaded with no network.
OFFLINE_TEXTS = {
    "en": ("Separate", "Click 120", "Could not separate this song", "You're offline: the model could not be downloaded",
           "Analyse", "Could not analyse this song. You're offline: the model could not be downloaded"),
    "fa": ("جدا کردن", "Click 118", "جدا کردن این آهنگ انجام نشد",
           "اینترنت وصل نیست: مدل دانلود نشد",
           "آنالیز",
           "آنالیز این آهنگ انجام نشد. "
           "اینترنت وصل نیست: مدل دانلود نشد"),
}


def closed_port():
    """A loopback port that nothing listens on: bound once, then let go."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def offline_runs(s, standin, folder, heard):
    """Runs the offline page script in both languages with the models folder
    emptied and the model service at a closed port."""
    models = os.path.join(s.data_dir(), "models")
    shutil.rmtree(models)
    os.environ["MORVINK_DOWNLOAD_URL"] = f"http://127.0.0.1:{closed_port()}"
    runs = {}
    try:
        for lang, (word, song, *_) in OFFLINE_TEXTS.items():
            script = (f'localStorage.setItem("cookie:morvink-locale", "{lang}");\n'
                      f"window.__E2E_SEPARATE__ = {json.dumps(word)};\n"
                      f"window.__E2E_TONE__ = {json.dumps(song)};\n"
                      f'window.__E2E_SHOT__ = "stems-offline-{lang}.png";\n' + OFFLINE)
            runs[lang] = drive(s, standin, folder, script, "stems-offline-" + lang, heard)
    finally:
        del os.environ["MORVINK_DOWNLOAD_URL"]
    return runs


def check_offline(problems, runs):
    for lang, (r, lines) in runs.items():
        print("offline", lang, json.dumps(r, ensure_ascii=False))
        if r is None:
            problems.append(f"offline {lang}: no report\n" + "\n".join(lines[-30:]))
            continue
        _, _, failed, why, label, analysis_why = OFFLINE_TEXTS[lang]
        expect(problems, not r.get("error"), f"offline {lang}: page error {r.get('failure')} {r.get('error')}")
        message = r.get("message") or ""
        expect(problems, message.startswith("model download failed: ") and "connect" in message.lower(),
              f"offline {lang}: the native text {message!r}")
        expect(problems, (r.get("failed"), r.get("why")) == (failed, why),
              f"offline {lang}: the panel says {r.get('failed')!r} / {r.get('why')!r}")
        expect(problems, (r.get("analyse"), r.get("analysisWhy")) == (label, analysis_why),
              f"offline {lang}: the analysis says {r.get('analyse')!r} / {r.get('analysisWhy')!r}")
        expect(problems, (r.get("analysisMessage") or "").startswith("model download failed: "),
              f"offline {lang}: the analysis's native text {r.get('analysisMessage')!r}")
        print(f"offline {lang}: the failures came {r.get('separationMs')} / {r.get('analysisMs')} ms after the clicks")


def drive(s, standin, folder, script, name, heard):
    init = f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n" + COMMON + script
    handlers = {"REC": sink_recorder(s, heard), "SAVE": lambda run, rest: answer_dialog(s, rest, "Save to this computer")}
    report, lines, _ = drive_page(s, APP, standin.url(), init, name, SHOTS, handlers, timeout=300)
    return report, lines


def wav_shape(path):
    """(channels, seconds) of a RIFF WAVE file of 16-bit or 32-bit float samples, else what is wrong."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return "not RIFF WAVE"
    at, fmt = 12, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        elif kind == b"data" and fmt:
            tag, channels, rate, _, align, bits = fmt
            if tag not in (1, 3):
                return f"format {tag}"
            return channels, round(min(size, len(data) - at - 8) / align / rate)
        at += 8 + size + (size & 1)
    return "no data chunk"


def main_offline():
    problems = []
    with console_session(STANDIN_EXE, lambda s: os.makedirs(os.path.join(s.data_dir(), "models"), exist_ok=True)) as (
            s, standin):
        folder = os.path.join(s.root, "music")
        make_songs(folder)
        check_offline(problems, offline_runs(s, standin, folder, {}))
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("stems panel offline e2e passed")
    return 0


def main():
    if OFFLINE_ONLY:
        return main_offline()
    problems = []
    runs = {}
    heard = {}

    def models(s):
        folder = os.path.join(s.data_dir(), "models")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "make_test_model.py"), "stems-time",
                        os.path.join(folder, "htdemucs-v2-fp16.onnx")], check=True, timeout=60)
        for kind, name in MODELS.items():
            subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "make_test_model.py"), kind,
                            os.path.join(folder, name)], check=True, timeout=60)

    with console_session(STANDIN_EXE, models) as (s, standin):
        folder = os.path.join(s.root, "music")
        make_songs(folder)
        # A minute of 120 BPM bars: hot cues are placed from 16 downbeats on.
        write_clicks(os.path.join(folder, "clicks.wav"), seconds=60)
        export = os.path.join(s.root, "export")
        os.makedirs(export)
        # Each run separates a song of its own, so neither finds stored stems.
        for lang, word, tone in (("en", "Separate", "Tone A"), ("fa", "\u062c\u062f\u0627 \u06a9\u0631\u062f\u0646", "Tone B")):
            script = (f'localStorage.setItem("cookie:morvink-locale", "{lang}");\n'
                      f"window.__E2E_SEPARATE__ = {json.dumps(word)};\n"
                      f"window.__E2E_TONE__ = {json.dumps(tone)};\n"
                      f'window.__E2E_SHOT__ = "stems-ready-{lang}.png";\n'
                      f"window.__E2E_MORE__ = {json.dumps(lang == 'en')};\n"
                      f"window.__E2E_EXPORT__ = {json.dumps(export)};\n" + SCRIPT)
            runs[lang] = drive(s, standin, folder, script, "stems-" + lang, heard)
        wavs = {name: wav_shape(os.path.join(export, name)) for name in sorted(os.listdir(export))}

    for lang, (r, lines) in runs.items():
        print(lang, json.dumps(r))
        if r is None:
            problems.append(f"{lang}: no report\n" + "\n".join(lines[-30:]))
            continue
        expect(problems, not r.get("error"), f"{lang}: page error {r.get('failure')} {r.get('error')}")
        expect(problems, r.get("states", [])[:1] == ["working"] and r.get("states", [])[-1:] == ["ready"],
              f"{lang}: panel states {r.get('states')}, failure {r.get('failedText')!r}")
        expect(problems, r.get("analyse") in ("Analyse", "Analysed ✓", "\u0622\u0646\u0627\u0644\u06cc\u0632",
                                              "\u0622\u0646\u0627\u0644\u06cc\u0632 \u0634\u062f\u0647 \u2713"),
              f"{lang}: analysis button {r.get('analyse')!r}")
    r = runs["en"][0] or {}
    print("heard", heard, "exported", wavs)
    all_rms, without = heard.get("all", (0, 0))[1], heard.get("novocal", (0, 0))[1]
    # The test model's vocal stem (its fourth source) is 0.4 of the song.
    expect(problems, r.get("vocalPressed") == "false" and all_rms > 0.05 and 0.5 < without / all_rms < 0.7,
          f"Vocal off: pressed {r.get('vocalPressed')}, level {all_rms:.3f} then {without:.3f}")
    parts = sorted(f"Sine - Tone A ({p}).wav" for p in ("Vocal", "Drums", "Bass", "Melody"))
    expect(problems, sorted(wavs) == parts and all(isinstance(v, tuple) and v[0] == 2 and 39 <= v[1] <= 41 for v in wavs.values()),
          f"exported {wavs}")
    expect(problems, r.get("exportNote") == "Saved", f"the export's note {r.get('exportNote')!r}")
    expect(problems, r.get("analyseBefore") == "Analyse" and r.get("cuesBefore") == 0,
          f"before the analysis: {r.get('analyseBefore')!r}, {r.get('cuesBefore')} cues")
    stored = [c.get("ms") / 1000 for c in (r.get("stored") or [])[:8] if isinstance(c, dict)]
    cues = [c for c in (r.get("cues") or []) if c is not None]
    expect(problems, stored and cues and all(abs(a - b) < 1e-6 for a, b in zip(cues, stored)),
          f"hot cues {r.get('cues')} from the stored {r.get('stored')}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("stems panel e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
