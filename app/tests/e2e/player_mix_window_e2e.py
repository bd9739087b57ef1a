#!/usr/bin/env python3
"""End to end: the incoming song's stretch window in an automatic mix of two
click tracks (a 1-kHz click at 120 BPM into a 2.5-kHz click at 124 BPM) at
the PulseAudio null sink. The outgoing song plays from the browser
database; the incoming one is not there when its window is read, so the
read goes through the local API, which answers from its song cache. A
page-side reporter logs every ranged read of a song by the page with the
`content-range` of its answer (the stand-in only sees the song cache's
fetches, not these ranges).

1. The stand-in sends the incoming song slowly: its window is read in
   successive ranges, each starting where the answer before ended, to the
   file's end, and the mix is tempo-matched (the incoming clicks come at
   the outgoing song's beat as the mix begins).
2. The incoming song is a WAV file of over 15 MiB with a 5.5-MiB "JUNK"
   chunk ahead of its samples: the window read stops at 5 MiB, no whole
   read follows, and the mix still happens at fixed tempo: both songs sound
   together, the incoming clicks come at their own beat while both sound
   and after, the bar moves to the incoming song and no element fails.

  player_mix_window_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, HERE)
import player_automix_e2e as automix  # noqa: E402
import player_mix_e2e as mix  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402
from frontend_session import AppRun, Standin, header, tool_missing  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
MiB = 1024 * 1024
WINDOW_BYTES = 5 * MiB
(OUT_BPM, OUT_HZ), (IN_BPM, IN_HZ) = automix.CLICKS.values()
OUT_ID, IN_ID = automix.CLICKS

# Every ranged read of a song by the page's fetch, with its answer. 3 s
# after the incoming song's window has been read, the preload worker fetches
# that song into the database too (as the player's own preloading does
# later), so that its element plays from there; "LOG PRELOADED" says when
# it is in.
RANGE_REPORTER = r"""
(() => {
  const plain = window.fetch;
  const log = (line) => window.__MORVINK_IPC__.invoke("selftest_log", { line }).catch(() => {});
  const preload = () => {
    window.__e2ePreload([OUT_ID, IN_ID]);
    const poll = setInterval(() => {
      const open = indexedDB.open("morvink");
      open.onsuccess = () => {
        const db = open.result;
        const count = db.transaction("preload").objectStore("preload").count(IN_ID);
        count.onsuccess = () => {
          if (count.result) clearInterval(poll), log("PRELOADED " + JSON.stringify({ at: Date.now() }));
          db.close();
        };
      };
    }, 250);
  };
  window.fetch = async function (input, init) {
    const asked = new Headers((init && init.headers) || (input instanceof Request ? input.headers : undefined)).get("range");
    const song = asked && /\/api\/mp3\/([^?#]+)/.exec(String(input instanceof Request ? input.url : input));
    if (!song) return plain.apply(this, arguments);
    const report = (o) => log("RANGE " + JSON.stringify({ song: song[1], asked, ...o, at: Date.now() }));
    try {
      const res = await plain.apply(this, arguments);
      const answered = res.headers.get("content-range");
      report({ status: res.status, answered });
      const [, last, size] = /(\d+)\/(\d+)$/.exec(answered || "") || [];
      if (song[1] === IN_ID && Number(last) + 1 >= Math.min(Number(size), WINDOW_BYTES)) setTimeout(preload, 3000);
      return res;
    } catch (e) {
      report({ failed: String(e) });
      throw e;
    }
  };
})();
""".replace("OUT_ID", json.dumps(OUT_ID)).replace("IN_ID", json.dumps(IN_ID)).replace("WINDOW_BYTES", str(WINDOW_BYTES))


def seed():
    # only the outgoing song goes to the database first; automatic mix chosen
    out = automix.seed().replace(json.dumps(list(automix.CLICKS)), json.dumps([OUT_ID]))
    out += "localStorage.setItem('morvink_crossfade_v4', JSON.stringify({ enabled: true }));\n"
    out += "localStorage.setItem('morvink_automix_v2', JSON.stringify({ enabled: true }));\n"
    return out + RANGE_REPORTER


def junk_ahead(wav):
    """The song's WAV file (over 15 MiB) with a "JUNK" chunk of 5.5 MiB after its format chunk: nothing in its first
    5 MiB can be decoded."""
    with open(wav, "rb") as f:
        data = f.read()
    fmt_end = 20 + int.from_bytes(data[16:20], "little")
    mix.check(data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt ", "sox wrote no plain WAV file")
    junk = b"JUNK" + (11 * MiB // 2).to_bytes(4, "little") + bytes(11 * MiB // 2)
    body = b"WAVE" + data[12:fmt_end] + junk + data[fmt_end:]
    out = wav[:-4] + "-junk.wav"
    with open(out, "wb") as f:
        f.write(b"RIFF" + len(body).to_bytes(4, "little") + body)
    mix.check(len(body) > 15 * MiB, "the WAV file is not over 15 MiB")
    return out


def ranges(run):
    return [json.loads(l[len("LOG RANGE "):]) for l in list(run.lines) if l.startswith("LOG RANGE ")]


def window_read(run):
    reads = [r for r in ranges(run) if r["song"] == IN_ID and r.get("answered")]
    if not reads:
        return False
    last, size = map(int, reads[-1]["answered"].split("-")[1].split("/"))
    return last + 1 >= min(size, WINDOW_BYTES)


def mix_into_incoming(s, env, name, read=lambda: None):
    """The first song to its end and the mix into the second; `read` runs once the page has read the incoming
    song's window. The sink's samples, the page's ranged reads of the incoming song and the report when the mix
    began."""
    run = AppRun(s, APP, STANDIN.url(), extra_init=seed(), name=name)
    try:
        mix.until(run, lambda x: x["title"] == "Lead" and x["play"], "the bar with the stored queue")
        mix.check(mix.reports(run)[-1]["mode"] == automix.AUTOMIX_FA, f"the mode is {mix.reports(run)[-1]['mode']}")
        mix.STANDIN, mix.TONES = STANDIN, {OUT_ID: OUT_HZ}
        mix.preloaded()
        mix.main_window(run)
        run.key("ctrl+Right")
        st = mix.until(run, lambda x: x["title"] == f"Click {OUT_BPM}", "the first song", 10)
        time.sleep(1.0)
        run.click(*st["play"])
        mix.until(run, lambda x: (x["time"] or 0) >= 8, "the first song at 8 s", 30)
        rec = mix.Recording(env, automix.SONG_SECONDS - 8 + 12)  # to a few seconds past the mix
        end = time.monotonic() + 20
        while not any(l.startswith("LOG PRELOADED") for l in run.lines):
            mix.check(time.monotonic() < end, f"the incoming song's window was not read: {ranges(run)}")
            if read and window_read(run):
                read, _ = None, read()
            time.sleep(0.1)
        began = mix.until(run, lambda x: x["playing"] == 2, "the mix under way", automix.SONG_SECONDS)
        mix.until(run, lambda x: x["playing"] == 1 and x["title"] == f"Click {IN_BPM}", "the end of the mix", 40)
        time.sleep(4.0)  # some of the incoming song alone
        mix.still_running(run, "after the automatic mix")
        errors = [x for x in mix.reports(run) if x["error"]]
        mix.check(not errors, f"an element failed: {errors[:1]}")
        mix.check(began["srcs"].count("blob:") == 2, f"the incoming song was not in the database in time: {began}")
        return rec.samples(), [r for r in ranges(run) if r["song"] == IN_ID], began
    finally:
        if mix.SHOTS:
            os.makedirs(mix.SHOTS, exist_ok=True)
            with open(os.path.join(mix.SHOTS, mix.per_try(f"player-{name}-reports.json")), "w") as f:
                json.dump({"reports": mix.reports(run), "ranges": ranges(run), "exit": run.proc.poll(),
                           "lines": [l for l in list(run.lines) if not l.startswith("LOG MIX ")]}, f)
        run.stop()


def successive(reads, size, upto):
    """The page's reads: successive 206 answers from byte 0, each starting where the one before ended, to `upto`
    bytes of a file of `size`."""
    print(f"the page read the incoming song's window in {len(reads)} ranges: "
          + ", ".join(f"{r['asked']} -> {r.get('answered')}" for r in reads))
    mix.check(reads and all(r.get("status") == 206 for r in reads), f"the window reads were answered {reads}")
    at = 0
    for r in reads:
        mix.check(r["asked"] == f"bytes={at}-{WINDOW_BYTES - 1}", f"the read after byte {at} asked {r['asked']}")
        first, last = map(int, r["answered"].split()[1].split("/")[0].split("-"))
        mix.check(first == at and r["answered"].endswith(f"/{size}"), f"the answer {r['answered']} after byte {at}")
        at = last + 1
    mix.check(at == upto, f"the window read ended at byte {at}, not {upto}")


def cache_only(reads):
    """The stand-in sees the song cache's fetches of the incoming song, not the page's ranges."""
    seen = [(r["method"], header(r, "range")) for r in STANDIN.requests(f"/api/mp3/{IN_ID}")]
    print(f"the stand-in saw the incoming song fetched as {seen}")
    mix.check(not {r["asked"] for r in reads} & {h for _, h in seen}, "a page's range went through to the stand-in")


def clicks(samples, name):
    """The outgoing song's beats (ms) at the sink, and the incoming song's while both sounded and after."""
    mix.require_sound(samples)
    out_at, in_at = (automix.onsets(automix.envelope(samples, hz)) for hz in (OUT_HZ, IN_HZ))
    if mix.SHOTS:
        with open(os.path.join(mix.SHOTS, f"player-{name}-clicks.json"), "w") as f:
            json.dump({"outgoing": out_at, "incoming": in_at}, f)
    both = [t for t in in_at if out_at[0] <= t <= out_at[-1]]
    mix.check(len(out_at) > 20 and len(both) >= 6, f"the songs' clicks never sounded together: {out_at[-8:]} / "
              f"{in_at[:8]}")
    gaps = lambda at: [b - a for a, b in zip(at, at[1:])]  # noqa: E731
    during, after = gaps(both), gaps([t for t in in_at if t > out_at[-1]])
    print(f"{len(both)} incoming clicks while the outgoing song sounded, {len(after)} beats after it; "
          f"incoming beats (ms) as the mix began: {' '.join(f'{d:.0f}' for d in during[:8])}")
    return gaps(out_at), during, after


def stretched(samples):
    """The incoming clicks came at the outgoing song's beat as the mix began."""
    first = clicks(samples, "window-ranged")[1][:8]
    beat = sorted(first)[len(first) // 2]
    mix.check(abs(beat - 60000 / OUT_BPM) < 4, f"the incoming song was not tempo-matched: its beat was {beat:.1f} ms")


def fixed_tempo(samples):
    """Both songs at rate 1: each click track at its own beat, the incoming one while both sounded and after."""
    outgoing, during, after = clicks(samples, "window-unreadable")
    own = 60000 / IN_BPM
    mix.check(abs(sorted(during)[len(during) // 2] - own) < 4, "while both sounded the incoming beat was not its own")
    off = [round(d) for d in during + after if abs(d - own * max(1, round(d / own))) > 8]
    # (a few may catch a hiccup of the sound server, which shifts both songs' clicks)
    mix.check(len(after) >= 8 and len(off) <= len(during + after) // 10, f"incoming beats away from its own {own:.1f} ms: "
              f"{off}")
    mix.check(abs(sorted(outgoing)[len(outgoing) // 2] - 60000 / OUT_BPM) < 4, "the outgoing song left rate 1")


def ranged_window(s, env):
    args, size = standin_args(s)
    STANDIN.start(*args)
    # until the window is read, the song reaches the local API at 256 KiB every 40 ms, so that it answers while
    # the song cache fills
    path = f"/api/mp3/{IN_ID}"
    STANDIN._post(f"/__standin/fault?path={path}&burst=262144&gap=40")
    try:
        samples, reads, _ = mix_into_incoming(s, env, "window-ranged", lambda: STANDIN.unfault(path))
        cache_only(reads)
    finally:
        STANDIN.stop()
    successive(reads, size, size)
    mix.check(len(reads) >= 2, "the window came in one answer")
    stretched(samples)
    print("the incoming song's window was read in successive ranges and the mix was tempo-matched")


def unreadable_window(s, env):
    args, size = standin_args(s, junk=True)
    STANDIN.start(*args)
    try:
        samples, reads, began = mix_into_incoming(s, env, "window-unreadable")
    finally:
        STANDIN.stop()
    successive(reads, size, WINDOW_BYTES)
    mix.check(reads[-1]["at"] < began["at"], "the window read had not ended when the mix began")
    fixed_tempo(samples)
    print("with its first 5 MiB undecodable and over 15 MiB, the incoming song mixed at fixed tempo")


def standin_args(s, junk=False):
    """The stand-in's options: the two click tracks, the incoming one as a file over 15 MiB whose first 5 MiB do not
    decode with `junk`."""
    songs = os.path.join(s.root, "songs")
    os.makedirs(songs, exist_ok=True)
    args = {i: automix.click_track(songs, i, bpm, hz) for i, (bpm, hz) in automix.CLICKS.items()}
    if junk:
        args[IN_ID][1] = f"{IN_ID}:{junk_ahead(os.path.join(songs, f'{IN_ID}-song.wav'))}"
    return ["--song", "m0:20:220", *args[OUT_ID], *args[IN_ID]], os.path.getsize(args[IN_ID][1].split(":", 1)[1])


def main():
    global STANDIN
    missing = tool_missing()
    if missing:
        print(f"{missing} is not installed: run scripts/setup")
        return 1
    STANDIN = Standin(STANDIN_EXE)
    # each in a session of its own: the browser database must not keep the other's incoming song
    for scenario in (ranged_window, unreadable_window):
        def attempt(scenario=scenario):
            with DesktopSession() as s:
                try:
                    with mix.sound_session(s) as env:
                        scenario(s, env)
                finally:
                    STANDIN.stop()

        if mix.once_more_if_silent(attempt, mix.MIX_TRIES - 1, AssertionError) != 0:
            return 1
    print("player mix window end to end passed")
    return 0


STANDIN = None

if __name__ == "__main__":
    sys.exit(main())
