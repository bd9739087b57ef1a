#!/usr/bin/env python3
"""End to end: the DJ console in the real application, signed in at the
service stand-in, playing through PulseAudio null sinks.

Run 1 (Persian): a seed track loads on deck A when "/dj" opens; the sections
sit at 20/48/32 %; the advisor asks for both decks, then gives tempo and key
advice; the settings dialog lists the sinks and choosing one brings both
decks out of it; the crossfader, key lock, tempo, "pitcher", a loop and a
seek are heard or read back. Run 2 (English): bad stored settings and a
stored device that no longer exists; a song that left the folders; the
first grid hit of a sample pad clicked with "Beat" and "Loop" on, found in
the recording on the click track's own beat; AutoMix between 120 and 118
BPM click tracks, its start read from the engine's own positions. With
--layout, instead, runs 3 and 4 (English, Persian): the layout at the
default and the smallest window (see LAYOUT); they time nothing, so they
are a run of their own (app.e2e.dj_console_layout) that may share the
machine.

  dj_console_e2e.py APP STANDIN SCREENSHOT_DIR [--layout]"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import expect, record_sink, signed_in, tone_hz  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager, tool_missing  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] != "--layout" else None
LAYOUT_ONLY = "--layout" in sys.argv[3:]
SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")

# The page script: the start-up reads the self-test flag once and must not
# start the harness; the engine reads it later and publishes itself.
COMMON = r"""
(() => {
  let reads = 0;
  Object.defineProperty(window, "__MORVINK_SELFTEST__", { get: () => reads++ > 0, configurable: true });
})();
""" + signed_in(keep=True) + r"""
const E2E = {
  ipc: () => window.__MORVINK_IPC__,
  log: (line) => window.__MORVINK_IPC__.invoke("selftest_log", { line }),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  async until(what, fn, ms = 20000) {
    const end = performance.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await E2E.sleep(50);
    }
  },
  /**
   * Waits for the engine's next mix. Its start error (ms) is where the outgoing song was when the renderer
   * started the incoming deck, less the plan's moment: from one engine status, the incoming deck's way past
   * its cue at its rate, taken back off the outgoing deck's position. Both positions come from the same
   * rendered block, so neither the page's clock nor a late tick enters the measure. `decided` is the same
   * for the moment the page chose, from its own estimate of the rendered position.
   */
  async nextMix(engine) {
    let started = null;
    const off = engine.subscribe(() => {
      if (started === null && engine.state.auto.mixing) {
        const out = engine.state.auto.outgoing;
        const plan = engine.state.auto.plan;
        started = { plan, out, decided: Math.round(engine.renderedMs(engine.decks[out]) - plan.outStartMs) };
      }
    });
    try {
      await E2E.until("the mix", () => started, 10000);
    } finally {
      off();
    }
    const { plan, out, decided } = started;
    for (const end = performance.now() + 5000; performance.now() < end; await E2E.sleep(5)) {
      const st = await E2E.ipc().invoke("audio_status");
      if (!st.playing[1 - out] || st.positions[1 - out] <= plan.inCueMs / 1000 + 0.03) continue;
      const since = (st.positions[1 - out] - plan.inCueMs / 1000) / plan.inRate;
      return { plan, decided, error: Math.round((st.positions[out] - since * engine.decks[out].rate()) * 1000 - plan.outStartMs) };
    }
    throw new Error("the incoming deck did not start");
  },
  /** Asks the driver to record `seconds` of a sink and find the click track's beats and the pad's hits in it. */
  grid: (name, sink, seconds) => E2E.log("GRID " + name + " " + sink + " " + seconds),
  /** Asks the driver to record a sink for 1.2 s and holds still meanwhile. */
  async record(name, sink) {
    await E2E.log("REC " + name + " " + sink);
    await E2E.sleep(2000);
  },
  async shot(name) {
    await E2E.log("SHOT " + name);
    await E2E.sleep(1500);
  },
  text: (sel) => { const el = document.querySelector(sel); return el ? el.textContent : null; },
  async library(folder) {
    const ipc = E2E.ipc();
    const finished = new Promise((res) => ipc.listen("library-scan", (e) => { if (e.payload.finished) res(); }));
    const folderId = await ipc.invoke("library_add_folder", { path: folder });
    await finished;
    const tracks = await ipc.invoke("library_tracks", { folderId });
    return Object.fromEntries(tracks.map((t) => [t.title, t.id]));
  },
  report: (r) => E2E.log("REPORT " + JSON.stringify(r)),
  /** The seed of "Tone A", analysed at 120 BPM in A minor. */
  toneA: (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }],
    audioFeatures: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } }),
  /** Runs the test on "/dj": the first load scans the folder, stores the seed and moves there. */
  onConsole(seed, body) {
    document.addEventListener("DOMContentLoaded", async () => {
      const r = {};
      try {
        if (location.pathname !== "/dj") {
          const ids = await E2E.library(window.__E2E_FOLDER__);
          sessionStorage.setItem("e2e:ids", JSON.stringify(ids));
          sessionStorage.setItem("morvink:dj-seed", JSON.stringify(seed(ids)));
          location.replace("/dj");
          return;
        }
        const engine = await E2E.until("the engine", () => window.__MORVINK_ENGINE__);
        await body(r, engine, JSON.parse(sessionStorage.getItem("e2e:ids")));
      } catch (e) {
        // (the web view's stack holds no message)
        r.error = String(e) + (e && e.stack ? "\n" + e.stack : "");
      }
      await E2E.report(r);
    });
  },
};
"""

RUN1 = r"""
E2E.onConsole(
  E2E.toneA,
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await E2E.until("deck A ready", () => A.state.status === "ready");
    r.seed = A.state.track.name;
    await E2E.until("sized sections", () => document.querySelector(".dj-section")?.style.getPropertyValue("--dj-section-height").endsWith("px"));
    const avail = document.querySelector(".dj-sections").clientHeight - 12;
    r.shares = [...document.querySelectorAll(".dj-section")].map((s) => Math.round((s.getBoundingClientRect().height / avail) * 100));
    r.adviceEmpty = E2E.text('[data-testid="advisor-next"]');
    await E2E.shot("dj-fa.png");
    await B.load({ id: ids["Tone B"], link: "local-track:" + ids["Tone B"], name: "Tone B", artist: "Sine",
      features: { bpm: 126, keyPitchClass: 4, keyMode: "minor" } });
    await E2E.sleep(300);
    r.adviceTempo = E2E.text('[data-testid="advisor-tempo"]');
    r.adviceKey = E2E.text('[data-testid="advisor-key"]');

    // Settings > Master output: choose the second sink.
    [...document.querySelectorAll(".dj__top button")].at(-1).click();
    const select = await E2E.until("the master select", () => document.querySelectorAll(".dj-settings select")[0]);
    await E2E.until("the outputs", () => select.options.length > 1);
    r.outputs = [...select.options].map((o) => o.textContent);
    const chosen = [...select.options].find((o) => o.textContent.includes("e2e_b") || o.value.includes("e2e_b"));
    select.value = chosen.value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await E2E.sleep(200);
    await E2E.shot("dj-settings-fa.png");
    document.querySelector(".dj-settings__head button").click();
    r.savedDevice = JSON.parse(localStorage.getItem("morvink:dj-settings:v1")).masterDevice === chosen.value;
    await E2E.sleep(1500);

    A.play();
    B.play();
    engine.setCrossfader(-1);
    await E2E.sleep(800);
    await E2E.record("left", "e2e_b");
    engine.glideCrossfader(1);
    await E2E.sleep(900);
    await E2E.record("right", "e2e_b");
    engine.setCrossfader(-1);
    A.setTempo(8);
    await E2E.sleep(600);
    await E2E.record("lock", "e2e_b");
    A.setKeyLock(false);
    await E2E.sleep(600);
    await E2E.record("nolock", "e2e_b");
    A.setTempo(0);
    A.setKeyLock(true);
    A.setEffectPad(1, 0.5);
    A.setEffect("pitcher");
    await E2E.sleep(600);
    await E2E.record("pitcher", "e2e_b");
    A.setEffect(null);

    // Reported positions are the sound leaving the speakers: up to the output
    // latency before the renderer's place. The engine's lead grows on a
    // machine that stalls it, so the allowance is the latency it reports.
    const behind = async () => Math.max(0.1, (await E2E.ipc().invoke("audio_status")).output_latency_ms / 1000) + 0.05;
    // A lead raised while looking counts too: the larger of the latencies
    // reported before and after the looks.
    let late = await behind();
    A.autoLoop(4);
    const loop = A.state.loop;
    r.loopLength = Math.round((loop.end - loop.start) * 100) / 100;
    const inLoop = [];
    for (let i = 0; i < 60; i++) {
      inLoop.push(A.position());
      await E2E.sleep(50);
    }
    late = Math.max(late, await behind());
    r.loopOutside = inLoop.filter((p) => p < loop.start - late || p > loop.end + 0.1).length;
    A.exitLoop();
    const before = A.position();
    late = await behind();
    A.seek(2);
    const seekedAt = performance.now();
    const afterSeek = [];
    for (let i = 0; i < 20; i++) {
      afterSeek.push([(performance.now() - seekedAt) / 1000, A.position()]);
      await E2E.sleep(25);
    }
    late = Math.max(late, await behind());
    // From the seek on, a position lies between the new place less the
    // output latency (as above) and the new place plus the time since: a
    // busy machine may stretch these 20 looks well past half a second.
    const wrong = afterSeek
      .filter(([since, p]) => p < 2 - late || p > 2 + since + 0.2)
      .map(([since, p]) => [Math.round(since * 1000), Math.round(p * 1000) / 1000]);
    const stale = wrong.length;
    r.seekFrom = Math.round(before);
    r.staleAfterSeek = stale;
    r.staleSamples = wrong;
    await E2E.shot("dj-playing-fa.png");
  },
);
"""

RUN2 = r"""
localStorage.setItem("cookie:morvink-locale", "en");
if (!sessionStorage.getItem("e2e:settings")) {
  sessionStorage.setItem("e2e:settings", "1");
  localStorage.setItem("morvink:dj-settings:v1", JSON.stringify({ stopSeconds: "x", masterDevice: "gone-device",
    headsetDevice: 7, mixBars: 4, crossfaderCurve: "scratch", later: true }));
}
E2E.onConsole(
  () => ({ id: "none", playUrl: "local-track:local:none", name: "Gone" }),
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await E2E.until("deck A failing", () => A.state.status === "error" || A.state.status === "ready");
    r.missing = A.state.status;
    r.settings = engine.state.settings;
    await E2E.sleep(300);
    await E2E.shot("dj-en.png");
    await B.load({ id: ids["Tone B"], link: "local-track:" + ids["Tone B"], name: "Tone B", artist: "Sine" });
    engine.setCrossfader(1);
    B.play();
    await E2E.sleep(1200);
    await E2E.record("default", "e2e_a");
    B.pause();

    // The first grid hit: "Beat" and "Loop" on, deck A playing the 120 BPM clicks through the master. The
    // hi-hat pad is noise, told apart from the 80 Hz clicks in the recording by its slope.
    const features = (bpm) => ({ bpm, keyPitchClass: 0, keyMode: "major" });
    await A.load({ id: ids["Click 120"], link: "local-track:" + ids["Click 120"], name: "Click 120", artist: "", features: features(120) });
    engine.setCrossfader(-1);
    A.seek(4);
    A.play();
    A.setPadMode("sample");
    A.patch({ sampleLoop: true });
    const hat = () => document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="4"]');
    await E2E.until("the sample pads", () => hat());
    // a first press sends the sound to the native sampler; a second one ends its loop
    hat().click();
    await E2E.until("the loop held", () => engine.samples.slots[3].playing);
    hat().click();
    await E2E.until("the loop let go", () => !engine.samples.slots[3].playing, 5000);
    await E2E.sleep(2500);
    // the recording starts about now and lasts 2.4 s: the press's hit comes within a beat and the output
    // latency of the press, a hit a whole 4-beat cycle (2 s) late would fall outside it
    await E2E.grid("hit", "e2e_a", 2.4);
    await E2E.sleep(500);
    hat().click();
    await E2E.sleep(2800);
    hat().click();
    A.pause();

    // AutoMix between the click tracks.
    await B.load({ id: ids["Click 118"], link: "local-track:" + ids["Click 118"], name: "Click 118", artist: "", features: features(118) });
    engine.setCrossfader(-1);
    engine.setAutoMix(true);
    const plan = await E2E.until("a plan", () => engine.state.auto.plan);
    r.planInRate = Math.round(plan.inRate * 10000) / 10000;
    const mix = E2E.nextMix(engine);
    A.seek(plan.outStartMs / 1000 - 2);
    const started = await mix;
    r.mixStartError = started.error;
    r.mixDecided = started.decided;
    r.planned = [plan.outStartMs, started.plan.outStartMs];
    // The crossfader through the mix, sampled beside the picture (which a loaded machine takes seconds for).
    const faders = [];
    const sampling = setInterval(() => engine.state.auto.mixing && faders.push(engine.state.crossfader), 250);
    await E2E.sleep(1500);
    await E2E.shot("dj-mixing-en.png");
    await E2E.until("the mix's end", () => !engine.state.auto.mixing, 60000).finally(() => clearInterval(sampling));
    r.faderTravel = faders.length > 3 && faders[0] < faders[faders.length - 1];
    r.faderEnd = engine.state.crossfader;
    r.outgoingPaused = !A.state.playing;
    const end = performance.now();
    await E2E.until("rate 1 on deck B", () => Math.abs(B.rate() - 1) < 1e-9, 9000);
    r.backToTempoMs = Math.round(performance.now() - end);
    r.incomingPlaying = B.state.playing;
  },
);
"""


# Run 3 (English) and 4 (Persian): the console's layout at the default
# window, at the smallest one the build allows and at that one zoomed in to
# the narrowest page that still has the desktop layout. With each pad tab on
# both decks, every control the style sheet shows lies whole on the page,
# clear of the window's own buttons, and is the element a pointer finds at
# its middle (after scrolling it into view where its section scrolls); the
# header stays one line and nothing spills sideways. A real click on the
# middle of an empty user sample pad of each deck opens the file chooser.
LAYOUT = r"""
const SIZES = [["default", 1440, 900, 0], ["smallest", 1024, 640, 0], ["smallest zoomed", 1024, 640, 2]];
const CONTROLS = "button, input:not([type=file]), select, [role=slider], [role=separator], canvas, .dj-overview, .dj-xy__pad";
const box = (b) => [b.left, b.top, b.right, b.bottom].map(Math.round);
const name = (el) => {
  const panel = el.closest("[data-deck]");
  const what = el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent.trim().slice(0, 24);
  return (panel ? panel.dataset.deck + ": " : "") + el.tagName.toLowerCase() + "." + [...el.classList].join(".") + ' "' + what + '"';
};
/** What is wrong with the shown controls: a list of texts. */
function faults() {
  const out = [];
  const W = innerWidth, H = innerHeight;
  const chrome = [...document.querySelectorAll(".window-chrome button, .window-chrome__lead button")]
    .map((b) => b.getBoundingClientRect()).filter((b) => b.width > 0);
  for (const el of document.querySelectorAll(".dj " + CONTROLS.split(", ").join(", .dj "))) {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === "hidden") continue;
    el.scrollIntoView({ block: "nearest", inline: "nearest" });
    const b = el.getBoundingClientRect();
    if (b.width < 5 || b.height < 5) { out.push(name(el) + " squeezed to " + box(b)); continue; }
    if (b.left < -1 || b.top < -1 || b.right > W + 1 || b.bottom > H + 1) { out.push(name(el) + " at " + box(b) + " off the page"); continue; }
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      if (getComputedStyle(p).overflow === "visible") continue;
      const c = p.getBoundingClientRect();
      if (b.left < c.left - 1 || b.top < c.top - 1 || b.right > c.right + 1 || b.bottom > c.bottom + 1) {
        out.push(name(el) + " at " + box(b) + " cut by " + p.className + " at " + box(c));
        break;
      }
    }
    if (chrome.some((c) => b.left < c.right && c.left < b.right && b.top < c.bottom && c.top < b.bottom))
      out.push(name(el) + " at " + box(b) + " under the window's buttons");
    const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    if (!hit || !(el === hit || el.contains(hit))) out.push(name(el) + " covered at its middle by " + (hit ? name(hit) : "nothing"));
  }
  const top = document.querySelector(".dj__top");
  const t = top.getBoundingClientRect();
  for (const child of top.children) {
    const c = child.getBoundingClientRect();
    if (c.height > 0 && (c.top < t.top - 1 || c.bottom > t.bottom + 1)) out.push("header item " + child.className + " at " + box(c) + " off its line " + box(t));
  }
  if (top.scrollHeight > top.clientHeight + 1) out.push("the header wraps: " + top.scrollHeight + " px for " + top.clientHeight);
  const spill = document.documentElement.scrollWidth - W;
  if (spill > 1) out.push("the page spills " + spill + " px sideways");
  return out;
}
/** A real click on the middle of deck `d`'s first empty user pad: whether the file chooser was asked for. */
async function clickEmptyPad(d) {
  const pad = E2E.until("an empty pad on " + d, () => document.querySelector('.dj-panel[data-deck="' + d + '"] .dj-pad[data-slot]:not([data-set])'));
  const el = await pad;
  el.scrollIntoView({ block: "nearest", inline: "nearest" });
  await E2E.sleep(100);
  const input = document.querySelector('[data-testid="sample-file-' + (d === "a" ? 0 : 1) + '"]');
  let asked = 0;
  // The chooser would be a native dialog: the click is counted and kept from opening it.
  const stop = (e) => { asked++; e.preventDefault(); };
  input.addEventListener("click", stop);
  const b = el.getBoundingClientRect();
  await E2E.log("CLICK " + (b.left + b.right) / 2 + " " + (b.top + b.bottom) / 2 + " " + innerWidth);
  try {
    await E2E.until("the chooser", () => asked > 0, 5000);
  } catch {}
  input.removeEventListener("click", stop);
  return asked > 0;
}
E2E.onConsole(
  E2E.toneA,
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await E2E.until("deck A ready", () => A.state.status === "ready");
    await B.load({ id: ids["Tone B"], link: "local-track:" + ids["Tone B"], name: "Tone B", artist: "Sine",
      features: { bpm: 126, keyPitchClass: 4, keyMode: "minor" } });
    await E2E.until("deck B ready", () => B.state.status === "ready");
    r.sizes = {};
    for (const [label, w, h, zoom] of SIZES) {
      await E2E.log("RESIZE " + w + " " + h);
      for (let i = 0; i < zoom; i++) await E2E.ipc().invoke("menu_action", { id: "zoom-in" });
      const want = [Math.round(w / (1 + zoom / 10)), Math.round(h / (1 + zoom / 10))];
      await E2E.until(label + " page size", () => Math.abs(innerWidth - want[0]) <= 2 && Math.abs(innerHeight - want[1]) <= 40, 10000);
      await E2E.sleep(600);
      const seen = { size: [innerWidth, innerHeight], phone: !!document.querySelector(".dj-surface[data-phone]"), faults: [] };
      for (const mode of ["cues", "loop", "fx", "sample"]) {
        A.setPadMode(mode);
        B.setPadMode(mode);
        await E2E.sleep(300);
        if (mode === "fx") await E2E.shot("dj-layout-" + label.replace(" ", "-") + "-fx-" + LANG + ".png");
        for (const f of faults()) seen.faults.push(mode + ": " + f);
      }
      await E2E.shot("dj-layout-" + label.replace(" ", "-") + "-" + LANG + ".png");
      seen.padA = await clickEmptyPad("a");
      seen.padB = await clickEmptyPad("b");
      r.sizes[label] = seen;
      if (zoom) await E2E.ipc().invoke("menu_action", { id: "zoom-reset" });
    }
  },
);
"""


def layout_run(lang):
    return f'localStorage.setItem("cookie:morvink-locale", "{lang}");\nconst LANG = "{lang}";\n' + LAYOUT


def layout_driver(run, line):
    """Handles the layout runs' "RESIZE W H" and "CLICK X Y" (page pixels) lines with real window input."""
    if line.startswith("LOG RESIZE "):
        w, h = line.split()[2:4]
        run.xdotool("windowsize", run.window or run.find_window(), w, h)
    elif line.startswith("LOG CLICK "):
        # page pixels to window pixels: the page may be zoomed
        x, y, page_width = (float(v) for v in line.split()[2:5])
        window = run.window or run.find_window()
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=run.session.env(),
                                  capture_output=True, text=True, check=True).stdout
        scale = int(dict(g.split("=", 1) for g in geometry.split())["WIDTH"]) / page_width
        run.xdotool("mousemove", "--window", window, str(round(x * scale)), str(round(y * scale)), "click", "1")


def check_layout(problems, lang, r):
    sizes = r.get("sizes") or {}
    expect(problems, len(sizes) == 3, f"{lang} layout: measured {list(sizes)}")
    for label, seen in sizes.items():
        where = f"{lang} {label} {seen.get('size')}"
        expect(problems, not seen.get("phone"), f"{where}: the phone layout")
        faults = seen.get("faults", [])
        expect(problems, not faults, f"{where}: {len(faults)} layout faults:\n  " + "\n  ".join(faults[:40]))
        expect(problems, seen.get("padA") and seen.get("padB"),
              f"{where}: a click on an empty user pad's middle opened no chooser (A {seen.get('padA')}, B {seen.get('padB')})")


def make_songs(folder):
    os.makedirs(folder)

    def sox(name, title, *synth):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", os.path.join(folder, name), *synth],
                       check=True, timeout=60)
        # sox writes no title tag the library reads; ffmpeg rewrites the file with one.
        tagged = os.path.join(folder, "t-" + name)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-i", os.path.join(folder, name), "-metadata", "title=" + title,
                        tagged], check=True, timeout=60)
        os.replace(tagged, os.path.join(folder, name))

    sox("a.flac", "Tone A", "synth", "40", "sine", "440", "vol", "0.5")
    sox("b.flac", "Tone B", "synth", "40", "sine", "660", "vol", "0.5")
    for bpm in (120, 118):
        beat = 60.0 / bpm
        expr = f"if(lt(mod(t\\,{beat})\\,0.03)\\,0.8*sin(2*PI*80*t)\\,0)"
        path = os.path.join(folder, f"click{bpm}.flac")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"aevalsrc={expr}:s=44100:d=60",
                        "-ac", "2", "-metadata", f"title=Click {bpm}", path], check=True, timeout=60)


def grid_hits(samples, rate=48000, beat_frames=24000):
    """Where a noisy pad's hits fall against the 80 Hz clicks of a 120 BPM track in a recording: the clicks'
    grid from the last click that starts after 20 ms of quiet at least 25 ms before the first hit (so a gap
    that a stalled machine left earlier in the recording moves grid and hit alike), the hits where the
    sample-to-sample slope (small for the slow sine) turns steep in many frames after 50 ms of calm. Gives
    the number of hits, the first one's time in the recording and its distance from the nearest beat of the
    grid, in ms."""
    left = samples[0::2]
    steep = [0] + [int(abs(left[i] - left[i - 1]) > 0.02) for i in range(1, len(left))]
    hits, calm = [], 0
    for i, v in enumerate(steep):
        if v:
            # noise is steep in most frames; a click's cut-off end only in one or two
            if calm >= rate // 20 and sum(steep[i: i + rate // 200]) >= 10:
                hits.append(i)
            calm = 0
        else:
            calm += 1
    quiet, click = 0, None
    for i, v in enumerate(left[: hits[0] - rate // 40 if hits else len(left)]):
        if abs(v) > 0.01:
            if quiet >= rate // 50:
                click = i
                if not hits:
                    break
            quiet = 0
        else:
            quiet += 1
    result = {"hits": len(hits)}
    if hits and click is not None:
        d = (hits[0] - click) % beat_frames
        result["first_ms"] = round(hits[0] * 1000 / rate)
        result["off_ms"] = round(min(d, beat_frames - d) * 1000 / rate, 2)
    return result


def drive(s, standin, folder, script, name, problems, on_line=None):
    """Runs one page script to its report; `on_line`(run, line) sees every other log line."""
    init = f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n" + COMMON + script
    run = AppRun(s, APP, standin.url(), extra_init=init, name=name)
    report = None
    heard = {}
    seen = 0
    end = time.monotonic() + 150
    try:
        while time.monotonic() < end and report is None:
            while seen < len(run.lines):
                line = run.lines[seen]
                seen += 1
                if line.startswith("LOG REC "):
                    _, _, tag, sink = line.split(" ", 3)
                    hz, rms = tone_hz(record_sink(s.env(), sink, 1.2), 48000)
                    heard[tag] = (round(hz), round(rms, 3))
                elif line.startswith("LOG GRID "):
                    _, _, tag, sink, seconds = line.split(" ", 4)
                    heard[tag] = grid_hits(record_sink(s.env(), sink, float(seconds)))
                elif line.startswith("LOG SHOT ") and SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    s.screenshot(os.path.join(SHOTS, line[len("LOG SHOT "):]))
                elif line.startswith("LOG REPORT "):
                    report = json.loads(line[len("LOG REPORT "):])
                elif on_line:
                    on_line(run, line)
            if run.proc.poll() is not None:
                break
            time.sleep(0.05)
    finally:
        lines = list(run.lines)
        run.stop()
    if report is None:
        problems.append(f"{name}: no report\n" + "\n".join(lines[-40:]) + "\n" + "".join(run.stderr[-20:]))
        return {}, heard, lines
    if report.get("error"):
        problems.append(f"{name}: page error {report['error']}")
    return report, heard, lines


def run_console(sinks, runs, problems, size=(1600, 1000), on_line=None, more_songs=None):
    """Runs page scripts [(name, script)] one after another on the null sinks `sinks`, songs made with sox (and
    by `more_songs`(folder)), in a desktop of `size`. Gives [(report, heard, log lines)] in order, or None when
    the sound server does not start or a tool is missing."""
    missing = tool_missing() or next((t for t in ("sox", "parec", "ffmpeg") if not shutil.which(t)), None)
    if missing:
        print(f"FAILED: {missing} is not installed (run scripts/setup)")
        return None
    results = []
    with DesktopSession(*size) as s:
        sound_dir = os.path.join(s.root, "sound")
        p = subprocess.run(["bash", SOUND, "pulse", sound_dir, *(sink + ":48000:2" for sink in sinks)],
                           capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            print("FAILED: could not start PulseAudio: " + p.stderr)
            return None
        # The application and the recorder take the sound server from the environment.
        os.environ.update(dict(line.split("=", 1) for line in p.stdout.split() if "=" in line))
        wm = WindowManager(s)
        standin = Standin(STANDIN_EXE).start()
        try:
            folder = os.path.join(s.root, "music")
            make_songs(folder)
            if more_songs:
                more_songs(folder)
            for name, script in runs:
                results.append(drive(s, standin, folder, script, name, problems, on_line))
        finally:
            standin.stop()
            wm.stop()
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)
    return results


def near(heard, tag, hz, tolerance):
    got = heard.get(tag, (0, 0))
    return abs(got[0] - hz) <= tolerance and got[1] > 0.02


def layout_main():
    problems = []
    runs = [("dj-layout-en", layout_run("en")), ("dj-layout-fa", layout_run("fa"))]
    results = run_console(["e2e_a", "e2e_b"], runs, problems, on_line=layout_driver)
    if results is None:
        return 1
    for lang, (r, _, _) in zip(("en", "fa"), results):
        check_layout(problems, lang, r)
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj console layout e2e passed")
    return 0


def main():
    if LAYOUT_ONLY:
        return layout_main()
    problems = []
    runs = [("dj-fa", RUN1), ("dj-en", RUN2)]
    results = run_console(["e2e_a", "e2e_b"], runs, problems)
    if results is None:
        return 1
    (r1, heard1, _), (r2, heard2, lines2) = results

    print("run 1:", json.dumps(r1), json.dumps(heard1))
    print("run 2:", json.dumps(r2), json.dumps(heard2))
    expect(problems, r1.get("seed") == "Tone A", f"the seed did not load on deck A: {r1.get('seed')}")
    shares = r1.get("shares") or [0, 0, 0]
    expect(problems, all(abs(a - b) <= 1 for a, b in zip(shares, [20, 48, 32])), f"sections at {shares} %")
    expect(problems, r1.get("adviceEmpty") == "\u0647\u0631 \u062f\u0648 \u062f\u06a9 \u0631\u0648 \u067e\u0631 \u06a9\u0646",
          f"advisor without songs: {r1.get('adviceEmpty')}")
    expect(problems, r1.get("adviceTempo") not in (None, "\u2014"), f"no tempo advice: {r1.get('adviceTempo')}")
    expect(problems, r1.get("adviceKey") not in (None, ""), f"no key advice: {r1.get('adviceKey')}")
    expect(problems, any("e2e_b" in o for o in r1.get("outputs", [])), f"outputs listed: {r1.get('outputs')}")
    expect(problems, r1.get("savedDevice") is True, "the chosen output was not saved")
    expect(problems, near(heard1, "left", 440, 6), f"crossfader -1: {heard1.get('left')}")
    expect(problems, near(heard1, "right", 660, 8), f"crossfader +1: {heard1.get('right')}")
    expect(problems, near(heard1, "lock", 440, 8), f"+8 % with key lock: {heard1.get('lock')}")
    expect(problems, near(heard1, "nolock", 475, 8), f"+8 % without key lock: {heard1.get('nolock')}")
    expect(problems, near(heard1, "pitcher", 880, 12), f"pitcher at X 1: {heard1.get('pitcher')}")
    expect(problems, r1.get("loopLength") == 2 and r1.get("loopOutside") == 0, f"loop: {r1}")
    expect(problems, r1.get("staleAfterSeek") == 0, f"old positions after a seek from {r1.get('seekFrom')} s: {r1.get('staleSamples')} (ms after it, position)")

    expect(problems, r2.get("missing") == "error", f"a song that left the folders: {r2.get('missing')}")
    applog = [l for l in lines2 if l.startswith("APPLOG ")]
    expect(problems, any("[dj] load failed" in l and "this song is no longer in your folders" in l for l in applog),
          "app.log holds no load failure:\n" + "\n".join(applog[-10:]))
    expect(problems, not any("[dj]" in l and "load failed" not in l for l in applog),
          "a batch or output failed:\n" + "\n".join(l for l in applog if "[dj]" in l))
    st = r2.get("settings") or {}
    expect(problems, st.get("stopSeconds") == 1.2 and st.get("headsetDevice") == "" and st.get("crossfaderCurve") == "smooth"
          and st.get("mixBars") == 4 and st.get("later") is True, f"settings read as {st}")
    expect(problems, near(heard2, "default", 660, 8), f"the default output: {heard2.get('default')}")
    expect(problems, abs((r2.get("planInRate") or 0) - round(120 / 118, 4)) < 1e-4, f"plan rate {r2.get('planInRate')}")
    hit = heard2.get("hit") or {}
    expect(problems, hit.get("hits", 0) >= 1 and hit.get("off_ms", 99) <= 5,
          f"the first grid hit after a click, against the track's beat: {hit}")
    # Where the renderer started the incoming deck against the plan. The page
    # sends the start half a second ahead, cued on the outgoing song's bar,
    # and the renderer starts it on the frame that song reaches the bar; a
    # late tick or a slow message only moves when the page decided
    # (`mixDecided`). Within one 20-ms tick of the bar either way.
    expect(problems, -20 <= r2.get("mixStartError", 999) <= 20,
          f"the mix started {r2.get('mixStartError')} ms off its bar (the page chose it at {r2.get('mixDecided')} ms)")
    expect(problems, r2.get("faderTravel") is True and r2.get("faderEnd") == 1, f"crossfader {r2}")
    expect(problems, r2.get("outgoingPaused") is True and r2.get("incomingPlaying") is True, f"decks after the mix {r2}")
    expect(problems, (r2.get("backToTempoMs") or 99999) <= 8500, f"back to tempo after {r2.get('backToTempoMs')} ms")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj console e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
