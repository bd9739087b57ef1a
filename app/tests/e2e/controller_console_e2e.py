#!/usr/bin/env python3
"""End to end: the controller mapping inside the real "/dj" console, signed in
at the service stand-in, with PulseAudio null sinks for the sound and a JACK
server (dummy driver) for MIDI. The MIDI test peer's command mode stands in
for a DDJ-400: a JACK client of that name whose output plays what the page
asks for (through `selftest_log` "MIDI" lines) and whose input records the
lamps. After "Connect a controller" the port appears in Settings >
Controller with the ddj-400 map chosen; its note 144/11 starts deck A (heard
on the sink), the page's "play" in its engine batch carries the note's number
(seen through the bridge's self-test observer) and the play lamp 90 0B 7F
comes back on the device; the 14-bit
tempo fader (high byte, then low byte) sets deck A's tempo to the exact
14-bit value, and the engine runs deck A at that rate beside deck B; jog touch and turn scratch the paused deck by the turned
distance. Learn of deck A's "Sync" from control change 16 on channel 1 shows
"B0 10" and syncs deck A; deck B's gain knob and jog rim learn from their
own rows (the rim's encoder as "center"), are routed to the desk, and the
learned knob sets the gain; the mapping export lands in the Downloads folder;
the import answers good files with "Mapping imported." and bad ones with
"This is not a mapping file.", also for a file taken through the web
view's own file chooser after a real click on "Import mapping". Keys pressed with xdotool: "q" plays deck A,
but types into the library's search field when that has the focus; Space
opens and closes the library and does not also press the focused button.
After a reload of "/dj" the controller is back by itself, the learned "Sync"
is kept and acts, and "×" clears it to "—"; reloaded in Persian from a stored
mapping with bindings outside MIDI's bytes, the desk is still sent valid
tables that it takes, note 144/11 still starts deck A, and the import
answers in Persian.

  controller_console_e2e.py APP STANDIN PEER [SCREENSHOT_DIR]"""

import json
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from dj_console_e2e import COMMON, make_songs, near  # noqa: E402
from e2e_common import expect, focus_dialog, record_sink, tone_hz  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager, tool_missing  # noqa: E402

SOUND = os.path.join(ROOT, "scripts", "testenv", "sound-server.sh")
DEVICE = "DDJ-400"
# The 14-bit tempo fader's bytes, and the jog: 40 turns of +20 ticks at 720 ticks a turn of 1.8 s.
TEMPO = [(0x30, 0x55), (0x10, 0x7F), (0x30, 0x7F)]
JOG_TURNS, JOG_STEP, JOG_TICKS, SECONDS_PER_TURN = 40, 20, 720, 1.8
# Learned from their rows: a knob (absolute) and an encoder (relative, one step forward in centre encoding).
LEARNS = [("gain:1", [0xB1, 0x5A, 100]), ("jogBend:1", [0xB1, 0x5B, 65])]
LEARNED = {"gain:1": {"s": 0xB1, "n": 0x5A}, "jogBend:1": {"s": 0xB1, "n": 0x5B, "r": "center"}}

# Page helpers: the device plays what the page asks for, and the settings' controller section.
CONTROLLER = r"""
E2E.midi = async (...messages) => { await E2E.log("MIDI " + messages.join(";")); };
E2E.settings = async () => {
  if (!document.querySelector(".dj-settings"))
    (await E2E.until("the settings button", () => [...document.querySelectorAll(".dj__top button")].at(-1))).click();
  return E2E.until("the controller section", () => document.querySelector(".controller-settings"));
};
E2E.closeSettings = () => document.querySelector(".dj-settings__head button")?.click();
E2E.row = (key) => document.querySelector(`.controller-settings tr[data-action="${key}"]`);
E2E.midiText = (key) => E2E.row(key)?.cells[1].textContent;
// Scrolls the row to the middle of the dialog; true once it is within the window.
E2E.inView = (row) => {
  row.scrollIntoView({ block: "center" });
  const box = row.getBoundingClientRect();
  return box.top > 0 && box.bottom < innerHeight;
};
E2E.loadB = (ids) => E2E.engine.decks[1].load({ id: ids["Tone B"], link: "local-track:" + ids["Tone B"], name: "Tone B",
  artist: "Sine", features: { bpm: 126, keyPitchClass: 4, keyMode: "minor" } });
"""

SCRIPT = r"""
localStorage.setItem("cookie:morvink-locale", sessionStorage.getItem("e2e:phase") === "fa" ? "fa" : "en");
// Every route table the desk is sent from the start of the page.
window.__E2E_ROUTES__ = [];
window.__MORVINK_SELFTEST_OBSERVE__ = (cmd, outcome, args) => {
  if (cmd === "midi_route") window.__E2E_ROUTES__.push({ outcome, args });
};
const fail = E2E.until;
// A thrown text keeps its words in the report (a WebKit stack has none).
E2E.until = (what, fn, ms) => fail(what, fn, ms).catch((e) => { throw String(e.message); });
const TEMPO = __TEMPO__, JOG = __JOG__, LEARNS = __LEARNS__;
const hex = (...bytes) => bytes.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
const stored = () => JSON.parse(localStorage.getItem("morvink:dj-control:v1") || "{}");
const fader = async (deck, [high, low]) => {
  const before = deck.state.tempo;
  // The tempo both bytes give (inverted, with the dead zone about the middle).
  const g = 1 - (high * 128 + low) / 16383;
  const whole = () => (Math.abs(g - 0.5) < 0.012 ? 0 : (2 * g - 1) * deck.state.tempoRange);
  await E2E.midi(hex(0xb0, 0, high), hex(0xb0, 0x20, low));
  await E2E.until("the tempo moved", () => deck.state.tempo !== before, 5000);
  // The low byte is a message of its own, handled after the high one: what the deck holds once it came,
  // or after five seconds (then the check below says what it was).
  await E2E.until("the fader's low byte", () => Math.abs(deck.state.tempo - whole()) < 1e-9, 5000).catch(() => {});
  return deck.state.tempo;
};
// One file through the import chooser; the status line it leaves.
const importFile = async (name, text) => {
  const input = document.querySelector('.controller-settings [data-testid="mapping-file"]');
  const file = new File([text], name, { type: name.endsWith(".json") ? "application/json" : "text/plain" });
  const list = new DataTransfer();
  list.items.add(file);
  input.files = list.files;
  input.dispatchEvent(new Event("change", { bubbles: true }));
  await E2E.sleep(500);
  return document.querySelector('.controller-settings [role="status"]')?.textContent;
};
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }],
    audioFeatures: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } }),
  async (r, engine, ids) => {
    E2E.engine = engine;
    const [A, B] = engine.decks;
    if (sessionStorage.getItem("e2e:phase") === "reloaded") {
      Object.assign(r, JSON.parse(sessionStorage.getItem("e2e:first")));
      // The controller comes back by itself: no "Connect a controller".
      const section = await E2E.settings();
      const t0 = performance.now();
      const device = () => section.querySelector("select")?.selectedOptions[0]?.textContent ?? "";
      r.reconnected = await E2E.until("the controller after the reload", () => device().includes("DDJ-400"), 6000)
        .then(() => Math.round(performance.now() - t0), () => false);
      r.connectAfterReload = [...section.querySelectorAll("button")].some((b) => b.textContent === "Connect a controller");
      r.syncKept = E2E.midiText("sync:0");
      E2E.closeSettings();
      await A.load({ id: ids["Tone A"], link: "local-track:" + ids["Tone A"], name: "Tone A", artist: "Sine",
        features: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } });
      await E2E.loadB(ids);
      await E2E.until("both decks ready", () => A.state.status === "ready" && B.state.status === "ready");
      await E2E.sleep(500);
      await E2E.midi(hex(0x90, 0x0b, 0x7f));
      r.playsAfterReload = await E2E.until("deck A started after the reload", () => A.state.playing, 5000).then(() => true, () => false);
      A.pause();
      r.tempoAfterReload = await fader(A, TEMPO[1]).catch(() => null);
      A.setTempo(0);
      await E2E.midi(hex(0xb0, 0x10, 0x7f));
      r.syncActsAfterReload = await E2E.until("the learned Sync", () => A.state.synced, 5000).then(() => true, () => false);
      await E2E.settings();
      E2E.row("sync:0").cells[2].querySelector('button[aria-label="Clear Sync"]')?.click();
      await E2E.sleep(300);
      r.syncCleared = E2E.midiText("sync:0");
      r.syncStoredCleared = stored().overrides?.["ddj-400"]?.["sync:0"];
      // Once more in Persian, from a stored mapping with bindings no MIDI
      // message can have: the read drops them and the desk still gets a table.
      const bad = stored();
      bad.overrides = { ...bad.overrides, "ddj-400": { ...bad.overrides?.["ddj-400"], "play:1": { s: 300, n: 11 },
        "cue:0": { s: 144, n: -7 }, "sync:1": { s: "B0", n: 16 } } };
      localStorage.setItem("morvink:dj-control:v1", JSON.stringify(bad));
      sessionStorage.setItem("e2e:first", JSON.stringify(r));
      sessionStorage.setItem("e2e:phase", "fa");
      location.reload();
      await new Promise(() => {});
    }
    if (sessionStorage.getItem("e2e:phase") === "fa") {
      Object.assign(r, JSON.parse(sessionStorage.getItem("e2e:first")));
      const section = await E2E.settings();
      await E2E.until("the controller in Persian", () => section.querySelector("select")?.selectedOptions[0]?.textContent === "DDJ-400", 6000)
        .catch(() => {});
      r.faTitle = section.querySelector("h3")?.textContent;
      await E2E.shot("controller-settings-fa.png");
      await E2E.until("the tempo row in view", () => E2E.inView(E2E.row("tempo:0")), 3000).catch(() => {});
      await E2E.shot("controller-learn-fa.png");
      r.faImports = [await importFile("notes.txt", "these are notes"), await importFile("morvink-dj-ddj-400.json", r.exported ?? "")];
      r.faRoutes = window.__E2E_ROUTES__.map(({ outcome, args }) => ({ outcome, bytes: (args.bindings ?? []).flatMap((x) => [x.s, x.n]) }));
      E2E.closeSettings();
      await A.load({ id: ids["Tone A"], link: "local-track:" + ids["Tone A"], name: "Tone A", artist: "Sine",
        features: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } });
      await E2E.until("deck A ready in Persian", () => A.state.status === "ready", 10000).catch(() => {});
      await E2E.midi(hex(0x90, 0x0b, 0x7f));
      r.faPlays = await E2E.until("deck A started from the bad stored mapping", () => A.state.playing, 5000).then(() => true, () => false);
      A.pause();
      return;
    }
    await E2E.until("deck A ready", () => A.state.status === "ready");
    const section = await E2E.settings();
    r.lastInDialog = section.parentElement.lastElementChild === section;
    // The desktop answers the "midi" permission itself, so the controller may already be on.
    const connect = () => [...section.querySelectorAll("button")].find((b) => b.textContent === "Connect a controller");
    r.sectionText = section.textContent.slice(0, 200);
    await E2E.until("the connect button or the device choice", () => connect() || section.querySelector("select"));
    delete r.sectionText;
    r.connectShown = !!connect();
    connect()?.click();
    await E2E.until("the device choice", () => section.querySelector("select"));
    await E2E.log("PLUG");
    const t0 = performance.now();
    const device = () => section.querySelectorAll("select")[0];
    await E2E.until("the DDJ-400 port", () => [...device().options].some((o) => /DDJ-?400/.test(o.textContent)), 5000);
    r.foundMs = Math.round(performance.now() - t0);
    r.device = device().selectedOptions[0]?.textContent;
    r.preset = section.querySelectorAll("select")[1].value;
    await E2E.shot("controller-settings-en.png");
    E2E.closeSettings();
    await E2E.sleep(500);
    // The note's number as the native listener numbered it, and the engine
    // batches the interface sent meanwhile (with the numbers they carry).
    const playInput = [...(await navigator.requestMIDIAccess({ sysex: false })).inputs.values()]
      .find((p) => p.name === "DDJ-400");
    const playDeliver = playInput.deliver.bind(playInput);
    const noteNumbers = [];
    playInput.deliver = (batch) => {
      for (const [n, bytes] of batch) if (hex(...bytes) === "90 0B 7F") noteNumbers.push(n);
      playDeliver(batch);
    };
    const sent = [];
    window.__MORVINK_SELFTEST_OBSERVE__ = (cmd, outcome, args) => {
      if (cmd === "audio_send_many") sent.push({ outcome, args });
    };
    await E2E.midi(hex(0x90, 0x0b, 0x7f));
    await E2E.until("deck A started by the controller", () => A.state.playing, 8000);
    await E2E.sleep(300);
    delete window.__MORVINK_SELFTEST_OBSERVE__;
    playInput.deliver = playDeliver;
    r.noteNumbers = noteNumbers;
    // Each message of each batch with the number it was handled under.
    r.echo = sent.flatMap(({ outcome, args }) =>
      args.messages.map((m, i) => ({ type: m.type, seen: args.seen[i], during: args.during[i], outcome })));
    await E2E.record("midi", "e2e_a");
    A.pause();

    // The 14-bit tempo fader: high byte, then low byte.
    r.tempoRange = A.state.tempoRange;
    r.tempo = await fader(A, TEMPO[0]);
    A.setTempo(0);
    // The desk sets the engine's rate itself: on the widest range the low
    // byte alone moves it by 0.3 %, seen in how fast deck A's position runs
    // beside deck B's at tempo 0 (one render clock for both, whatever the load).
    await E2E.loadB(ids);
    await E2E.until("deck B ready", () => B.state.status === "ready");
    A.setTempoRange(32);
    await E2E.sleep(300);
    r.wideTempo = await fader(A, TEMPO[2]);
    A.play();
    B.play();
    await E2E.sleep(1000);
    const [a0, b0] = (await E2E.ipc().invoke("audio_status")).positions;
    await E2E.sleep(6000);
    const [a1, b1] = (await E2E.ipc().invoke("audio_status")).positions;
    r.engineRate = (a1 - a0) / (b1 - b0);
    A.pause();
    B.pause();
    A.setTempo(0);
    A.setTempoRange(r.tempoRange);

    // Jog touch and turn scratch the paused deck.
    const access = await navigator.requestMIDIAccess({ sysex: false });
    const input = [...access.inputs.values()].find((p) => p.name === "DDJ-400");
    // Every message from here to the reload as the page got it: a message
    // lost on the way is told from one the page did not act on.
    const pageGot = (r.pageGot = []);
    const recorded = input.deliver.bind(input);
    input.deliver = (batch) => {
      for (const [, bytes] of batch) pageGot.push(hex(...bytes));
      recorded(batch);
    };
    const deliver = input.deliver.bind(input);
    let jogMessages = 0;
    input.deliver = (batch) => { jogMessages += batch.length; deliver(batch); };
    A.setVinyl(true);
    A.seek(10);
    await E2E.sleep(500);
    r.jogFrom = A.position();
    await E2E.midi(hex(0x90, 0x36, 0x7f));
    for (let i = 0; i < JOG.turns; i += 5)
      await E2E.midi(...Array.from({ length: 5 }, () => hex(0xb0, 0x22, 64 + JOG.step)));
    // Held still before the release: the platter has stopped, so nothing flings on.
    await E2E.sleep(1500);
    r.jogDuring = A.position();
    await E2E.midi(hex(0x90, 0x36, 0));
    await E2E.sleep(800);
    r.jogTo = A.position();
    r.jogPlaying = A.state.playing;
    r.jogMessages = jogMessages;
    input.deliver = deliver;
    A.setVinyl(false);

    // Learn deck A's Sync from control change 16 on channel 1.
    await E2E.settings();
    const learn = E2E.row("sync:0").cells[2].querySelector("button");
    learn.click();
    await E2E.until("learning", () => learn.textContent === "Move a control", 3000);
    await E2E.midi(hex(0xb0, 0x10, 0x7f));
    await E2E.until("the learned control", () => E2E.midiText("sync:0") === "B0 10", 5000).catch(() => {});
    r.learned = E2E.midiText("sync:0");
    r.learnedStored = stored().overrides?.["ddj-400"]?.["sync:0"];
    E2E.closeSettings();
    await E2E.sleep(300);
    await E2E.midi(hex(0xb0, 0x10, 0x7f));
    r.learnedActs = await E2E.until("the learned Sync", () => A.state.synced, 5000).then(() => true, () => false);
    await E2E.midi(hex(0xb0, 0x10, 0x7f));
    await E2E.sleep(500);
    r.learnedToggles = !A.state.synced;

    // A knob and an encoder learn from their rows too: deck B's gain from
    // control change 90 on channel 2, deck B's jog rim from control change 91
    // turned one step forward in centre encoding (65).
    await E2E.settings();
    r.fieldLearns = {};
    const routes = [];
    const observe = window.__MORVINK_SELFTEST_OBSERVE__;
    window.__MORVINK_SELFTEST_OBSERVE__ = (cmd, outcome, args) => {
      if (cmd === "midi_route") routes.push({ outcome, args });
      observe?.(cmd, outcome, args);
    };
    for (const [key, bytes] of LEARNS) {
      const row = E2E.row(key);
      await E2E.until("the row of " + key + " in view", () => E2E.inView(row), 3000).catch(() => {});
      const button = row.cells[2].querySelector("button");
      const found = { button: button?.textContent ?? null, keyCells: row.cells[3].textContent + row.cells[4].textContent };
      r.fieldLearns[key] = found;
      if (!button) continue;
      button.click();
      await E2E.until("learning " + key, () => button.textContent === "Move a control", 3000).catch(() => {});
      if (key === "gain:1") await E2E.shot("controller-learn-en.png");
      await E2E.midi(hex(...bytes));
      await E2E.until("the learned " + key, () => E2E.midiText(key) === hex(bytes[0], bytes[1]), 5000).catch(() => {});
      found.shown = E2E.midiText(key);
      found.stored = stored().overrides?.["ddj-400"]?.[key];
      found.clear = !!row.cells[2].querySelector(`button[aria-label^="Clear "]`);
      const routed = () => {
        const last = routes.at(-1);
        return last?.outcome === "ok" ? (last.args.bindings?.find((b) => b.key === key) ?? null) : null;
      };
      await E2E.until("the desk route of " + key, () => routed()?.n === bytes[1], 5000).catch(() => {});
      found.routed = routed();
    }
    if (observe) window.__MORVINK_SELFTEST_OBSERVE__ = observe;
    else delete window.__MORVINK_SELFTEST_OBSERVE__;
    E2E.closeSettings();
    await E2E.sleep(300);
    await E2E.midi(hex(0xb1, 0x5a, 0x7f));
    r.learnedGain = await E2E.until("the learned gain", () => B.state.gain === 12, 5000).then(() => B.state.gain, () => B.state.gain);
    B.setGain(0);

    // Export: the page download, whose bytes are kept to import them again.
    const open = await E2E.settings();
    const own = URL.createObjectURL;
    let blob = null;
    URL.createObjectURL = (b) => { blob = b; return own.call(URL, b); };
    [...document.querySelectorAll(".controller-settings button")].find((b) => b.textContent === "Export mapping").click();
    URL.createObjectURL = own;
    await E2E.sleep(1500);
    r.exported = blob ? await blob.text() : null;
    const other = (presetId, map) => JSON.stringify({ app: "morvink-dj-mapping", version: 1, presetId, map, keyboard: {} });
    r.imports = [];
    for (const [name, text] of [
      ["notes.txt", "these are notes"],
      ["other.json", other("no-such-preset", { "sync:0": { s: 176, n: 17 } })],
      ["wrong.json", JSON.stringify({ app: "something-else", version: 1, map: {} })],
      ["broken.json", '{"app": "morvink-dj-mapping", "version": 1, "map": {'],
      ["bad-version.json", JSON.stringify({ app: "morvink-dj-mapping", version: 2, presetId: "ddj-400", map: {} })],
      ["morvink-dj-ddj-400.json", r.exported ?? ""],
    ]) {
      const answer = await importFile(name, text);
      r.imports.push([name, answer, E2E.midiText("sync:0"), E2E.midiText("play:0"), open.querySelectorAll("select")[1].value]);
    }
    // Once through the web view's own file chooser, opened by a real click.
    const importButton = [...open.querySelectorAll("button")].find((b) => b.textContent === "Import mapping");
    importButton.scrollIntoView({ block: "center" });
    await E2E.sleep(300);
    const box = importButton.getBoundingClientRect();
    await E2E.log("CHOOSE " + Math.round(box.left + box.width / 2) + " " + Math.round(box.top + box.height / 2));
    r.chosen = await E2E.until("the chosen file's answer",
      () => document.querySelector('.controller-settings [role="status"]')?.textContent === "This is not a mapping file.", 15000)
      .then(() => true, () => document.querySelector('.controller-settings [role="status"]')?.textContent);
    E2E.closeSettings();

    document.activeElement?.blur();
    // A key pressed by the driver; then the state it should bring, or five seconds.
    const key = async (name, done) => {
      await E2E.log("KEY " + name);
      await E2E.until("the key " + name, done, 5000).catch(() => {});
    };
    await key("q", () => A.state.playing);
    r.keyPlays = A.state.playing;
    A.pause();
    const search = document.querySelector(".dj-section--library input");
    r.searchField = !!search;
    if (search) {
      search.focus();
      await key("q", () => search.value === "q");
      r.typed = search.value;
      r.playsFromField = A.state.playing;
      search.value = "";
      search.blur();
    }

    const heights = () => [...document.querySelectorAll(".dj-section")].map((s) => Math.round(s.getBoundingClientRect().height));
    r.before = heights();
    const settingsButton = [...document.querySelectorAll(".dj__top button")].at(-1);
    settingsButton.focus();
    const moved = (from) => () => heights().join() !== from.join();
    await key("space", moved(r.before));
    r.full = heights();
    r.dialogAfterSpace = !!document.querySelector(".dj-settings");
    await E2E.shot("controller-library-full-en.png");
    await key("space", moved(r.full));
    r.after = heights();
    r.dialogAfterSecondSpace = !!document.querySelector(".dj-settings");

    // Reload "/dj": the rest runs on the new page.
    sessionStorage.setItem("e2e:first", JSON.stringify(r));
    sessionStorage.setItem("e2e:phase", "reloaded");
    location.reload();
    await new Promise(() => {});
  },
);
"""


def tempo_of(high, low, tempo_range):
    """The deck tempo of the inverted 14-bit fader value, with its dead zone around the middle."""
    g = 1 - (high * 128 + low) / 16383
    return 0 if abs(g - 0.5) < 0.012 else (2 * g - 1) * tempo_range


class Device:
    """The test peer as a DDJ-400 in command mode: writes what it is given,
    keeps the lines it prints ("sent US XX ..", "got US XX ..")."""

    def __init__(self, peer, env, tap=False):
        self.proc = subprocess.Popen([peer, "device", DEVICE, "commands", *(["tap"] if tap else [])], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     bufsize=1)
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(line.rstrip("\n") for line in self.proc.stdout),
                         daemon=True).start()

    def send(self, *messages):
        self.proc.stdin.write("".join(m + "\n" for m in messages))
        self.proc.stdin.flush()

    def got(self):
        """The bytes of each message the device received, as hex text."""
        return [line.split(" ", 2)[2] for line in self.lines if line.startswith("got ")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def device_trace(device, report):
    """The messages the device wrote from the jog's touch on that never reached the page before the reload, and the
    cycles the server ran late: a message lost on the way is told from one the page did not act on."""
    lines = device.lines if device else []
    sent = [line.split(" ", 2)[1:] for line in lines if line.startswith("sent ")]
    start = next((i for i, (_, m) in enumerate(sent) if m == "90 36 7F"), len(sent))
    heard = list((report or {}).get("pageGot") or [])
    missing, got = [], 0
    for at, message in sent[start:]:
        if got == len(heard):
            break
        if heard[got] == message:
            got += 1
        else:
            missing.append(f"{at} {message}")
    xruns = [line.split()[1] for line in lines if line.startswith("xrun ")]
    return (f"of the messages the device wrote from the jog's touch on, the page got {got} before the reload; "
            f"never got: {missing[:10]}; the server reported {len(xruns)} late cycles, the last at {xruns[-5:]}")


def run_console(app, standin_exe, peer, script, shots=None, on_line=None, seconds=150, period=256, tap=False):
    """Runs `script` on "/dj" with PulseAudio, a JACK server (48 kHz, `period`
    frames) and the device (with its tap when `tap`, see midi_peer.cpp);
    `on_line(line, device)` sees the other lines.
    Answers (report, heard, device, downloads, lines); report None when
    something failed first (the reason is printed)."""
    missing = tool_missing() or next((t for t in ("sox", "parec", "ffmpeg") if not shutil.which(t)), None)
    if missing:
        print(f"FAILED: {missing} is not installed (run scripts/setup)")
        return None, {}, None, [], []
    heard = {}
    with DesktopSession() as s:
        pulse_dir, jack_dir = os.path.join(s.root, "pulse"), os.path.join(s.root, "jack")
        p = subprocess.run(["bash", SOUND, "pulse", pulse_dir, "e2e_a:48000:2"], capture_output=True, text=True,
                           timeout=60)
        if p.returncode != 0:
            print("FAILED: could not start PulseAudio: " + p.stderr)
            return None, {}, None, [], []
        os.environ.update(dict(line.split("=", 1) for line in p.stdout.split() if "=" in line))
        j = subprocess.run(["bash", SOUND, "jack", jack_dir, "48000", str(period)], capture_output=True, text=True, timeout=60)
        if j.returncode != 0:
            subprocess.run(["bash", SOUND, "stop", pulse_dir], capture_output=True, timeout=30)
            print("FAILED: could not start jackd: " + j.stderr)
            return None, {}, None, [], []
        os.environ.update(dict(line.split("=", 1) for line in j.stdout.split() if "=" in line))
        os.environ["JACK_NO_START_SERVER"] = "1"
        wm = standin = device = run = None
        lines = []
        report = None
        try:
            wm = WindowManager(s)
            standin = Standin(standin_exe).start()
            folder = os.path.join(s.root, "music")
            make_songs(folder)
            init = f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n" + COMMON + CONTROLLER + script
            run = AppRun(s, app, standin.url(), extra_init=init, name="controller")
            seen = 0
            end = time.monotonic() + seconds
            while time.monotonic() < end and report is None and run.proc.poll() is None:
                while seen < len(run.lines):
                    line = run.lines[seen]
                    seen += 1
                    if line == "LOG PLUG":
                        device = Device(peer, s.env(), tap)
                    elif line.startswith("LOG MIDI ") and device:
                        device.send(*line[len("LOG MIDI "):].split(";"))
                    elif line.startswith("LOG CHOOSE "):
                        # A text file through the file chooser: its location typed, then Enter.
                        chosen = os.path.join(s.root, "notes.txt")
                        with open(chosen, "w") as f:
                            f.write("these are notes\n")
                        x, y = line[len("LOG CHOOSE "):].split()
                        run.click(int(x), int(y))
                        focus_dialog(s.env(), "Select File")
                        if shots:
                            os.makedirs(shots, exist_ok=True)
                            s.screenshot(os.path.join(shots, "controller-import-chooser.png"))
                        run.key("ctrl+l")
                        time.sleep(0.3)
                        run.type(chosen)
                        time.sleep(0.3)
                        run.key("Return")
                    elif line.startswith("LOG KEY "):
                        run.xdotool("windowfocus", "--sync", run.window or run.find_window())
                        run.key(line[len("LOG KEY "):])
                    elif line.startswith("LOG REC "):
                        _, _, tag, sink = line.split(" ", 3)
                        hz, rms = tone_hz(record_sink(s.env(), sink, 1.2), 48000)
                        heard[tag] = (round(hz), round(rms, 3))
                    elif line.startswith("LOG SHOT ") and shots:
                        os.makedirs(shots, exist_ok=True)
                        s.screenshot(os.path.join(shots, line[len("LOG SHOT "):]))
                    elif line.startswith("LOG REPORT "):
                        report = json.loads(line[len("LOG REPORT "):])
                    elif on_line:
                        on_line(line, device)
                time.sleep(0.02)
        finally:
            if run:
                lines = list(run.lines)
                run.stop()
            if device:
                device.stop()
            if standin:
                standin.stop()
            if wm:
                wm.stop()
            for d in (jack_dir, pulse_dir):
                subprocess.run(["bash", SOUND, "stop", d], capture_output=True, timeout=30)
        downloads = {}
        for d, _, files in os.walk(s.root):
            for f in files:
                if f.startswith("morvink-dj-"):
                    with open(os.path.join(d, f)) as fh:
                        downloads[os.path.relpath(os.path.join(d, f), s.root)] = fh.read()
    if report is None:
        print("FAILED: no report\n" + "\n".join(lines[-40:]))
    return report, heard, device, downloads, lines


def main():
    app, standin_exe, peer = sys.argv[1], sys.argv[2], sys.argv[3]
    shots = sys.argv[4] if len(sys.argv) > 4 else None
    script = SCRIPT.replace("__TEMPO__", json.dumps(TEMPO)).replace(
        "__JOG__", json.dumps({"turns": JOG_TURNS, "step": JOG_STEP})).replace("__LEARNS__", json.dumps(LEARNS))
    report, heard, device, downloads, _ = run_console(app, standin_exe, peer, script, shots)
    print("report:", json.dumps({k: v for k, v in (report or {}).items() if k not in ("exported", "pageGot")}), json.dumps(heard))
    if report is None:
        return 1
    problems = []
    r = report
    expect(problems, not r.get("error"), f"page error {r.get('error')}")
    expect(problems, r.get("lastInDialog") is True, "the controller section does not end the settings dialog")
    # The page lists the ports every 2 s; the time counts from the page's request for the device, so it holds
    # the peer's start and its port's registration too (hundreds of milliseconds on a loaded machine). A port
    # must turn up at the poll after it exists, not at a later one or only after a reload.
    expect(problems, (r.get("foundMs") or 99999) <= 4000, f"the port appeared after {r.get('foundMs')} ms")
    expect(problems, "DDJ-400" in (r.get("device") or ""), f"device chosen: {r.get('device')}")
    expect(problems, r.get("preset") == "ddj-400", f"map chosen: {r.get('preset')}")
    expect(problems, near(heard, "midi", 440, 6), f"deck A after note 144/11: {heard.get('midi')}")
    # The page's echo: the engine batch that starts deck A carries the note's number.
    numbers, echo = r.get("noteNumbers") or [], r.get("echo") or []
    expect(problems, len(numbers) == 1 and numbers[0] > 0, f"note 144/11 came with the numbers {numbers}")
    plays = [m for m in echo if m["type"] == "play"]
    expect(problems, numbers and len(plays) == 1 and plays[0]["during"] == numbers[0] and plays[0]["seen"] >= numbers[0]
          and plays[0]["outcome"] == "ok", f"the play message's echo {plays} does not carry the note's number {numbers}")
    got = device.got() if device else []
    expect(problems, "90 0B 7F" in got, f"the play lamp did not come back on the device: {got[:20]}")

    # The fader's exact 14-bit value, before and after the reload.
    tempo_range = r.get("tempoRange") or 0
    for field, (high, low) in (("tempo", TEMPO[0]), ("tempoAfterReload", TEMPO[1])):
        want = tempo_of(high, low, tempo_range)
        expect(problems, r.get(field) is not None and abs(r[field] - want) < 1e-9,
              f"{field}: fader {high:02X} {low:02X} gave {r.get(field)}, want {want} (range {tempo_range})")
    want = tempo_of(*TEMPO[2], 32)
    expect(problems, r.get("wideTempo") is not None and abs(r["wideTempo"] - want) < 1e-9,
          f"fader on the 32 % range gave {r.get('wideTempo')}, want {want}")
    expect(problems, abs((r.get("engineRate") or 0) - (1 + want / 100)) < 0.0005,
          f"deck A's position ran at {r.get('engineRate')} of deck B's, want {1 + want / 100:.5f}")
    # While touched the deck follows the platter turn for turn; released after
    # it was held still, it stays where the platter left it.
    moved = JOG_TURNS * JOG_STEP / JOG_TICKS * SECONDS_PER_TURN
    jog_from, jog_during, jog_to = (r.get(k) or 0 for k in ("jogFrom", "jogDuring", "jogTo"))
    before_jog = len(problems)
    expect(problems, r.get("jogMessages") == JOG_TURNS + 2 and abs(jog_during - jog_from - moved) < 1e-6,
          f"jog: {r.get('jogMessages')} messages handled, scratched {jog_from} -> {jog_during}, want +{moved:.2f} s")
    expect(problems, abs(jog_to - jog_from - moved) < 0.05 and r.get("jogPlaying") is False,
          f"jog release left the deck at {jog_to} (from {jog_from}), playing {r.get('jogPlaying')}")
    if len(problems) > before_jog:
        problems.append(device_trace(device, r))

    expect(problems, r.get("learned") == "B0 10", f"learned Sync shows {r.get('learned')!r}")
    expect(problems, r.get("learnedStored") == {"s": 176, "n": 16}, f"learned Sync stored {r.get('learnedStored')}")
    expect(problems, r.get("learnedActs") is True and r.get("learnedToggles") is True,
          f"the learned control: syncs {r.get('learnedActs')}, unsyncs {r.get('learnedToggles')}")
    for key, binding in LEARNED.items():
        got = (r.get("fieldLearns") or {}).get(key) or {}
        shown = f"{binding['s']:02X} {binding['n']:02X}"
        expect(problems, got.get("button") == "Learn" and got.get("keyCells") == "",
              f"{key}'s row: MIDI learn button {got.get('button')!r}, key columns {got.get('keyCells')!r}")
        expect(problems, got.get("shown") == shown and got.get("stored") == binding and got.get("clear") is True,
              f"{key} learned: shows {got.get('shown')!r}, stored {got.get('stored')}, clear button {got.get('clear')}")
        expect(problems, got.get("routed") == {**binding, "key": key}, f"{key} routed to the desk as {got.get('routed')}")
    expect(problems, r.get("learnedGain") == 12, f"the learned gain knob at its top gave {r.get('learnedGain')} dB")
    if r.get("learnedGain") != 12:
        problems.append(device_trace(device, r))

    # Export, then import: each file's answer, then what the table and the map choice show.
    exported = r.get("exported") or ""
    expect(problems, downloads == {"home/Downloads/morvink-dj-ddj-400.json": exported} and '"B0 10"' not in exported
          and json.loads(exported or "{}").get("map", {}).get("sync:0") == {"s": 176, "n": 16},
          f"the exported mapping: {list(downloads)} {exported[:200]!r}")
    imported, bad = "Mapping imported.", "This is not a mapping file."
    want_imports = [
        ["notes.txt", bad, "B0 10", "90 0B", "ddj-400"],
        # an unknown preset applies to the current one, and the file's map replaces its map
        ["other.json", imported, "B0 11", "—", "ddj-400"],
        ["wrong.json", bad, "B0 11", "—", "ddj-400"],
        ["broken.json", bad, "B0 11", "—", "ddj-400"],
        ["bad-version.json", bad, "B0 11", "—", "ddj-400"],
        ["morvink-dj-ddj-400.json", imported, "B0 10", "90 0B", "ddj-400"],
    ]
    imports = r.get("imports") or []
    expect(problems, r.get("chosen") is True, f"a text file through the file chooser: {r.get('chosen')!r}")
    for want in want_imports:
        got_row = next((i for i in imports if i[0] == want[0]), None)
        expect(problems, got_row == want, f"import {want[0]}: {got_row}, want {want}")

    expect(problems, r.get("keyPlays") is True, "q did not play deck A")
    expect(problems, r.get("searchField") is not True or (r.get("typed") == "q" and r.get("playsFromField") is False),
          f"q in the search field: {r.get('typed')!r}, deck playing {r.get('playsFromField')}")
    before, full, after = r.get("before") or [], r.get("full") or [], r.get("after") or []
    expect(problems, len(full) == 3 and full[0] <= 30 and full[1] <= 30, f"Space: sections {before} -> {full}")
    expect(problems, after == before, f"second Space: sections {full} -> {after}, before {before}")
    expect(problems, r.get("dialogAfterSpace") is False and r.get("dialogAfterSecondSpace") is False,
          "Space also pressed the focused Settings button")

    # After the reload.
    back = r.get("reconnected")
    expect(problems, isinstance(back, int) and not isinstance(back, bool) and r.get("connectAfterReload") is False,
          f"after the reload: reconnected {r.get('reconnected')}, connect shown {r.get('connectAfterReload')}")
    expect(problems, r.get("syncKept") == "B0 10", f"Sync after the reload shows {r.get('syncKept')!r}")
    expect(problems, r.get("playsAfterReload") is True, "note 144/11 did not start deck A after the reload")
    expect(problems, r.get("syncActsAfterReload") is True, "the learned Sync did not act after the reload")
    expect(problems, r.get("syncCleared") == "—" and r.get("syncStoredCleared") == {"s": -1, "n": -1},
          f"× left Sync at {r.get('syncCleared')!r}, stored {r.get('syncStoredCleared')}")
    routes = r.get("faRoutes") or []
    expect(problems, routes and all(x["outcome"] == "ok" for x in routes)
          and all(isinstance(v, int) and -1 <= v <= 255 for x in routes for v in x["bytes"]),
          f"from a bad stored mapping the desk was sent {routes}")
    expect(problems, r.get("faPlays") is True, "note 144/11 did not start deck A from the bad stored mapping")
    expect(problems, r.get("faTitle") == "کنترلر" and r.get("faImports") == ["این فایل نقشه نیست.", "نقشه وارد شد."],
          f"in Persian: section {r.get('faTitle')!r}, imports answered {r.get('faImports')}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("controller console e2e passed; port found after", r.get("foundMs"), "ms, back after the reload in",
          r.get("reconnected"), "ms; deck A ran at", r.get("engineRate"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
