#!/usr/bin/env python3
"""The DJ console's frames, presses and pad latency in the real application
under Xvfb, signed in at the service stand-in, on a PulseAudio null sink.

In a 1600x1000 window, first with both decks loaded and paused (idle), then
with both playing: the page's frames a second (animation frames), the
frames the X server saw drawn into the window (damage batches, counted by
morvink-x-frames) and the frames in which the timeline's canvas moved, each
over 10 s. While both play: the time spent in animation-frame callbacks per
painted frame, p50 and p95, and 30 real pointer presses (XTEST) on deck A's
pad tab: from the press leaving for the X server to the page's pointerdown
handler, and from the release to the click handler (wall clock on both
sides), p50 and p95. Then 40 presses of sample pad 1: from the press to its
`sampler_play` bridge call and to that call's answer, medians. Then, on the
120 BPM click track, 10 presses of the hi-hat pad with "Beat" and "Loop"
on, each recorded at the sink: how far the first hit lies from the track's
own beat; and 10 AutoMix starts into the 118 BPM clicks: how far from the
plan's moment the renderer started the incoming deck. Medians.

  dj_console.py APP STANDIN X_FRAMES"""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from dj_console_e2e import run_console  # noqa: E402
from dj_panels_e2e import LOAD_BOTH, locale  # noqa: E402

SCRIPT = LOAD_BOTH + r"""
// The page's frames: every animation frame's timestamp.
const stamps = [];
const count = (t) => { stamps.push(t); requestAnimationFrame(count); };
requestAnimationFrame(count);
/** Frames over `ms`: the page's (animation frames) and the window's (asked of the driver). */
async function framesOver(name, ms) {
  await E2E.log("FRAMES count " + name);
  stamps.length = 0;
  timelineFrames.clear();
  const from = performance.now();
  await E2E.sleep(ms);
  const seen = stamps.filter((t) => t >= from);
  const drawn = [...timelineFrames].filter((t) => t >= from).sort((a, b) => a - b);
  await E2E.log("FRAMES stop " + name);
  const gaps = (list) => list.slice(1).map((t, i) => t - list[i]).sort((a, b) => a - b);
  const p95 = (list) => gaps(list)[Math.floor(0.95 * (list.length - 1))] ?? null;
  return { perSecond: (seen.length - 1) / ((seen.at(-1) - seen[0]) / 1000), gapP95: p95(seen),
           timeline: drawn.length / (ms / 1000), timelineGapP95: p95(drawn) };
}
const wall = () => performance.timeOrigin + performance.now();
// Frame work: every animation-frame callback timed, summed per frame.
const frames = new Map();
const raf = window.requestAnimationFrame.bind(window);
let frameNow = null;
window.requestAnimationFrame = (cb) => raf((t) => {
  const start = performance.now();
  frameNow = t;
  try { cb(t); } finally { frameNow = null; frames.set(t, (frames.get(t) || 0) + performance.now() - start); }
});
// The frames in which the timeline's canvas was drawn.
const timelineFrames = new Set();
for (const name of ["drawImage", "fillRect"]) {
  const own = CanvasRenderingContext2D.prototype[name];
  CanvasRenderingContext2D.prototype[name] = function (...args) {
    if (frameNow !== null && this.canvas.dataset.testid === "timeline") timelineFrames.add(frameNow);
    return own.apply(this, args);
  };
}
const pct = (list, p) => { const s = [...list].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
E2E.onConsole(seedOf,
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await both(engine, ids);
    await E2E.log("RESIZE 1600 1000");
    await E2E.until("a 1600 px wide page", () => Math.round(innerWidth * devicePixelRatio) === 1600, 10000);
    await E2E.sleep(1500);
    r.size = [innerWidth, innerHeight, devicePixelRatio];
    r.idle = await framesOver("idle", 10000);
    A.play(); B.play();
    await E2E.sleep(1000);
    frames.clear();
    r.playing = await framesOver("playing", 10000);
    // painted frames: those whose callbacks did more than bookkeeping
    const painted = [...frames.values()].filter((ms) => ms > 0.05);
    r.frames = frames.size;
    r.painted = painted.length;
    r.frameP50 = pct(painted, 0.5);
    r.frameP95 = pct(painted, 0.95);

    // Real presses on deck A's current pad tab (choosing it again changes nothing), both decks playing.
    const tab = document.querySelector('.dj-panel[data-deck="a"] .dj-panel__tabs [aria-selected="true"]');
    const seen = [];
    tab.addEventListener("pointerdown", () => seen.push({ down: wall() }), true);
    tab.addEventListener("click", () => { if (seen.length) seen.at(-1).click = wall(); }, true);
    const box = tab.getBoundingClientRect();
    const x = Math.round((box.left + box.width / 2) * devicePixelRatio), y = Math.round((box.top + box.height / 2) * devicePixelRatio);
    for (let i = 0; i < 30; i++) {
      const before = seen.length;
      await E2E.log("PRESS " + i + " " + x + " " + y);
      await E2E.until("the press's click", () => seen.length > before && seen.at(-1).click, 5000);
      await E2E.sleep(150 + 11 * i);
    }
    r.pressSeen = seen;
    await E2E.log("FRAMES done");
    A.pause(); B.pause();

    // The bank's native sampler sends through the bridge's invoke; its call is wrapped here.
    const sampler = engine.samples.context.sampler;
    const own = sampler.call;
    let press = 0;
    const toCall = [], toAnswer = [];
    sampler.call = (cmd, args) => {
      const p = own(cmd, args);
      if (cmd === "sampler_play" && press) {
        const at = press;
        press = 0;
        toCall.push(performance.now() - at);
        p.then(() => toAnswer.push(performance.now() - at), () => {});
      }
      return p;
    };
    A.setPadMode("sample");
    await E2E.sleep(300);
    const pad = () => document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="1"]');
    pad().click();            // the first press loads the sound natively
    await E2E.sleep(500);
    for (let i = 0; i < 40; i++) {
      press = performance.now();
      pad().dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerId: 1 }));
      pad().click();
      await E2E.sleep(150);
    }
    r.padToCall = pct(toCall, 0.5);
    r.padToAnswer = pct(toAnswer, 0.5);
    r.presses = toCall.length;
    sampler.call = own;

    // The first grid hit, pressed at ten places in the beat.
    const features = (bpm) => ({ bpm, keyPitchClass: 0, keyMode: "major" });
    await A.load({ id: ids["Click 120"], link: "local-track:" + ids["Click 120"], name: "Click 120", artist: "", features: features(120) });
    await B.load({ id: ids["Click 118"], link: "local-track:" + ids["Click 118"], name: "Click 118", artist: "", features: features(118) });
    engine.setCrossfader(-1);
    A.seek(4);
    A.play();
    A.patch({ sampleLoop: true });
    const hat = () => document.querySelector('.dj-panel[data-deck="a"] .dj-pad[data-slot="4"]');
    hat().click();
    await E2E.until("the loop held", () => engine.samples.slots[3].playing);
    hat().click();
    for (let i = 0; i < 10; i++) {
      await E2E.until("the loop let go", () => !engine.samples.slots[3].playing, 5000);
      A.seek(4); // the song lasts a minute
      await E2E.sleep(2200);
      await E2E.grid("hit" + i, "bench_a", 2.4);
      await E2E.sleep(400 + 53 * i);
      hat().click();
      await E2E.sleep(2600);
      hat().click();
    }

    // AutoMix starts, each abandoned by a hand on the crossfader once measured, then set up afresh.
    r.mixStarts = [];
    r.mixDecided = [];
    for (let i = 0; i < 10; i++) {
      engine.setAutoMix(false);
      engine.setCrossfader(-1);
      B.pause();
      await E2E.until("deck B stopped", () => !B.state.playing);
      A.seek(10);
      engine.setAutoMix(true); // plays deck A
      const plan = await E2E.until("a plan", () => engine.state.auto.outgoing === 0 && engine.state.auto.plan);
      const mix = E2E.nextMix(engine);
      A.seek(plan.outStartMs / 1000 - 1 - 0.037 * i);
      const m = await mix;
      r.mixStarts.push(m.error);
      r.mixDecided.push(m.decided);
    }
    engine.setAutoMix(false);
    engine.setCrossfader(-1);
  },
);
"""


def median(values):
    return values[len(values) // 2] if values else None


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p * len(s)))] if s else None


class WindowDriver:
    """Serves the page's RESIZE, FRAMES and PRESS lines with the window, the frame counter and real presses."""

    def __init__(self, x_frames):
        self.x_frames = x_frames
        self.helper = None
        self.window_frames = {}
        self.presses = []

    def ask(self, command):
        self.helper.stdin.write(command + "\n")
        self.helper.stdin.flush()
        return self.helper.stdout.readline().split()

    def __call__(self, run, line):
        if line.startswith("LOG RESIZE "):
            w, h = line.split()[2:4]
            window = run.window or run.find_window()
            run.xdotool("windowsize", window, w, h)
            run.xdotool("windowmove", window, "0", "0")
            self.helper = subprocess.Popen([self.x_frames, window], env=run.session.env(), stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, text=True)
        elif line.startswith("LOG FRAMES count "):
            self.ask("count")
            self.started = time.monotonic()
        elif line.startswith("LOG FRAMES stop "):
            answer = self.ask("stop")
            seconds = time.monotonic() - self.started
            self.window_frames[line.split()[3]] = int(answer[1]) / seconds
        elif line == "LOG FRAMES done":
            self.stop()
        elif line.startswith("LOG PRESS "):
            _, _, _, x, y = line.split()
            pressed = float(self.ask(f"press {x} {y}")[1])
            time.sleep(0.04)
            released = float(self.ask("release")[1])
            self.presses.append((pressed, released))

    def stop(self):
        if self.helper:
            self.helper.stdin.close()
            self.helper.wait(10)
            self.helper = None


def main():
    problems = []
    driver = WindowDriver(sys.argv[3])
    try:
        results = run_console(["bench_a"], [("bench-dj-console", locale("en") + SCRIPT)], problems, on_line=driver)
    finally:
        driver.stop()
    if results is None:
        return 1
    r, heard, _ = results[0]
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print(json.dumps(r))
    load = os.getloadavg()
    print(f"cores: {os.cpu_count()}, this process may use {len(os.sched_getaffinity(0))}; load average at the end "
          f"{load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f} (1 / 5 / 15 min)")
    size = r["size"]
    print(f"page {size[0]}x{size[1]} CSS px at {size[2]} device px each")
    idle, playing = r["idle"]["perSecond"], r["playing"]["perSecond"]
    shown_idle, shown = driver.window_frames.get("idle", 0), driver.window_frames.get("playing", 0)
    print(f"idle page: {idle:.1f} frames a second (p95 gap {r['idle']['gapP95']:.1f} ms); "
          f"{shown_idle:.1f} drawn into the window a second")
    timeline = r["playing"]["timeline"]
    print(f"both decks playing: {playing:.1f} frames a second (p95 gap {r['playing']['gapP95']:.1f} ms), "
          f"{shown:.1f} drawn into the window a second; the timeline moved in {timeline:.1f} frames a second "
          f"(p95 gap {r['playing']['timelineGapP95']:.1f} ms) (goal >= 55 and within 10 % of the idle page: "
          f">= {0.9 * idle:.1f})")
    downs = [s["down"] - p for s, (p, _) in zip(r["pressSeen"], driver.presses)]
    clicks = [s["click"] - q for s, (_, q) in zip(r["pressSeen"], driver.presses)]
    print(f"real press to pointerdown handler, both playing: p50 {pct(downs, 0.5):.1f} ms, p95 {pct(downs, 0.95):.1f} ms "
          f"(goal p95 <= 16 ms); release to click handler: p50 {pct(clicks, 0.5):.1f} ms, p95 {pct(clicks, 0.95):.1f} ms; "
          f"{len(downs)} presses")
    print(f"frame work per painted frame ({r['painted']} of {r['frames']} frames): p50 {r['frameP50']:.2f} ms, "
          f"p95 {r['frameP95']:.2f} ms (goal p95 <= 8 ms)")
    print(f"pad to sampler_play call: median {r['padToCall']:.2f} ms (goal <= 2 ms); to its answer: median "
          f"{r['padToAnswer']:.2f} ms (goal <= 10 ms), {r['presses']} presses")
    hits = [heard.get(f"hit{i}", {}) for i in range(10)]
    offs = sorted(h["off_ms"] for h in hits if "off_ms" in h)
    print(f"first grid hit from the track's beat at the sink: median {median(offs)} ms over {len(offs)} of 10 presses "
          f"heard (goal <= 5 ms), worst {offs[-1] if offs else None} ms")
    starts = sorted(r.get("mixStarts") or [])
    print(f"AutoMix start from the plan's moment: median {median(starts)} ms over {len(starts)} starts "
          f"(goal within 20 ms), range {starts[0] if starts else None}..{starts[-1] if starts else None} ms; "
          f"the page chose it at median {median(sorted(r.get('mixDecided') or []))} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
