#!/usr/bin/env python3
"""The DJ console's paint cost and pad latency in the real application under
Xvfb, signed in at the service stand-in, on a PulseAudio null sink.

With both decks playing for 20 s: the time spent in animation-frame
callbacks (timeline, two overviews, meters, clocks) per painted frame, p50
and p95. Then 40 presses of sample pad 1: from the press to its
`sampler_play` bridge call and to that call's answer, medians. Then, on
the 120 BPM click track, 10 presses of the hi-hat pad with "Beat" and
"Loop" on, each recorded at the sink: how far the first hit lies from the
track's own beat; and 10 AutoMix starts into the 118 BPM clicks: how far
from the plan's moment the renderer started the incoming deck. Medians.

  dj_console.py APP STANDIN"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from dj_console_e2e import run_console  # noqa: E402
from dj_panels_e2e import LOAD_BOTH, locale  # noqa: E402

SCRIPT = LOAD_BOTH + r"""
// Frame work: every animation-frame callback timed, summed per frame.
const frames = new Map();
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => raf((t) => {
  const start = performance.now();
  try { cb(t); } finally { frames.set(t, (frames.get(t) || 0) + performance.now() - start); }
});
const pct = (list, p) => { const s = [...list].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
E2E.onConsole(seedOf,
  async (r, engine, ids) => {
    const [A, B] = engine.decks;
    await both(engine, ids);
    A.play(); B.play();
    await E2E.sleep(1000);
    frames.clear();
    await E2E.sleep(20000);
    // painted frames: those whose callbacks did more than bookkeeping
    const painted = [...frames.values()].filter((ms) => ms > 0.05);
    r.frames = frames.size;
    r.painted = painted.length;
    r.frameP50 = pct(painted, 0.5);
    r.frameP95 = pct(painted, 0.95);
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


def main():
    problems = []
    results = run_console(["bench_a"], [("bench-dj-console", locale("en") + SCRIPT)], problems)
    if results is None:
        return 1
    r, heard, _ = results[0]
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print(json.dumps(r))
    print(f"cores: {os.cpu_count()}")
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
