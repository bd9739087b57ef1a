#!/usr/bin/env python3
"""End to end: the DJ console's deck panels, mixer, sampler and timeline in
the real application, signed in at the service stand-in, on a PulseAudio
null sink.

Run 1 (English): an empty deck keeps its transport disabled and a song that
cannot load says so; two songs on the decks; Play is pressed on deck A's panel;
the timeline's pixels change while it plays and rest when paused, and the
picture slid while playing is the one drawn anew; the
tempo fader's +8 % shows in the reported speed; a click at half of the
overview seeks to half the song; sample pad 1 (Kick) with "Loop" on is
heard from its first press and a second press stops it; in "Manual" a press
records a hit that repeats and undoing it ends the pattern; the channel fader
at 0 silences its deck; a timeline drag scratches with vinyl on and nudges
with it off; with "→ B" a sample follows deck B's fader. Run 2 (Persian):
an uploaded WAV is kept over a reload, a text file and 9 MiB are refused; the
console with both songs loaded, the effect and loop tabs open, and the
sampler tab with a recorded pattern. Screenshots of both go to SCREENSHOT_DIR.

  dj_panels_e2e.py APP STANDIN SCREENSHOT_DIR"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dj_console_e2e as base  # noqa: E402

LOAD_BOTH = r"""
const seedOf = (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A",
  artists: [{ name: "Sine" }], audioFeatures: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } });
async function both(engine, ids) {
  const [A, B] = engine.decks;
  await E2E.until("deck A ready", () => A.state.status === "ready");
  await B.load({ id: ids["Click 120"], link: "local-track:" + ids["Click 120"], name: "Click 120", artist: "Clicks",
    features: { bpm: 120, keyPitchClass: 4, keyMode: "minor" } });
  await E2E.until("deck B ready", () => B.state.status === "ready");
  for (const d of [A, B]) { d.hotCue(0); d.seek(8); await E2E.sleep(100); d.hotCue(1); }
}
const button = (deck, name) => [...document.querySelectorAll('.dj-panel[data-deck="' + deck + '"] button')]
  .find((b) => b.textContent.trim() === name || b.getAttribute("aria-label") === name);
const pixels = () => document.querySelector('[data-testid="timeline"]').toDataURL();
"""

RUN1 = LOAD_BOTH + r"""
E2E.onConsole(seedOf, async (r, engine, ids) => {
  const [A, B] = engine.decks;
  await E2E.until("deck A ready", () => A.state.status === "ready");
  r.emptyDisabled = ["Play", "Cue", "Tap", "Sync"].map((n) => button("b", n).disabled);
  await B.load({ id: "none", link: "local-track:local:none", name: "Gone", artist: "" });
  await E2E.until("deck B failed", () => B.state.status === "error");
  await E2E.sleep(100);
  r.failText = E2E.text('.dj-panel[data-deck="b"] .dj-deck__artist');
  await both(engine, ids);
  A.seek(4);
  button("a", "Play").click();
  await E2E.until("deck A playing", () => A.state.playing);
  await E2E.sleep(500);
  const p1 = pixels();
  await E2E.sleep(300);
  r.timelineMoves = pixels() !== p1;
  await E2E.shot("panels-en.png");
  button("a", "Pause").click();
  // the vinyl stop slows the deck down over the settings' stop time first
  await E2E.sleep(2500);
  const q1 = pixels();
  const at1 = [A.position(), B.position()];
  await E2E.sleep(300);
  r.timelineRests = pixels() === q1;
  // the picture slid while playing is the one drawn anew: the grid off and on again draws it whole
  const showGrid = (on) => engine.applySettings({ ...engine.state.settings, showGrid: on });
  showGrid(false);
  await E2E.sleep(300);
  showGrid(true);
  await E2E.sleep(300);
  r.timelineSlidAsDrawn = pixels() === q1;
  r.pausedPositions = [at1, [A.position(), B.position()]];

  const fader = document.querySelector('.dj-panel[data-deck="a"] input[aria-label="Tempo"]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  set.call(fader, "8");
  fader.dispatchEvent(new Event("input", { bubbles: true }));
  await E2E.sleep(200);
  r.rate = A.rate();
  r.tempoText = E2E.text('[data-testid="tempo-A"]');

  const overview = document.querySelector('[data-testid="overview-0"]');
  const box = overview.getBoundingClientRect();
  const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, pointerId: 1, bubbles: true };
  overview.dispatchEvent(new PointerEvent("pointerdown", at));
  overview.dispatchEvent(new PointerEvent("pointerup", at));
  await E2E.sleep(400);
  const st = await E2E.ipc().invoke("audio_status", {});
  r.seekHalf = A.position() / A.state.duration;
  r.status = st;

  // Sampler: Loop on, pad 1 from its first press, on the master.
  engine.setCrossfader(0);
  button("a", "Sample").click();
  await E2E.sleep(200);
  [...document.querySelectorAll('.dj-panel[data-deck="a"] .dj-sampler button')].find((b) => b.textContent === "Loop").click();
  await E2E.sleep(100);
  document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="1"]').click();
  await E2E.sleep(150);
  await E2E.record("kick", "e2e_a");
  r.kickLit = document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="1"]').getAttribute("aria-pressed");
  document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="1"]').click();
  await E2E.sleep(300);
  await E2E.record("after", "e2e_a");
  await E2E.shot("sampler-en.png");

  // "Manual" on the paused deck: with Beat off and a one-beat pattern, a press of pad 1 loops
  // on the page clock from where it was played; undoing the hit ends the pattern.
  const inA = (name) => [...document.querySelectorAll('.dj-panel[data-deck="a"] .dj-sampler button')]
    .find((b) => b.textContent === name || b.getAttribute("aria-label") === name);
  inA("Beat").click();
  A.setLoopSize(1);
  await E2E.sleep(100);
  inA("Manual").click();
  await E2E.sleep(100);
  r.manualLoop = A.state.sampleLoop;
  document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="1"]').click();
  await E2E.sleep(200);
  r.manualHits = A.state.sampleHits;
  r.manualDot = document.querySelector('.dj-panel[data-deck="a"] button.dj-dot').style.background;
  await E2E.record("manual", "e2e_a");
  inA("Undo last hit").click();
  await E2E.sleep(300);
  r.manualAfterUndo = A.state.sampleHits;
  await E2E.record("manualUndone", "e2e_a");
  inA("Manual").click();
  inA("Beat").click();
  A.setLoopSize(4);

  // A drag on the timeline: a scratch with vinyl on, a nudge with it off.
  const canvas = document.querySelector('[data-testid="timeline"]');
  const cb = canvas.getBoundingClientRect();
  const drag = async () => {
    const y = cb.top + cb.height / 4;
    const ev = (type, x) => canvas.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, pointerId: 1, bubbles: true }));
    ev("pointerdown", cb.left + 400);
    for (let i = 1; i <= 7; i++) { ev("pointermove", cb.left + 400 - i * 10); await E2E.sleep(30); }
    ev("pointerup", cb.left + 330);
  };
  const calls = [];
  for (const name of ["scrubStart", "scrubMove", "scrubEnd", "bend"]) {
    const own = A[name].bind(A);
    A[name] = (...a) => { calls.push(name); return own(...a); };
  }
  A.setVinyl(true);
  A.play();
  await E2E.sleep(300);
  await drag();
  r.vinylDrag = [...new Set(calls)];
  calls.length = 0;
  A.setVinyl(false);
  await drag();
  r.nudgeDrag = [...new Set(calls)];
  A.pause();
  await E2E.sleep(2500);

  // The channel fader at 0 silences its deck.
  const volume = document.querySelector('.dj-channel[data-channel="a"] input[aria-label="Volume A"]');
  A.play();
  await E2E.sleep(600);
  await E2E.record("tone", "e2e_a");
  set.call(volume, "0");
  volume.dispatchEvent(new Event("input", { bubbles: true }));
  await E2E.sleep(300);
  await E2E.record("faded", "e2e_a");
  A.pause();

  // "→ B": a looping kick on deck B's channel follows deck B's fader.
  B.setPadMode("sample");
  await E2E.sleep(200);
  const inB = (sel) => document.querySelector('.dj-panel[data-deck="b"] ' + sel);
  [...document.querySelectorAll('.dj-panel[data-deck="b"] .dj-sampler button')].find((b) => b.textContent === "→ Master").click();
  if (!B.state.sampleLoop) [...document.querySelectorAll('.dj-panel[data-deck="b"] .dj-sampler button')].find((b) => b.textContent === "Loop").click();
  await E2E.sleep(100);
  r.route = inB(".dj-sampler .dj-chip[aria-pressed]")?.textContent;
  inB('.dj-pad[data-slot="1"]').click();
  await E2E.sleep(150);
  await E2E.record("routed", "e2e_a");
  const volumeB = document.querySelector('.dj-channel[data-channel="b"] input[aria-label="Volume B"]');
  set.call(volumeB, "0");
  volumeB.dispatchEvent(new Event("input", { bubbles: true }));
  await E2E.sleep(300);
  await E2E.record("routedFaded", "e2e_a");
  inB('.dj-pad[data-slot="1"]').click();
});
"""

RUN2 = LOAD_BOTH + r"""
E2E.onConsole(seedOf, async (r, engine, ids) => {
  const bank = engine.samples;
  if (!sessionStorage.getItem("e2e:uploads")) {
    // Uploads into user slot 1: a WAV, then a text file and 9 MiB, both refused; then a reload.
    const wav = await (await fetch("/audio/samples/snare.wav")).arrayBuffer();
    const uploads = [
      await bank.upload(4, new File([wav], "My snare.wav", { type: "audio/wav" })),
      await bank.upload(5, new File(["not a sound"], "notes.txt", { type: "text/plain" })),
      await bank.upload(6, new File([new Uint8Array(9 * 1024 * 1024)], "big.wav", { type: "audio/wav" })),
    ];
    sessionStorage.setItem("e2e:uploads", JSON.stringify(uploads));
    location.reload();
    await new Promise(() => {});
  }
  r.uploads = JSON.parse(sessionStorage.getItem("e2e:uploads"));
  r.kept = await E2E.until("the stored sample", () => bank.slots[4].name, 5000).catch(() => null);
  r.keptSeconds = bank.duration(4);
  // the seed went with the first load of the page
  await engine.decks[0].load({ id: ids["Tone A"], link: "local-track:" + ids["Tone A"], name: "Tone A", artist: "Sine",
    features: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } });
  await both(engine, ids);
  engine.decks[0].setPadMode("fx");
  engine.decks[1].setPadMode("loop");
  engine.decks[1].play();
  await E2E.sleep(1500);
  await E2E.shot("panels-fa.png");
  engine.decks[1].pause();
  // the sampler tab in Persian with a recorded pattern on its dots
  const A = engine.decks[0];
  A.setPadMode("sample");
  A.patch({ sampleManual: true, sampleLoop: false, loopSize: 16, sampleHits: [{ slot: 0, beat: 0 }, { slot: 1, beat: 4 }, { slot: 0, beat: 8 }, { slot: 2, beat: 8 }] });
  await E2E.sleep(300);
  await E2E.shot("sampler-fa.png");
  r.done = true;
});
"""


def locale(code):
    return 'localStorage.setItem("cookie:morvink-locale", "' + code + '");\n'


def main():
    problems = []
    results = base.run_console(["e2e_a"], [("panels-en", locale("en") + RUN1), ("panels-fa", locale("fa") + RUN2)], problems)
    if results is None:
        return 1
    (r1, heard1, _), (r2, _, _) = results
    print("run 1:", r1, heard1)
    print("run 2:", r2)
    expect = base.expect
    expect(problems, r1.get("timelineMoves") is True, "the timeline did not move while deck A played")
    expect(problems, r1.get("timelineRests") is True, "the timeline moved while paused")
    expect(problems, r1.get("timelineSlidAsDrawn") is True, "the timeline's slid picture differs from the one drawn anew")
    expect(problems, abs((r1.get("rate") or 0) - 1.08) < 1e-6 and r1.get("tempoText") == "+8.0%",
          f"tempo fader: rate {r1.get('rate')}, text {r1.get('tempoText')}")
    expect(problems, abs((r1.get("seekHalf") or 0) - 0.5) < 0.03, f"overview click seeked to {r1.get('seekHalf')}")
    expect(problems, heard1.get("kick", (0, 0))[1] > 0.02, f"pad 1 not heard from its first press: {heard1.get('kick')}")
    expect(problems, heard1.get("after", (0, 1))[1] < 0.005, f"pad 1 still heard after the second press: {heard1.get('after')}")
    expect(problems, r1.get("manualLoop") is False and [h.get("slot") for h in r1.get("manualHits") or []] == [0],
          f"Manual: Loop {r1.get('manualLoop')}, hits {r1.get('manualHits')}")
    expect(problems, "rgb(255, 166, 174)" in (r1.get("manualDot") or ""), f"the recorded dot shows {r1.get('manualDot')}")
    expect(problems, heard1.get("manual", (0, 0))[1] > 0.02, f"a recorded hit does not repeat: {heard1.get('manual')}")
    expect(problems, r1.get("manualAfterUndo") == [] and heard1.get("manualUndone", (0, 1))[1] < 0.005,
          f"after undo: hits {r1.get('manualAfterUndo')}, heard {heard1.get('manualUndone')}")
    expect(problems, r1.get("emptyDisabled") == [True, True, True, True], f"controls on an empty deck: {r1.get('emptyDisabled')}")
    expect(problems, r1.get("failText") == "This track could not be loaded", f"failed load shows {r1.get('failText')}")
    expect(problems, heard1.get("tone", (0, 0))[1] > 0.02, f"deck A not heard before the fader: {heard1.get('tone')}")
    expect(problems, heard1.get("faded", (0, 1))[1] < 0.001, f"deck A heard with its fader at 0: {heard1.get('faded')}")
    expect(problems, r1.get("vinylDrag") == ["scrubStart", "scrubMove", "scrubEnd"], f"vinyl drag: {r1.get('vinylDrag')}")
    expect(problems, r1.get("nudgeDrag") == ["bend"], f"drag with vinyl off: {r1.get('nudgeDrag')}")
    expect(problems, r1.get("route") == "→ B", f"route chip shows {r1.get('route')}")
    expect(problems, heard1.get("routed", (0, 0))[1] > 0.02, f"a sample on deck B not heard: {heard1.get('routed')}")
    expect(problems, heard1.get("routedFaded", (0, 1))[1] < 0.001, f"a sample on deck B heard with B's fader at 0: {heard1.get('routedFaded')}")
    expect(problems, r2.get("uploads") == [True, False, False], f"uploads answered {r2.get('uploads')}")
    expect(problems, r2.get("kept") == "My snare" and abs((r2.get("keptSeconds") or 0) - 0.45) < 0.01,
          f"after a reload slot 5 holds {r2.get('kept')} ({r2.get('keptSeconds')} s)")
    expect(problems, r2.get("done") is True, "the Persian run did not finish")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj panels e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
