#!/usr/bin/env python3
"""End to end: an automatic mix of two click tracks, tempo-matched at the
PulseAudio null sink. Two stand-in songs made with sox, a 1-kHz click at
120 BPM and a 2.5-kHz click at 124 BPM, each with the analysis record the
stand-in answers (beats, downbeats, no singing, loudness). With automatic
mix chosen, one analysis request asks for the queue's three songs and its
answer serves the mix: the incoming clicks come at the outgoing song's beat
as the mix begins, within 20 ms of the outgoing clicks while both sound,
and at the incoming song's own beat after the mix.

  player_automix_e2e.py APP STANDIN SCREENSHOT_DIR"""

import array
import json
import math
import os
import subprocess
import sys
import time
from itertools import accumulate

HERE = os.path.dirname(__file__)
sys.path.insert(0, HERE)
import player_mix_e2e as mix  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402
from frontend_session import AppRun, Standin, tool_missing  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
RATE = mix.RATE
SONG_SECONDS = 64
# id: (BPM, click pitch); the pitches are no harmonic of each other, and
# both are whole cycles in the 2-ms measuring window
CLICKS = {"c1": (120, 1000), "c2": (124, 2500)}
AUTOMIX_FA = mix.MODES_FA[2]
ALIGNED_MS = 20


def click_track(folder, i, bpm, hz):
    """A click of `hz` on every beat from 0 s, made with sox, as MP3."""
    click, beat, wav, mp3 = (os.path.join(folder, f"{i}-{n}") for n in ("click.wav", "beat.wav", "song.wav", "song.mp3"))
    beats = round(SONG_SECONDS * bpm / 60)
    run = lambda *a: subprocess.run(a, check=True, capture_output=True, timeout=60)  # noqa: E731
    run("sox", "-n", "-r", "44100", "-c", "2", click, "synth", "0.012", "sine", str(hz), "fade", "0", "0.012", "0.010",
        "vol", "0.5")
    run("sox", click, beat, "pad", "0", f"{60 / bpm - 0.012:.6f}")
    run("sox", beat, wav, "repeat", str(beats - 1))
    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-b:a", "192k", mp3)
    beat_ms = [k * 60000 / bpm for k in range(beats)]
    record = {"trackId": i, "durationMs": SONG_SECONDS * 1000, "audioStartMs": 0, "audioEndMs": SONG_SECONDS * 1000,
              "beatsMs": beat_ms, "downbeatsMs": beat_ms[::4], "vocalRegions": [],
              "features": {"bpm": bpm, "keyPitchClass": 9, "keyMode": "minor", "energy": 0.6, "integratedLufs": -14,
                           "truePeakDbtp": -1, "audioHash": None, "sourceGeneration": None, "analysisVersion": 1}}
    with open(os.path.join(folder, f"{i}.json"), "w") as f:
        json.dump(record, f)
    return ["--song-file", f"{i}:{mp3}", "--analysis", f"{i}:{os.path.join(folder, i + '.json')}"]


def entry(i):
    bpm = CLICKS.get(i, (0,))[0]
    return {**mix.entry(i), "trackName": f"Click {bpm}" if bpm else "Lead", "trackDuration": SONG_SECONDS * 1000}


def seed():
    tracks = [entry(i) for i in ["m0", *CLICKS]]
    queue = {**mix.stored_queue(), "playlist": {"id": "automix", "name": "Automix", "tracks": tracks},
             "originalPlaylist": {"id": "automix", "name": "Automix", "tracks": tracks}}
    out = 'localStorage.setItem("cookie:token", "standin-token");\n'
    out += 'localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));\n'
    out += f"localStorage.setItem('morvink_playback_v1', {json.dumps(json.dumps(queue))});\n"
    out += mix.PRELOAD_ALL.replace('["m1", "m2", "m3"]', json.dumps(list(CLICKS)))
    return out + mix.MIX_REPORTER


def envelope(samples, hz, window=96, hop=48):
    """Per `hop` samples: the amplitude of `hz` over the next `window` samples."""
    w = 2 * math.pi * hz / RATE
    i = [0.0, *accumulate(x * math.cos(w * n) for n, x in enumerate(samples))]
    q = [0.0, *accumulate(x * math.sin(w * n) for n, x in enumerate(samples))]
    return [2 / window * math.hypot(i[n + window] - i[n], q[n + window] - q[n])
            for n in range(0, len(samples) - window, hop)]


def onsets(env, hop_ms=1.0, quiet_ms=150):
    """Times (ms) where the envelope first rises over a third of its loud level after `quiet_ms` below it."""
    loud = sorted(env)[int(len(env) * 0.999)]
    at, below = [], quiet_ms
    for n, a in enumerate(env):
        if a > loud / 3:
            if below >= quiet_ms:
                at.append(n * hop_ms)
            below = 0
        else:
            below += hop_ms
    return at


def automix(s, env):
    run = AppRun(s, APP, STANDIN.url(), extra_init=seed(), name="automix")
    try:
        st = mix.until(run, lambda x: x["title"] == "Lead" and x["play"], "the bar with the stored queue")
        mix.STANDIN, mix.TONES = STANDIN, CLICKS  # what its preload check waits for
        mix.preloaded()
        mix.main_window(run)
        for _ in range(3):
            if mix.reports(run)[-1]["mode"] == AUTOMIX_FA:
                break
            before = mix.reports(run)[-1]["mode"]
            run.click(*mix.reports(run)[-1]["toggle"])
            mix.until(run, lambda x: x["mode"] != before, "the next transition mode", 10)
        mix.check(mix.reports(run)[-1]["mode"] == AUTOMIX_FA, f"the mode is {mix.reports(run)[-1]['mode']}")
        run.key("ctrl+Right")
        st = mix.until(run, lambda x: x["title"] == "Click 120", "the first song", 10)
        time.sleep(1.0)
        run.click(*st["play"])
        st = mix.until(run, lambda x: x["playing"] >= 1 and (x["time"] or 0) >= 1, "the first song playing", 20)
        mix.until(run, lambda x: (x["time"] or 0) >= 8, "the first song at 8 s", 20)
        rec = mix.Recording(env, SONG_SECONDS - 8 + 24)
        mix.until(run, lambda x: x["playing"] == 2, "the mix under way", SONG_SECONDS)
        time.sleep(1.0)
        mix.shot(s, "player-automix-fa.png")
        mix.until(run, lambda x: x["playing"] == 1 and x["title"] == "Click 124", "the end of the mix", 40)
        mix.still_running(run, "after the automatic mix")
        samples = rec.samples()
        # the recoveries of an element that stood still, as the page logged them
        for line in (x for x in list(run.lines) if x.startswith("APPLOG ") and "stood still" in x):
            print(line)
        mix.require_sound(samples)
        # the queue's three songs in one request; its answer (two records) serves the whole mix
        asked = [r["target"] for r in STANDIN.requests("/api/playback/analysis")]
        mix.check(asked == ["/api/playback/analysis?id=m0&id=c1&id=c2"], f"the analysis requests: {asked}")
        print(f"one analysis request for three songs gave the mix its records: {asked}")
    finally:
        if mix.SHOTS:
            os.makedirs(mix.SHOTS, exist_ok=True)
            with open(os.path.join(mix.SHOTS, mix.per_try("player-automix-reports.json")), "w") as f:
                json.dump({"reports": mix.reports(run), "exit": run.proc.poll(), "log": list(run.lines)}, f)
        run.stop()
    judge(samples)


def judge(samples):
    """The clicks at the sink: tempo-matched and on the beat while both songs sound, the incoming song's own tempo
    after the mix."""
    out_at, in_at = (onsets(envelope(samples, hz)) for _, hz in CLICKS.values())
    if mix.SHOTS:
        with open(os.path.join(mix.SHOTS, mix.per_try("player-automix-clicks.json")), "w") as f:
            json.dump({"outgoing": out_at, "incoming": in_at}, f)
    mix.check(len(out_at) > 20 and len(in_at) > 20, f"clicks at the sink: {len(out_at)} and {len(in_at)}")
    both = [t for t in in_at if out_at[0] <= t <= out_at[-1]]
    mix.check(len(both) >= 8, f"the songs' clicks never sounded together: {out_at[-8:]} / {in_at[:8]}")
    first = sorted(b - a for a, b in zip(both[:9], both[1:9]))[4]
    print(f"the incoming clicks came every {first:.1f} ms as the mix began (the outgoing song's beat is 500 ms)")
    mix.check(abs(first - 500) < 4, "the incoming song was not played at the outgoing song's tempo")
    # the last 7 s of the recording come after the glide back to the incoming song's own tempo
    tail = [b - a for a, b in zip(in_at, in_at[1:]) if a > in_at[-1] - 7000]
    mix.check(len(tail) >= 8, f"too few clicks after the mix: {len(tail)}")
    beat = sorted(tail)[len(tail) // 2]
    print(f"after the mix the incoming clicks came every {beat:.1f} ms")
    mix.check(abs(beat - 60000 / 124) < 4, f"after the mix the incoming song's beat is {beat:.1f} ms, not 483.9 ms")
    # each incoming click against the outgoing click of its beat; one the
    # fading outgoing song left under the detector's threshold has none
    nearest = [(t, min((t - o for o in out_at), key=abs)) for t in both]
    paired = [(t, d) for t, d in nearest if abs(d) < 250]
    print(f"{len(paired)} incoming clicks while the outgoing song sounded, at (s of the recording): offset to the "
          "nearest outgoing click (ms):\n" + " ".join(f"{t / 1000:.1f}:{d:+.0f}" for t, d in paired))
    late = [(round(t / 1000, 1), round(d)) for t, d in paired if abs(d) > ALIGNED_MS]
    mix.check(not late, f"the incoming song's clicks were not within {ALIGNED_MS} ms of the outgoing song's: {late}")
    mix.check(len(paired) >= max(8, 0.8 * len(nearest)), f"only {len(paired)} of {len(nearest)} incoming clicks met an "
              "outgoing click")
    print(f"every incoming click was within {ALIGNED_MS} ms of the outgoing song's click "
          f"(at most {max(abs(d) for _, d in paired)} ms)")


def main():
    missing = tool_missing()
    if missing:
        print(f"{missing} is not installed: run scripts/setup")
        return 1

    def attempt():
        global STANDIN
        with DesktopSession() as s, mix.sound_session(s) as env:
            songs = os.path.join(s.root, "songs")
            os.makedirs(songs, exist_ok=True)
            args = ["--song", "m0:20:220"]
            for i, (bpm, hz) in CLICKS.items():
                args += click_track(songs, i, bpm, hz)
            STANDIN = Standin(STANDIN_EXE).start(*args)
            try:
                automix(s, env)
            finally:
                STANDIN.stop()

    if mix.once_more_if_silent(attempt, mix.MIX_TRIES, AssertionError) != 0:
        return 1
    print("player automatic mix end to end passed")
    return 0


STANDIN = None

if __name__ == "__main__":
    sys.exit(main())
