#!/usr/bin/env python3
"""End to end: the DJ browser's search, load buttons, play queue and local
playlists in the real "/dj" console, signed in at the service stand-in
(which serves one 880 Hz song), heard at the null sink "e2e_a".

Run 1: "music" in the search field shows the "On this Mac" and "Morvink"
groups; the A button of a local song and the B button of the service song
load them, and each is heard. The queue takes a song by "+", another by
"+", a third by Shift-"+" (to the front); a real pointer drag moves the
first row of the queue onto the third. A local playlist is made and filled
from the track menu; a song added to it through the bridge alone moves its
count (the "playlists" event). After a reload of "/dj" the queue is as it
was; AutoMix, started from a 120 BPM song on deck A, loads the queue's first
song on deck B and mixes to it, and that song is heard; the queue's next
song then waits on deck A.
Run 2, after a restart of the application: the playlist and its count are
still there. Screenshots in English.

  dj_queue_e2e.py APP STANDIN SCREENSHOT_DIR"""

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
from page_run import console_session, drive_page, sink_recorder, window_origin  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None

# Local songs whose titles the search finds, and their pitches.
SONGS = {"Music Low": 440, "Music Mid": 550, "Music High": 660}
SERVICE_HZ = 880

HELPERS = r"""
const rows = () => [...document.querySelectorAll(".dj-browser__row")];
const names = () => rows().map((tr) => tr.querySelector(".dj-browser__name").textContent);
const row = (name) => rows().find((tr) => tr.querySelector(".dj-browser__name").textContent === name);
const source = (n) => [...document.querySelectorAll(".dj-browser__source")].find((b) => b.firstChild?.textContent === n);
const count = (n) => source(n)?.querySelector(".dj-browser__count")?.textContent ?? null;
const stored = () => JSON.parse(localStorage.getItem("morvink:dj-queue") || "[]").map((t) => t.name);
const center = (el) => { const b = el.getBoundingClientRect();
  return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) }; };
const pick = (what, fn) => E2E.until(what, fn, 20000);
"""

RUN1 = HELPERS + r"""
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }] }),
  async (r, engine, ids) => {
   const [A, B] = engine.decks;
   try {
    if (sessionStorage.getItem("e2e:phase") === "reloaded") {
      // After the reload: the queue as it was, then AutoMix takes its first song.
      Object.assign(r, JSON.parse(sessionStorage.getItem("e2e:before") || "{}"));
      await pick("the browser", () => source("Queue"));
      source("Queue").click();
      await pick("the queue's rows", () => rows().length === 3);
      r.queueAfterReload = names();
      r.storedAfterReload = stored();
      await A.load({ id: ids["Click 120"], link: "local-track:" + ids["Click 120"], name: "Click 120", artist: "",
        features: { bpm: 120, keyPitchClass: 0, keyMode: "major" } });
      await pick("deck A ready", () => A.state.status === "ready");
      engine.setCrossfader(-1);
      engine.setAutoMix(true);
      await pick("the queued song on deck B", () => B.state.track && B.state.status === "ready");
      r.autoNext = B.state.track.name;
      r.queueAfterNext = stored();
      const plan = await pick("a plan", () => engine.state.auto.plan);
      A.seek(plan.outStartMs / 1000 - 2);
      await pick("the mix", () => engine.state.auto.mixing);
      await E2E.until("the mix's end", () => !engine.state.auto.mixing, 60000);
      r.afterMix = { aPlaying: A.state.playing, bPlaying: B.state.playing, fader: engine.state.crossfader };
      // The mix's end loads the queue's next song on deck A; deck B is heard once that load is over.
      await E2E.until("the next queued song on deck A", () => A.state.track?.name === "Music High" && A.state.status === "ready", 30000)
        .catch(() => null);
      r.nextOnA = A.state.track?.name ?? null;
      const at = B.position();
      await E2E.until("deck B moving", () => B.position() > at + 0.5, 10000).catch(() => null);
      await E2E.record("automix", "e2e_a");
      engine.setAutoMix(false);
      B.pause();
      return;
    }

    // The search: both groups, then the A and B buttons, each heard.
    await pick("the browser", () => document.querySelector(".dj-browser__search"));
    const field = document.querySelector(".dj-browser__search");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "music");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await pick("the search's rows", () => row("Music Low") && row("Music Service"));
    r.groups = [...document.querySelectorAll(".dj-browser__grouprow")].map((g) => g.textContent);
    r.searchRows = names();
    await E2E.shot("dj-queue-search-en.png");
    const load = (name, deck) => row(name).querySelector('.dj-browser__load button[aria-label$="deck ' + deck + '"]').click();
    load("Music Low", "A");
    await pick("Music Low on deck A", () => A.state.track?.name === "Music Low" && A.state.status === "ready");
    load("Music Service", "B");
    await E2E.until("Music Service on deck B", () => B.state.track?.name === "Music Service" && B.state.status === "ready", 60000);
    r.loaded = [A.state.track.name, B.state.track.name];
    engine.setCrossfader(-1);
    A.play();
    await E2E.sleep(800);
    await E2E.record("a", "e2e_a");
    A.pause();
    engine.setCrossfader(1);
    B.play();
    await E2E.sleep(800);
    await E2E.record("b", "e2e_a");
    B.pause();

    // The queue: "+", "+", then Shift-"+" puts a song first.
    const plus = (name, shiftKey) => {
      const b = [...row(name).querySelectorAll(".dj-browser__actions button")].at(-1);
      b.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey }));
    };
    plus("Music Low", false);
    plus("Music High", false);
    plus("Music Mid", true);
    await pick("three queued", () => stored().length === 3);
    r.queued = stored();
    r.queueCount = count("Queue");
    source("Queue").click();
    await pick("the queue's rows", () => rows().length === 3);
    r.queueRows = names();
    // A real pointer drag: the first row onto the third.
    const from = center(row(r.queueRows[0]).querySelector(".dj-browser__name"));
    const to = center(row(r.queueRows[2]).querySelector(".dj-browser__name"));
    await E2E.log("PDRAG " + JSON.stringify({ from, to }));
    await E2E.until("the reorder", () => stored()[2] === r.queueRows[0] && names()[2] === r.queueRows[0], 15000).catch(() => null);
    r.reordered = stored();
    r.reorderedRows = names();
    await E2E.shot("dj-queue-en.png");

    // A local playlist made from the tree and filled from the track menu.
    [...document.querySelectorAll(".dj-browser__add")].at(-1).click();
    const input = await pick("the name field", () => document.querySelector(".dj-browser__sources input"));
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "Keepers");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    // A new playlist opens once it is made (the tree may list it a moment
    // before); the queue is opened again for its rows after that.
    await pick("the new playlist open", () => count("Keepers") === "0" && source("Keepers").getAttribute("aria-current") === "true");
    source("Queue").click();
    await pick("the queue's rows", () => names().join() === r.reordered.join());
    const menu = (label) => [...document.querySelectorAll(".dj-menu [role=menuitem]")].find((b) => b.textContent.startsWith(label));
    let added = false;
    for (let i = 0; i < 5 && !added; i++) {
      const target = row(r.reordered[0]);
      if (!target) {
        const open = document.querySelector(".dj-browser__source[aria-current]")?.firstChild?.textContent;
        await E2E.log("NOROW " + JSON.stringify({ i, open, names: names() }));
        source("Queue").click();
        await E2E.sleep(300);
        continue;
      }
      const b = target.getBoundingClientRect();
      target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: b.left + 10, clientY: b.top + 5 }));
      const sub = await E2E.until("the playlist menu", () => menu("Add to playlist"), 1500).catch(() => null);
      sub?.click();
      const item = sub && (await E2E.until("the playlist item", () => menu("Keepers"), 1500).catch(() => null));
      if (item) { item.click(); added = true; }
      else { window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })); await E2E.sleep(300); }
    }
    await pick("the playlist's count 1", () => count("Keepers") === "1");
    // A song added by another part of the app: the tree hears of it only through the "playlists" event.
    const id = (await E2E.ipc().invoke("playlists_list", {})).find((p) => p.name === "Keepers").id;
    await E2E.ipc().invoke("playlist_add", { id, tracks: [{ id: ids["Tone B"], link: "local-track:" + ids["Tone B"],
      name: "Tone B", artist: "Sine" }] });
    await E2E.until("the playlist's count 2", () => count("Keepers") === "2", 10000).catch(() => null);
    r.countAfterEvent = count("Keepers");

    sessionStorage.setItem("e2e:before", JSON.stringify(r));
    sessionStorage.setItem("e2e:phase", "reloaded");
    location.reload();
    await new Promise(() => {});  // the reloaded page reports
   } catch (e) {
    r.failure = String(e);
    await E2E.shot("dj-queue-failed.png");
    throw e;
   }
  },
);
"""

RUN2 = HELPERS + r"""
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }] }),
  async (r) => {
    await pick("the browser", () => source("Queue"));
    await E2E.until("the playlist", () => count("Keepers"), 10000).catch(() => null);
    r.countAfterRestart = count("Keepers");
    if (source("Keepers")) {
      source("Keepers").click();
      await E2E.until("the playlist's rows", () => rows().length === 2, 10000).catch(() => null);
      r.playlistRows = names();
    }
    r.queueAfterRestart = stored();
  },
);
"""


def make_music(folder):
    """The songs the search finds, tagged "Music …", beside make_songs' own."""
    for title, hz in SONGS.items():
        path = os.path.join(folder, title.replace(" ", "-").lower() + ".flac")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"sine=frequency={hz}:duration=60",
                        "-ac", "2", "-ar", "44100", "-metadata", "title=" + title,
                        "-metadata", "artist=Sine", path], check=True, timeout=60)


def pointer_drag(s, run, ask):
    """Presses on the page's point `from`, moves in steps to `to` and lets go, with the real pointer."""
    ox, oy = window_origin(s, run)
    (x0, y0), (x1, y1) = (ask["from"]["x"] + ox, ask["from"]["y"] + oy), (ask["to"]["x"] + ox, ask["to"]["y"] + oy)
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=s.env(), check=True, timeout=30)  # noqa: E731
    xdo("mousemove", str(x0), str(y0))
    time.sleep(0.3)
    xdo("mousedown", "1")
    time.sleep(0.2)
    for i in range(1, 16):
        xdo("mousemove", str(x0 + (x1 - x0) * i // 15), str(y0 + (y1 - y0) * i // 15))
        time.sleep(0.04)
    time.sleep(0.3)
    xdo("mouseup", "1")


def main():
    problems = []
    heard = {}

    args = ("--song", f"s1:60:{SERVICE_HZ}", "--track", "s1:Music Service:Stand In")
    with console_session(STANDIN_EXE, standin_args=args) as (s, standin):
        folder = os.path.join(s.root, "music")
        make_songs(folder)
        make_music(folder)
        prelude = (f"window.__E2E_FOLDER__ = {json.dumps(folder)};\n"
                   'localStorage.setItem("cookie:morvink-locale", "en");\n' + COMMON)
        handlers = {"REC": sink_recorder(s, heard), "PDRAG": lambda run, rest: pointer_drag(s, run, json.loads(rest)),
                    "NOROW": lambda run, rest: print("NOROW", rest, flush=True)}
        r1, lines1, err1 = drive_page(s, APP, standin.url(), prelude + RUN1, "dj-queue", SHOTS, handlers, timeout=240)
        # The restart's first load adds a folder of its own.
        again = os.path.join(s.root, "music-again")
        make_songs(again)
        prelude = prelude.replace(json.dumps(folder), json.dumps(again), 1)
        r2, lines2, err2 = drive_page(s, APP, standin.url(), prelude + RUN2, "dj-queue-restart", SHOTS, timeout=120)

    print("run 1:", json.dumps(r1), json.dumps(heard))
    print("run 2:", json.dumps(r2))
    for name, r, lines, err in (("run 1", r1, lines1, err1), ("run 2", r2, lines2, err2)):
        if r is None:
            problems.append(f"{name}: no report\n" + "\n".join(lines[-40:]) + "\n" + "".join(err[-20:]))
        elif r.get("error"):
            problems.append(f"{name}: page error {r.get('failure')} {r.get('error')}")
    r1, r2 = r1 or {}, r2 or {}
    expect(problems, r1.get("groups") == ["On this Mac", "Morvink"], f"search groups {r1.get('groups')}")
    expect(problems, r1.get("searchRows") == ["Music High", "Music Low", "Music Mid", "Music Service"] or
          sorted(r1.get("searchRows") or [])[:3] == ["Music High", "Music Low", "Music Mid"],
          f"search rows {r1.get('searchRows')}")
    expect(problems, r1.get("loaded") == ["Music Low", "Music Service"], f"decks loaded {r1.get('loaded')}")

    def near(tag, hz):
        got = heard.get(tag, (0, 0))
        return abs(got[0] - hz) <= 10 and got[1] > 0.02

    expect(problems, near("a", SONGS["Music Low"]), f"deck A heard {heard.get('a')}")
    expect(problems, near("b", SERVICE_HZ), f"deck B heard {heard.get('b')}")
    expect(problems, r1.get("queued") == ["Music Mid", "Music Low", "Music High"], f"queued {r1.get('queued')}")
    expect(problems, r1.get("queueCount") == "3", f"the queue's count {r1.get('queueCount')!r}")
    expect(problems, r1.get("queueRows") == r1.get("queued"), f"the queue view {r1.get('queueRows')}")
    want = ["Music Low", "Music High", "Music Mid"]
    expect(problems, r1.get("reordered") == want and r1.get("reorderedRows") == want,
          f"after the drag: stored {r1.get('reordered')}, shown {r1.get('reorderedRows')}")
    expect(problems, r1.get("countAfterEvent") == "2", f"the playlist's count after the event {r1.get('countAfterEvent')!r}")
    expect(problems, r1.get("queueAfterReload") == want and r1.get("storedAfterReload") == want,
          f"after the reload: {r1.get('queueAfterReload')} / {r1.get('storedAfterReload')}")
    expect(problems, r1.get("autoNext") == want[0], f"AutoMix loaded {r1.get('autoNext')!r}")
    expect(problems, r1.get("queueAfterNext") == want[1:], f"the queue after AutoMix took a song {r1.get('queueAfterNext')}")
    after = r1.get("afterMix") or {}
    expect(problems, after.get("bPlaying") is True and after.get("aPlaying") is False and after.get("fader") == 1,
          f"after the mix {after}")
    expect(problems, near("automix", SONGS[want[0]]), f"after the mix heard {heard.get('automix')}")
    expect(problems, r1.get("nextOnA") == want[1], f"after the mix deck A took {r1.get('nextOnA')!r}")
    expect(problems, r2.get("countAfterRestart") == "2", f"the playlist's count after a restart {r2.get('countAfterRestart')!r}")
    expect(problems, sorted(r2.get("playlistRows") or []) == ["Music Low", "Tone B"],
          f"the playlist after a restart {r2.get('playlistRows')}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj queue e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
