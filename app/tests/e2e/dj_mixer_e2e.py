#!/usr/bin/env python3
"""End to end: the DJ console's transport buttons, mixer, sampler timing and
deck effects in the real application, signed in at the service stand-in, on
a PulseAudio null sink.

Run 1 (English): two songs dropped on the deck panels with the console's drag
data; the Cue button sets the cue and a second press while playing returns
there; hot cue 1 is set and its pad jumps back to it; the pre-fader meters
fill; a pointer drag on the crossfader moves the balance from both songs to
deck A alone and then to deck B alone; a drag of "Bass" to -1 cuts a 50 Hz
tone and a drag of "Filter" to +1 cuts a 440 Hz one, each by 30 dB or more.
Run 2 (English): with a 120 BPM tick track playing and "Beat" and "Loop" on,
pad 1 (Kick)'s hits fall on the track's ticks; "Echo" and "Reverb" ring on
after the deck pauses while a plain pause is silent; "Roll" comes back where
the song would be.

  dj_mixer_e2e.py APP STANDIN SCREENSHOT_DIR"""

import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dj_console_e2e as base  # noqa: E402
from e2e_common import level_at, record_sink  # noqa: E402

RATE = 48000
BEAT = 0.5  # the tick track's beat, seconds

HELPERS = r"""
localStorage.setItem("cookie:morvink-locale", "en");
const track = (ids, title, bpm) => ({ id: ids[title], link: "local-track:" + ids[title], name: title, artist: "Test",
  features: { bpm, keyPitchClass: 9, keyMode: "minor" } });
const panel = (deck) => document.querySelector('.dj-panel[data-deck="' + deck + '"]');
const button = (deck, name) => [...panel(deck).querySelectorAll("button")]
  .find((b) => b.textContent.trim() === name || b.getAttribute("aria-label") === name);
const center = (el) => { const b = el.getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; };
/** Asks the driver for a pointer drag with the first mouse button, in window pixels. */
const drag = (from, to) => E2E.log("DRAG " + [...from, ...to].join(" "));
/** Asks the driver to keep `seconds` of the sink's sound under `name`, and holds still meanwhile. */
async function grab(name, seconds, sink = "e2e_a") {
  await E2E.log("GRAB " + name + " " + sink + " " + seconds);
  await E2E.sleep(seconds * 1000 + 1000);
}
const knob = (channel, label) => document.querySelector('.dj-channel[data-channel="' + channel + '"] button[role="slider"][aria-label="' + label + '"]');
const meterLevel = (channel) => {
  const fill = document.querySelector('.dj-channel[data-channel="' + channel + '"] .dj-meter__fill');
  const m = /inset\(([\d.]+)%/.exec(fill.style.clipPath);
  return m ? Math.round(100 - Number(m[1])) / 100 : null;
};
"""

RUN1 = HELPERS + r"""
E2E.onConsole((ids) => ({ id: ids["Tone 50"], playUrl: "local-track:" + ids["Tone 50"], name: "Tone 50", artists: [] }),
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await E2E.until("the seed on deck A", () => A.state.status === "ready");
    engine.applySettings({ ...engine.state.settings, stopSeconds: 0 });

    // Drops carrying the console's drag data, as a row dragged from the browser brings them.
    const drop = async (deck, t) => {
      const data = new DataTransfer();
      data.setData("application/x-morvink-dj-track", JSON.stringify(t));
      const at = await E2E.until("the deck's title", () => panel(deck)?.querySelector(".dj-deck__title"));
      const [x, y] = center(at);
      for (const type of ["dragenter", "dragover"])
        at.dispatchEvent(new DragEvent(type, { dataTransfer: data, clientX: x, clientY: y, bubbles: true, cancelable: true }));
      const over = await E2E.until("the drop highlight", () => panel(deck)?.hasAttribute("data-over"), 2000).catch(() => false);
      at.dispatchEvent(new DragEvent("drop", { dataTransfer: data, clientX: x, clientY: y, bubbles: true, cancelable: true }));
      return over;
    };
    r.dropOver = [await drop("a", track(ids, "Tone A", 120)), await drop("b", track(ids, "Tone B", 120))];
    await E2E.until("both dropped songs", () => A.state.track?.name === "Tone A" && B.state.track?.name === "Tone B"
      && A.state.status === "ready" && B.state.status === "ready");
    await E2E.sleep(300);
    r.dropped = [E2E.text('.dj-panel[data-deck="a"] .dj-deck__title'), E2E.text('.dj-panel[data-deck="b"] .dj-deck__title'),
      panel("a").hasAttribute("data-over") || panel("b").hasAttribute("data-over")];
    await E2E.shot("mixer-dropped-en.png");

    // Cue: a press on the paused deck away from the cue sets it there; a press while playing goes back.
    A.seek(5.3);
    await E2E.sleep(200);
    button("a", "Cue").click();
    await E2E.sleep(200);
    r.cueSet = A.state.cue;
    button("a", "Play").click();
    await E2E.until("deck A playing", () => A.state.playing);
    await E2E.sleep(1500);
    r.cuePlayedTo = A.position();
    button("a", "Cue").click();
    await E2E.until("deck A paused by Cue", () => !A.state.playing);
    await E2E.sleep(400);
    r.cueBack = A.position();

    // Hot cue 1: set at 12 s on the paused deck, then its pad jumps back there from 20 s and plays.
    if (A.state.padMode !== "cues") button("a", "Hot cue").click();
    await E2E.sleep(100);
    const pad = () => panel("a").querySelector(".dj-pads .dj-pad");
    A.seek(12);
    await E2E.sleep(300);
    pad().click();
    await E2E.sleep(200);
    r.hotCueSet = A.state.hotCues[0];
    r.hotCueShown = pad().textContent.trim();
    A.seek(20);
    A.play();
    await E2E.sleep(1000);
    pad().click();
    await E2E.sleep(400);
    r.hotCueJump = [A.state.playing, A.position()];
    A.pause();

    // Both decks playing: the pre-fader meters fill; a drag on the crossfader moves the balance.
    engine.setCrossfader(0);
    A.play();
    B.play();
    // The meters show what is heard: they fill once the start has come through the output latency,
    // which a stalled machine raises.
    const both = () => [meterLevel("a"), meterLevel("b")];
    r.meters = await E2E.until("both pre-fader meters filled", () => both().every((m) => m >= 0.6) && both(), 10000)
      .catch(() => both());
    await grab("both", 1.2);
    const fader = document.querySelector(".dj-crossfader");
    const fb = fader.getBoundingClientRect();
    const y = Math.round(fb.top + fb.height / 2);
    await drag(center(fader), [Math.round(fb.left) - 30, y]);
    r.faderLeft = await E2E.until("the crossfader at A", () => engine.state.crossfader <= -0.99 && engine.state.crossfader, 15000)
      .catch(() => engine.state.crossfader);
    await E2E.sleep(300);
    await grab("left", 1.2);
    await drag([Math.round(fb.left + 2), y], [Math.round(fb.right) + 30, y]);
    r.faderRight = await E2E.until("the crossfader at B", () => engine.state.crossfader >= 0.99 && engine.state.crossfader, 15000)
      .catch(() => engine.state.crossfader);
    await E2E.sleep(300);
    await grab("right", 1.2);
    A.pause();

    // "Bass" dragged to -1 on deck B playing a 50 Hz tone.
    await B.load(track(ids, "Tone 50", 120));
    await E2E.until("Tone 50 on deck B", () => B.state.status === "ready");
    B.play();
    await E2E.sleep(800);
    await grab("bass", 1.2);
    const bass = center(knob("b", "Bass"));
    await drag(bass, [bass[0], bass[1] + 160]);
    r.bass = await E2E.until("Bass at -1", () => B.state.eq.low === -1 && -1, 15000).catch(() => B.state.eq.low);
    await E2E.sleep(400);
    await grab("bassCut", 1.2);
    B.pause();

    // "Filter" dragged to +1 on deck A playing a 440 Hz tone.
    engine.setCrossfader(0);
    A.play();
    await E2E.sleep(800);
    await grab("filter", 1.2);
    const filter = center(knob("a", "Filter"));
    await drag(filter, [filter[0], filter[1] - 160]);
    r.filter = await E2E.until("Filter at +1", () => A.state.filter === 1 && 1, 15000).catch(() => A.state.filter);
    await E2E.sleep(400);
    await grab("filterCut", 1.2);
    A.pause();
  });
"""

RUN2 = HELPERS + r"""
E2E.onConsole((ids) => ({ id: ids["Tick 120"], playUrl: "local-track:" + ids["Tick 120"], name: "Tick 120", artists: [],
    audioFeatures: { bpm: 120, keyPitchClass: 0, keyMode: "major" } }),
  async (r, engine, ids) => {
    const [A] = engine.decks;
    await E2E.until("the tick track on deck A", () => A.state.status === "ready");
    engine.applySettings({ ...engine.state.settings, stopSeconds: 0 });
    // The tick track's own beats, as the analysis finds them: one every 500 ms from the start.
    const beatsMs = Array.from({ length: Math.floor(A.state.duration * 2) }, (_, i) => i * 500);
    A.patch({ bpm: 120, beatsMs, downbeatsMs: beatsMs.filter((_, i) => i % 4 === 0) });

    // Pad 1 (Kick) with "Beat" and "Loop" on, pressed well between two beats so it waits for the grid.
    button("a", "Sample").click();
    await E2E.sleep(200);
    const inSampler = (name) => [...panel("a").querySelectorAll(".dj-sampler button")].find((b) => b.textContent === name);
    r.beatOn = inSampler("Beat").getAttribute("aria-pressed");
    if (!A.state.sampleLoop) inSampler("Loop").click();
    A.setLoopSize(2);
    A.seek(2);
    A.play();
    await E2E.sleep(1200);
    await E2E.until("a press between two beats", () => { const s = A.secondsToBeat(); return s !== null && s > 0.2 && s < 0.35; });
    panel("a").querySelector('.dj-pad[data-slot="1"]').click();
    await E2E.sleep(100);
    await grab("kicks", 6);
    panel("a").querySelector('.dj-pad[data-slot="1"]').click();
    A.pause();
    r.sampleLoop = A.state.sampleLoop;

    // Effects: a plain pause is silent at once; "Echo" and "Reverb" ring on after it.
    await A.load(track(ids, "Tone A", 120));
    await E2E.until("Tone A on deck A", () => A.state.status === "ready");
    button("a", "FX").click();
    await E2E.sleep(200);
    const fx = (label) => [...panel("a").querySelectorAll(".dj-pads--fx .dj-pad")].find((b) => b.textContent === label);
    const tail = async (label, name) => {
      A.seek(4);
      A.play();
      if (label) {
        fx(label).click();
        await E2E.until(label + " on", () => A.state.effect === name, 5000);
      }
      await E2E.sleep(1500);
      button("a", "Pause").click();
      await E2E.until("deck A paused", () => !A.state.playing);
      await E2E.sleep(350);
      await grab("tail-" + (name || "plain"), 1.0);
      if (label) {
        fx(label).click();
        await E2E.until(label + " off", () => A.state.effect === null, 5000);
      }
      await E2E.sleep(2500);
    };
    await tail(null, null);
    await tail("Echo", "echo");
    await tail("Reverb", "reverb");

    // "Roll": loops where it started and, switched off, plays on from where the song would be.
    A.seek(10);
    A.play();
    await E2E.sleep(800);
    fx("Roll").click();
    await E2E.until("Roll on", () => A.state.effect === "roll", 5000);
    const p0 = A.position();
    const t0 = performance.now();
    await E2E.sleep(2000);
    const during = A.position();
    fx("Roll").click();
    await E2E.until("Roll off", () => A.state.effect === null, 5000);
    const t1 = performance.now();
    await E2E.sleep(500);
    const t2 = performance.now();
    r.roll = { started: p0, during, after: A.position(), expected: p0 + ((t2 - t0) / 1000) * A.rate(), offAfter: (t1 - t0) / 1000 };
    A.pause();
  });
"""


def make_more(folder):
    def song(name, title, expr):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"aevalsrc={expr}:s=44100:d=40", "-ac", "2",
                        "-metadata", "title=" + title, os.path.join(folder, name)], check=True, timeout=60)

    song("tone50.flac", "Tone 50", "0.5*sin(2*PI*50*t)")
    # A 3 kHz tick of 4 ms on every beat: far above the kick, whose sweep runs from 140 Hz down.
    song("tick120.flac", "Tick 120", f"if(lt(mod(t\\,{BEAT})\\,0.004)\\,0.6*sin(2*PI*3000*t)\\,0)")


def rms(samples, start=0.0, end=1.0):
    left = samples[0::2]
    part = left[int(len(left) * start): int(len(left) * end)]
    return (sum(x * x for x in part) / len(part)) ** 0.5 if part else 0.0


def db(a, b):
    return 20 * math.log10(max(a, 1e-9) / max(b, 1e-9))


def onsets(signal, threshold, quiet):
    """Sample indices where |signal| first exceeds `threshold` after `quiet` samples below it."""
    found, last = [], -quiet
    for i, x in enumerate(signal):
        if abs(x) > threshold:
            if i - last >= quiet:
                found.append(i)
            last = i
    return found


def ticks_and_kicks(samples):
    """The onsets (seconds) of the 3 kHz ticks, from the second difference, and of the kicks, through two
    400 Hz one-pole low passes, each in the left channel. The second difference keeps the kick's sweep 50 dB
    below the ticks, the low passes keep the ticks 35 dB below the kick."""
    left = samples[0::2]
    d2 = [left[i] - 2 * left[i - 1] + left[i - 2] for i in range(2, len(left))]
    a = 1 - math.exp(-2 * math.pi * 400 / RATE)
    low, y1, y2 = [], 0.0, 0.0
    for x in left:
        y1 += a * (x - y1)
        y2 += a * (y1 - y2)
        low.append(y2)
    quiet = int(0.2 * RATE)
    peak_low = max((abs(x) for x in low), default=0)
    # A tick at the deck's level gives a second difference of about 0.05 for 4 ms; a dropout in the sound
    # server gives one spike, so an onset counts only with the tick's ringing after it.
    span = int(0.004 * RATE)
    ticks = [(i + 2) / RATE for i in onsets(d2, 0.02, quiet) if sum(abs(x) > 0.01 for x in d2[i: i + span]) >= span // 4]
    # The recorder can start late on a loaded machine, inside a kick that is already sounding: its swept tone
    # then crosses the threshold within its first period or two (seen at 0 and 19 ms). A crossing in the first
    # 50 ms is such a kick, begun before the recording, and has no onset in it.
    under_way = int(0.05 * RATE)
    kicks = [i / RATE for i in onsets(low, 0.25 * peak_low, quiet) if i >= under_way] if peak_low > 0.02 else []
    return ticks, kicks


def keep_wav(path, samples):
    """The recording as a 16-bit stereo WAV, to look at when the timing check fails."""
    import wave
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(int(max(-1.0, min(1.0, x)) * 32767).to_bytes(2, "little", signed=True) for x in samples))


def main():
    problems = []
    grabbed = {}

    def on_line(run, line):
        if line.startswith("LOG DRAG "):
            x0, y0, x1, y1 = (int(v) for v in line.split()[2:6])
            w = run.window or run.find_window()
            run.xdotool("mousemove", "--window", w, str(x0), str(y0), "mousedown", "1")
            for i in range(1, 13):
                run.xdotool("mousemove", "--window", w, str(x0 + (x1 - x0) * i // 12), str(y0 + (y1 - y0) * i // 12))
            run.xdotool("mouseup", "1")
        elif line.startswith("LOG GRAB "):
            _, _, name, sink, seconds = line.split(" ", 4)
            grabbed[name] = record_sink(run.session.env(), sink, float(seconds))

    results = base.run_console(["e2e_a"], [("mixer-en", RUN1), ("fx-en", RUN2)], problems, on_line=on_line,
                               more_songs=make_more)
    if results is None:
        return 1
    (r1, _, _), (r2, _, _) = results
    print("run 1:", r1)
    print("run 2:", r2)
    expect = base.expect
    tone = {name: (round(level_at(grabbed[name], 440), 4), round(level_at(grabbed[name], 660), 4))
            for name in ("both", "left", "right") if name in grabbed}
    print("440/660 Hz:", tone)

    expect(problems, r1.get("dropOver") == [True, True], f"the panels under a drag: {r1.get('dropOver')}")
    expect(problems, r1.get("dropped") == ["Tone A", "Tone B", False], f"after the drops: {r1.get('dropped')}")
    cue = r1.get("cueSet")
    expect(problems, cue is not None and abs(cue - 5.3) <= 0.26, f"Cue set the cue at {cue}")
    expect(problems, (r1.get("cuePlayedTo") or 0) > (cue or 0) + 0.8, f"deck A did not play from the cue: {r1.get('cuePlayedTo')}")
    expect(problems, cue is not None and abs((r1.get("cueBack") or 0) - cue) < 0.05, f"Cue while playing went to {r1.get('cueBack')}")
    hot = r1.get("hotCueSet")
    expect(problems, hot is not None and abs(hot - 12) <= 0.26
          and r1.get("hotCueShown") == f"0:{int(hot):02d}",
          f"hot cue 1 set at {hot}, shown as {r1.get('hotCueShown')}")
    playing, at = r1.get("hotCueJump") or [False, 0]
    # positions are the sound leaving the speakers: up to the output latency behind
    expect(problems, playing and hot is not None and hot - 0.3 <= at <= hot + 0.7, f"hot cue 1 jumped to {at} (playing {playing})")
    meters = r1.get("meters") or [0, 0]
    expect(problems, all((m or 0) >= 0.6 for m in meters), f"pre-fader meters at {meters}")
    both, left, right = tone.get("both", (0, 0)), tone.get("left", (0, 0)), tone.get("right", (0, 0))
    expect(problems, min(both) > 0.05, f"both songs at the crossfader's middle: {both}")
    expect(problems, r1.get("faderLeft") == -1 and left[0] > 0.05 and db(left[0], left[1]) >= 30,
          f"crossfader dragged to A ({r1.get('faderLeft')}): 440/660 Hz {left}")
    expect(problems, r1.get("faderRight") == 1 and right[1] > 0.05 and db(right[1], right[0]) >= 30,
          f"crossfader dragged to B ({r1.get('faderRight')}): 440/660 Hz {right}")
    levels = {name: rms(grabbed[name], 0.25, 0.75) for name in ("bass", "bassCut", "filter", "filterCut") if name in grabbed}
    print("levels:", {k: round(v, 5) for k, v in levels.items()})
    expect(problems, r1.get("bass") == -1 and levels.get("bass", 0) > 0.05
          and db(levels.get("bass", 0), levels.get("bassCut", 1)) >= 30,
          f"Bass at {r1.get('bass')}: 50 Hz from {levels.get('bass')} to {levels.get('bassCut')}")
    expect(problems, r1.get("filter") == 1 and levels.get("filter", 0) > 0.05
          and db(levels.get("filter", 0), levels.get("filterCut", 1)) >= 30,
          f"Filter at {r1.get('filter')}: 440 Hz from {levels.get('filter')} to {levels.get('filterCut')}")

    expect(problems, r2.get("beatOn") == "true" and r2.get("sampleLoop") is True,
          f"sampler switches: Beat {r2.get('beatOn')}, Loop {r2.get('sampleLoop')}")
    ticks, kicks = ticks_and_kicks(grabbed["kicks"]) if "kicks" in grabbed else ([], [])
    offsets = [round((k - min(ticks, key=lambda t: abs(t - k))) * 1000, 1) for k in kicks] if ticks else []
    print("ticks:", len(ticks), "kicks:", [round(k, 3) for k in kicks], "offsets ms:", offsets)
    expect(problems, len(ticks) >= 8, f"{len(ticks)} ticks heard in 6 s")
    # The press's own hit may land up to one output latency late when the
    # press comes just before a beat (the page does not know that latency);
    # every repeat after it is scheduled on the grid.
    expect(problems, len(kicks) >= 4 and all(abs(o) <= 5 for o in offsets[1:]) and abs(offsets[0]) <= 250,
          f"kick hits off the beats by {offsets} ms")
    if (len(ticks) < 8 or len(kicks) < 3 or any(abs(o) > 5 for o in offsets)) and base.SHOTS and "kicks" in grabbed:
        keep_wav(os.path.join(base.SHOTS, "mixer-kicks.wav"), grabbed["kicks"])
    tails = {name: rms(grabbed[name], 0.0, 0.6) for name in ("tail-plain", "tail-echo", "tail-reverb") if name in grabbed}
    print("tails:", {k: round(v, 5) for k, v in tails.items()})
    # a plain pause leaves digital silence; the reverb's tail, the quieter one, measures 0.008 to 0.02 here
    expect(problems, "tail-plain" in tails and tails["tail-plain"] < 0.0005, f"a plain pause is heard: {tails.get('tail-plain')}")
    for name in ("tail-echo", "tail-reverb"):
        expect(problems, tails.get(name, 0) > 0.003, f"{name}: no tail after the pause ({tails.get(name)})")
    roll = r2.get("roll") or {}
    expect(problems, abs(roll.get("during", 0) - roll.get("started", 0)) < 0.5, f"Roll did not hold the song: {roll}")
    # read back after a seek, the position lags by up to the output latency (about 0.2 s); staying in the roll
    # would leave it 2.5 s short
    expect(problems, abs(roll.get("after", 0) - roll.get("expected", 99)) < 0.5, f"after Roll: {roll}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj mixer e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
