#!/usr/bin/env python3
"""From a controller's note on a JACK port to the page and back, in the real
application on "/dj" under Xvfb (signed in at the service stand-in, sound on
a PulseAudio null sink, MIDI on `jackd -d dummy`).

The MIDI test peer's command mode is a DDJ-400; the page's controller has it
connected with the ddj-400 map. It writes 1000 notes at random gaps of
10-30 ms, each stamped with the wall clock of the JACK cycle that wrote it:
headset cue and quantize of decks A and B in turn, each a toggle with a lamp
of its own. Timed from the write:

  (a) the page's handler: the controller's message handler starts on the
      message (its number comes with the batch);
  (b) its `audio_send_many` call: the engine-message batch stamped with the
      message's number (a message in it handled `during` that number), seen
      through the bridge's self-test observer, which gets each command's
      arguments; the call is timed when the bridge client reads the observer;
  (c) the lamp: the toggled control's lamp (7F or 00) read back on the
      device's input, stamped by its JACK cycle.

Page times are the page's clock (`performance.timeOrigin + now()`), device
times the system's wall clock, both on this machine. The native listener
gathers each burst for 2 ms before it hands it to the page; the goals count
beyond that: (b) p50 <= 5 ms and p99 <= 20 ms, (c) p99 <= 25 ms. The page's
clock has a resolution of 1 ms in this web view. Beside the times it counts
the notes and lamps lost, the JACK server's xruns meanwhile, and what a
second reader of the same ports (the device's tap) read of them, which
tells a message JACK did not deliver to one reader from one never written. The e2e page-state
reporter is switched off so that only the application runs. Beside the
times it shows the round trips of the bridge's commands: a command that
holds the main thread (the two-second port poll, say) holds every batch
posted to the page meanwhile.

  midi_latency_page.py APP STANDIN PEER [PERIOD_FRAMES]"""

import json
import os
import random
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "e2e"))
from controller_console_e2e import run_console  # noqa: E402

NOTES = 1000
GATHER_MS = 2.0
# Headset cue and quantize of decks A and B in turn, each a toggle with a
# lamp of its own, so that a lamp repeats only every eighth note; the
# velocity counts 1-127 so that each handled note finds its write.
CONTROLS = ["90 54", "91 54", "90 68", "91 68"]

SCRIPT = r"""
// The page-state reporter's 20 ms poll is the test's, not the application's.
// Animation-frame callbacks (the console's painting) are timed, summed over the run.
let frameWork = 0;
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => raf((t) => {
  const start = performance.now();
  try { cb(t); } finally { frameWork += performance.now() - start; }
});
const own = window.setInterval.bind(window);
window.setInterval = (fn, ms, ...rest) => (ms === 20 && fn.name === "tick" ? 0 : own(fn, ms, ...rest));
localStorage.setItem("cookie:morvink-locale", "en");
const wall = () => performance.timeOrigin + performance.now();
const hex = (...bytes) => bytes.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
const CONTROLS = __CONTROLS__;
// The bridge client reads the observer at each call: the getter stamps the
// call, the observer it hands out keeps each batch's stamp with the message
// numbers the batch carries, and each command's round trip (the observer
// runs when the answer comes).
const batches = [];
const trips = [];
Object.defineProperty(window, "__MORVINK_SELFTEST_OBSERVE__", {
  configurable: true,
  get() {
    const at = wall();
    return (cmd, outcome, args) => {
      trips.push([cmd, wall() - at]);
      if (cmd === "audio_send_many") batches.push([at, args.during]);
    };
  },
});
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }] }),
  async (r, engine) => {
    const [A] = engine.decks;
    await E2E.until("deck A ready", () => A.state.status === "ready");
    const section = await E2E.settings();
    [...section.querySelectorAll("button")].find((b) => b.textContent === "Connect a controller")?.click();
    await E2E.until("the device choice", () => section.querySelector("select"));
    await E2E.log("PLUG");
    await E2E.until("the DDJ-400", () => section.querySelector("select").selectedOptions[0]?.textContent === "DDJ-400", 8000);
    r.preset = section.querySelectorAll("select")[1].value;
    E2E.closeSettings();
    await E2E.sleep(1500);

    const access = await navigator.requestMIDIAccess({ sysex: false });
    const input = [...access.inputs.values()].find((p) => p.name === "DDJ-400");
    const numbers = [];
    const deliver = input.deliver.bind(input);
    input.deliver = (batch) => {
      for (const [n] of batch) numbers.push(n);
      deliver(batch);
    };
    const handler = input.onmidimessage;
    const handled = [];
    let handlerWork = 0;
    input.onmidimessage = (event) => {
      const n = numbers.shift();
      const at = wall();
      if (CONTROLS.includes(hex(event.data[0], event.data[1]))) handled.push([n, hex(event.data[0], event.data[1]), event.data[2], at]);
      handler(event);
      handlerWork += wall() - at;
    };
    // How late a 5 ms timer runs meanwhile: the page's own event-loop delay.
    const lags = [];
    let due = wall() + 5;
    const frameWorkBefore = frameWork, startedAt = wall();
    const probe = own(() => { const t = wall(); lags.push(t - due); due = t + 5; }, 5);
    const [A0, B0] = engine.decks.map((d) => d.state);
    r.initial = { "90 54": A0.pfl, "91 54": B0.pfl, "90 68": A0.quant, "91 68": B0.quant };
    await E2E.sleep(3000);
    r.idleLags = lags.splice(0);
    const first = batches.length, firstTrip = trips.length;
    await E2E.log("BENCH " + __NOTES__);
    // All notes, or 3 s without one once they came (JACK may have dropped some).
    const quiet = () => handled.length > 0 && wall() - handled.at(-1)[3] > 3000;
    await E2E.until("the notes", () => handled.length >= __NOTES__ || quiet(), 120000).catch(() => {});
    await E2E.sleep(1500);
    input.onmidimessage = handler;
    input.deliver = deliver;
    clearInterval(probe);
    r.frameShare = (frameWork - frameWorkBefore) / (wall() - startedAt);
    r.handlerMs = handlerWork / Math.max(1, handled.length);
    r.lags = lags;
    r.handled = handled;
    r.batches = batches.slice(first);
    r.trips = trips.slice(firstTrip);
    r.pfl = A.state.pfl;
  },
);
"""


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p * len(s)))] if s else float("nan")


def main():
    app, standin, peer = sys.argv[1], sys.argv[2], sys.argv[3]
    period = int(sys.argv[4]) if len(sys.argv) > 4 else 64

    def play(device):
        rng = random.Random(period)
        for k in range(NOTES):
            time.sleep(rng.uniform(0.010, 0.030))
            device.send(f"{CONTROLS[k % len(CONTROLS)]} {1 + k % 127:02X}")

    def on_line(line, device):
        if line.startswith("LOG BENCH ") and device:
            threading.Thread(target=play, args=(device,), daemon=True).start()

    script = SCRIPT.replace("__NOTES__", str(NOTES)).replace("__CONTROLS__", json.dumps(CONTROLS))
    load_before = f"{os.getloadavg()[0]:.1f}"
    report, _, device, _, _ = run_console(app, standin, peer, script, on_line=on_line, seconds=240, period=period,
                                          tap=True)
    if report is None or device is None:
        return 1
    if report.get("error"):
        print("FAILED: page error " + report["error"])
        return 1
    sent = [(int(f[1]) / 1000.0, " ".join(f[2:4]), int(f[4], 16)) for f in (line.split() for line in device.lines)
            if f[0] == "sent"]
    lamps = [(int(f[1]) / 1000.0, " ".join(f[2:4]), f[4] != "00") for f in (line.split() for line in device.lines)
             if f[0] == "got" and " ".join(f[2:4]) in CONTROLS]
    xruns = [int(f[1]) / 1000.0 for f in (line.split() for line in device.lines) if f[0] == "xrun"]
    # The device's tap: what a second reader read of the notes and lamps.
    tap_sent = [(int(f[1]) / 1000.0, " ".join(f[2:4]), int(f[4], 16)) for f in (line.split() for line in device.lines)
                if f[0] == "tap-sent"]
    tap_lamps = [(int(f[1]) / 1000.0, " ".join(f[2:4]), f[4] != "00") for f in (line.split() for line in device.lines)
                 if f[0] == "tap-got" and " ".join(f[2:4]) in CONTROLS]
    handled = report.get("handled", [])
    # Each message number to the first batch stamped with it.
    stamped = {}
    for at, during in report.get("batches", []):
        for n in during:
            if n and (n not in stamped or at < stamped[n]):
                stamped[n] = at

    # Each handled message to the next write of its control and velocity
    # (JACK may drop an event when a client is late for its cycle on a loaded
    # machine).
    matched = []  # (control, write time, handler time, number)
    found = set()  # the writes matched
    w = 0
    for number, control, velocity, at in handled:
        m = w
        while m < len(sent) and sent[m][1:] != (control, velocity):
            m += 1
        if m < len(sent) and sent[m][0] <= at:
            matched.append((control, sent[m][0], at, number))
            found.add(m)
            w = m + 1
    to_handler = [at - written for _, written, at, _ in matched]
    to_batch = [stamped[number] - written for _, written, _, number in matched if number in stamped]
    # Each toggle's lamp: a lamp goes to the latest toggle of its control to
    # its value whose handler ran before the lamp came and after the toggle of
    # that control's previous lamp (the same control and value come back only
    # every eighth note).
    toggles = {c: [] for c in CONTROLS}  # control -> [(value after, write time, handler time)]
    state = {c: bool(report.get("initial", {}).get(c)) for c in CONTROLS}
    for control, written, at, _ in matched:
        state[control] = not state[control]
        toggles[control].append((state[control], written, at))
    to_lamp, last = [], {c: -1 for c in CONTROLS}
    for lamp_at, control, on in lamps:
        best = None
        for i in range(last[control] + 1, len(toggles[control])):
            value, written, at = toggles[control][i]
            if at > lamp_at:
                break
            if value == on:
                best = (i, written)
        if best:
            last[control] = best[0]
            to_lamp.append(lamp_at - best[1])
    numbers = [n for n, _, _, _ in handled]
    ordered = all(b > a for a, b in zip(numbers, numbers[1:]))
    count = len(matched)
    print(f"{len(sent)} notes written, {len(handled)} handled ({len(matched)} matched), {len(to_lamp)} lamps back")
    # Where the losses are: a note is lost when no handler found its write;
    # each handled toggle makes one lamp, so the lamps lost are counted (a
    # lamp later than two toggles of its control finds the wrong one in the
    # timing above). Beside them the server's xruns, and the tap: a lost note
    # the tap read was written and missed by our listener's JACK client
    # alone; a lamp that one reader read and the other did not was written
    # and missed by that reader. The writers' own failures to put an event
    # into a cycle's buffer show as "dropped".
    first, last = (sent[0][0], sent[-1][0]) if sent else (0, 0)
    during = [x for x in xruns if first - 100 <= x <= last + 1000]
    lost = [write for m, write in enumerate(sent) if m not in found]
    toggled = sum(len(t) for t in toggles.values())
    device_lamps = [x for x in lamps if x[0] >= first]
    tap_window = [x for x in tap_lamps if x[0] >= first]
    lamps_lost = max(0, toggled - len(device_lamps))
    lost_read = sum(1 for at, c, v in lost
                    if any(at - 2 <= t <= at + 50 and (tc, tv) == (c, v) for t, tc, tv in tap_sent))

    def unmatched(reads, others):
        """The reads of one reader that the other did not read in about the same cycle."""
        return sum(1 for at, c, v in reads
                   if not any(abs(t - at) <= 3 and (oc, ov) == (c, v) for t, oc, ov in others))

    dropped = max((int(f[1]) for f in (line.split() for line in device.lines) if f[0] == "dropped"), default=0)
    print(f"  lost: {len(lost)} of {len(sent)} notes ({100 * len(lost) / max(1, len(sent)):.1f} %), {lamps_lost} of "
          f"{toggled} lamps ({100 * lamps_lost / max(1, toggled):.1f} %); {len(during)} xruns reported during the notes "
          f"({len(during) / max(0.001, last - first + 1000) * 1000:.0f} a second), {dropped} events dropped by writers")
    print(f"  the tap read {len(tap_sent)} notes, {lost_read} of the lost ones, and {len(tap_window)} lamps; "
          f"{unmatched(tap_window, device_lamps)} lamps only at the tap, {unmatched(device_lamps, tap_window)} only at "
          f"the device")

    print(f"MIDI note to the page and back, {count} notes, JACK period {period} frames "
          f"({period * 1000 / 48000:.2f} ms), {os.cpu_count()} cores, load average before {load_before} after "
          f"{os.getloadavg()[0]:.1f}; map {report.get('preset')}, numbers ascending: {ordered}")
    rows = [("(a) page handler", to_handler, None, None), ("(b) audio_send_many call", to_batch, 5, 20),
            ("(c) lamp back on JACK", to_lamp, None, 25)]
    met = True
    for name, values, p50_goal, p99_goal in rows:
        p50, p99 = percentile(values, 0.5), percentile(values, 0.99)
        goals = []
        if p50_goal is not None:
            ok = p50 - GATHER_MS <= p50_goal
            met &= ok
            goals.append(f"p50 beyond the 2 ms gathering {p50 - GATHER_MS:.2f} <= {p50_goal} ms: {'met' if ok else 'NOT met'}")
        if p99_goal is not None:
            ok = p99 - GATHER_MS <= p99_goal
            met &= ok
            goals.append(f"p99 beyond the 2 ms gathering {p99 - GATHER_MS:.2f} <= {p99_goal} ms: {'met' if ok else 'NOT met'}")
        print(f"  {name:26} p50 {p50:6.2f} ms  p99 {p99:6.2f} ms  max {max(values, default=float('nan')):6.2f} ms"
              f"  ({len(values)} timed)" + ("; " + "; ".join(goals) if goals else ""))
    lags, idle = report.get("lags", []), report.get("idleLags", [])
    print(f"  page event loop: a 5 ms timer ran late by p50 {percentile(idle, 0.5):.2f} ms, p99 "
          f"{percentile(idle, 0.99):.2f} ms in the 3 s before the notes; during them by p50 {percentile(lags, 0.5):.2f} ms, "
          f"p99 {percentile(lags, 0.99):.2f} ms ({len(lags)} ticks); animation-frame callbacks took "
          f"{100 * report.get('frameShare', 0):.0f} % of the time; the controller's handler ran "
          f"{report.get('handlerMs', 0):.2f} ms a message on average")
    # A command that holds the main thread holds every batch posted to the
    # page meanwhile: the port poll's round trips and the slowest of all.
    trips = report.get("trips", [])
    polls = [ms for cmd, ms in trips if cmd == "midi_ports"]
    slowest = max(trips, key=lambda t: t[1], default=["none", float("nan")])
    print(f"  bridge round trips during the notes: midi_ports p50 {percentile(polls, 0.5):.2f} ms, max "
          f"{max(polls, default=float('nan')):.2f} ms ({len(polls)} polls); slowest of {len(trips)} calls "
          f"{slowest[0]} {slowest[1]:.2f} ms")
    print("goals " + ("met" if met else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
