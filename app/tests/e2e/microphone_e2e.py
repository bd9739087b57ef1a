#!/usr/bin/env python3
"""End to end: the shell's answer to the page's capture requests. The
microphone is a PulseAudio source (remapped from the monitor of a null sink)
fed by `paplay` of a generated 1000 Hz tone. The application's own page gets the
microphone and hears the tone through it; a camera, a camera with the
microphone, and a sub-frame the page makes itself get nothing; a document of
another origin in the window (a page on loopback, a secure context) is
refused the microphone. Then, signed
in on "/search", a click on the listen button records the tone, sends its
signature (header word, CRC-32 and sample field checked here) and ends in a
search for the match, with the microphone closed again.

  microphone_e2e.py APP STANDIN"""

import base64
import json
import math
import os
import struct
import subprocess
import sys
import time
import urllib.parse
import wave
import zlib

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import check, serve_loopback, signed_in  # noqa: E402
from frontend_session import AppRun, Standin, WindowManager  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SOUND = os.path.join(HERE, "..", "..", "..", "scripts", "testenv", "sound-server.sh")

# Once the page has loaded: each capture request's outcome, as one
# "MIC {json}" log line. The microphone's stream is measured for 2 s.
PROBE = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  const log = (o) => ipc.invoke("selftest_log", { line: "MIC " + JSON.stringify(o) }).catch(() => {});
  const refused = async (constraints) => {
    try {
      const s = await navigator.mediaDevices.getUserMedia(constraints);
      s.getTracks().forEach((t) => t.stop());
      return "granted";
    } catch (e) {
      return e.name;
    }
  };
  const microphone = async () => {
    try {
      const s = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
      const ctx = new AudioContext();
      const an = ctx.createAnalyser();
      an.fftSize = 2048;
      const mute = ctx.createGain();
      mute.gain.value = 0;
      ctx.createMediaStreamSource(s).connect(an);
      an.connect(mute).connect(ctx.destination);
      const buf = new Float32Array(an.fftSize);
      let peak = 0;
      for (let i = 0; i < 40; i++) {
        await new Promise((r) => setTimeout(r, 50));
        an.getFloatTimeDomainData(buf);
        for (const x of buf) peak = Math.max(peak, Math.abs(x));
      }
      const kinds = s.getTracks().map((t) => t.kind);
      s.getTracks().forEach((t) => t.stop());
      await ctx.close();
      return { outcome: "granted", kinds, peak };
    } catch (e) {
      return { outcome: e.name };
    }
  };
  const frame = () =>
    new Promise((resolve) => {
      const f = document.createElement("iframe");
      f.setAttribute("allow", "microphone");
      f.style.display = "none";
      const onMessage = (e) => {
        if (typeof e.data !== "string" || !e.data.startsWith("frame:")) return;
        window.removeEventListener("message", onMessage);
        f.remove();
        resolve(e.data.slice(6));
      };
      window.addEventListener("message", onMessage);
      f.src = "data:text/html," + encodeURIComponent(
        "<script>const m = navigator.mediaDevices; if (!m) parent.postMessage('frame:unavailable', '*');" +
        "else m.getUserMedia({ audio: true }).then((s) => { s.getTracks().forEach((t) => t.stop()); parent.postMessage('frame:granted', '*'); }," +
        " (e) => parent.postMessage('frame:' + e.name, '*'));<\/script>");
      document.body.appendChild(f);
      setTimeout(() => resolve("no answer"), 8000);
    });
  window.addEventListener("load", async () => {
    const out = { origin: location.origin, microphone: await microphone() };
    out.camera = await refused({ video: true });
    out.both = await refused({ audio: true, video: true });
    out.frame = await frame();
    await log(out);
    // Then the window shows a document of another origin.
    if (location.origin === "morvink://localhost") location.href = __FOREIGN__;
  });
})();
"""


# Signed in on "/search": the listen button's place and the path, as
# "LISTEN {json}" lines whenever they change.
LISTEN = signed_in("en") + r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "", moved = false;
  setInterval(() => {
    if (!moved && document.querySelector("nav.navigation") && location.pathname !== "/auth") {
      moved = true;
      history.pushState(null, "", "/search");
      dispatchEvent(new PopStateEvent("popstate", { state: null }));
    }
    const b = document.querySelector("[data-action=listen]");
    const r = b ? b.getBoundingClientRect() : null;
    const s = { path: decodeURIComponent(location.pathname), phase: b ? b.dataset.phase : null,
                at: r && r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null };
    const text = JSON.stringify(s);
    if (text !== last) {
      last = text;
      ipc.invoke("selftest_log", { line: "LISTEN " + text }).catch(() => {});
    }
  }, 100);
})();
"""
MATCH = {"match": {"title": "First Light", "artist": "Tara Vale", "query": "Tara Vale First Light"}}


def signature_problems(body):
    """What is wrong with a recognition request's signature, if anything."""
    sig = body.get("signature") or {}
    uri = sig.get("uri", "")
    prefix = "data:audio/vnd.shazam.sig;base64,"
    if not uri.startswith(prefix):
        return f"the signature is {uri[:60]!r}"
    data = base64.b64decode(uri[len(prefix):])
    word, crc = struct.unpack_from("<II", data, 0)
    samples = struct.unpack_from("<I", data, 40)[0] - 3840
    if word != 0xCAFE2580:
        return f"header word {word:#x}"
    if crc != zlib.crc32(data[8:]) & 0xFFFFFFFF:
        return "the CRC-32 does not match the bytes from 8 on"
    if sig.get("samplems") != samples * 1000 // 16000 or samples < 4000 * 16:
        return f"samplems {sig.get('samplems')} for {samples} samples"
    return None


def source_outputs(env):
    out = subprocess.run(["pactl", "list", "short", "source-outputs"], env=env, capture_output=True, text=True,
                         timeout=30).stdout
    return {line.split("\t")[0] for line in out.splitlines() if line.strip()}


def listen(s, standin, env):
    standin.fault("/api/v3/shazam", 200, json.dumps(MATCH))
    run = AppRun(s, APP, standin.url(), extra_init=LISTEN, name="listen")
    try:
        def wait(pred, what, timeout=40):
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                for l in list(run.lines):
                    if l.startswith("LOG LISTEN ") and pred(json.loads(l[len("LOG LISTEN "):])):
                        return json.loads(l[len("LOG LISTEN "):])
                time.sleep(0.1)
            raise AssertionError(f"timed out waiting for {what}\n" + run.log_tail())

        st = wait(lambda x: x["path"] == "/search" and x["at"], "the listen button on /search")
        before = source_outputs(env)  # the sound server's own readers of the monitors
        run.find_window()
        run.click(*st["at"])
        wait(lambda x: x["phase"] == "listening", "the listening phase")
        check(source_outputs(env) - before, "listening opened no recording stream")
        done = wait(lambda x: x["path"].startswith("/search/"), "the search for the match")
        check(done["path"] == "/search/Tara Vale First Light", f"the recognition ended on {done['path']}")
        sent = [json.loads(r["body"]) for r in standin.requests("/api/v3/shazam")]
        check(len(sent) == 1, f"{len(sent)} recognition requests")
        problem = signature_problems(sent[0])
        check(problem is None, f"the signature sent: {problem}")
        end = time.monotonic() + 10
        while time.monotonic() < end and source_outputs(env) - before:
            time.sleep(0.3)
        check(not source_outputs(env) - before, f"the microphone stayed open: {source_outputs(env) - before}")
    finally:
        run.stop()


# Another origin's document: its answer goes back to the loopback server.
FOREIGN = b"""<!doctype html><script>
const done = (o) => fetch("/result?" + encodeURIComponent(o));
navigator.mediaDevices ? navigator.mediaDevices.getUserMedia({ audio: true })
  .then((s) => { s.getTracks().forEach((t) => t.stop()); done("granted"); }, (e) => done(e.name))
  : done("unavailable");
</script>"""


def tone(path, seconds=60, hz=1000, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * hz * i / rate)))
                               for i in range(seconds * rate)))


def main():
    with DesktopSession() as s:
        sound_dir = os.path.join(s.root, "sound")
        p = subprocess.run(["bash", SOUND, "pulse", sound_dir, "e2e_out:48000:2", "e2e_mic:48000:1"],
                           capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            print("FAILED: could not start PulseAudio: " + p.stderr)
            return 1
        sound_env = dict(line.split("=", 1) for line in p.stdout.split() if "=" in line)
        env = s.env(sound_env)
        standin = Standin(STANDIN_EXE).start()
        feed = run = None
        try:
            # The web view lists no monitor sources as microphones: a source
            # remapped from the null sink's monitor stands for the microphone.
            subprocess.run(["pactl", "load-module", "module-remap-source", "master=e2e_mic.monitor",
                            "source_name=e2e_microphone", "channels=1"], env=env, check=True, timeout=30,
                           capture_output=True)
            subprocess.run(["pactl", "set-default-source", "e2e_microphone"], env=env, check=True, timeout=30)
            subprocess.run(["pactl", "set-default-sink", "e2e_out"], env=env, check=True, timeout=30)
            wav = os.path.join(s.root, "tone.wav")
            tone(wav)
            feed = subprocess.Popen(["paplay", "-d", "e2e_mic", wav], env=env)  # 60 s: both runs hear it
            os.environ.update(sound_env)
            foreign, asked = serve_loopback(lambda path: ("text/html", FOREIGN) if path == "/mic.html" else
                                            ("text/plain", b"") if path.startswith("/result") else None)
            foreign_url = f"http://127.0.0.1:{foreign.server_address[1]}/mic.html"
            run = AppRun(s, APP, standin.url(), extra_init=PROBE.replace("__FOREIGN__", json.dumps(foreign_url)),
                         name="microphone")
            end = time.monotonic() + 60
            lines = []
            while time.monotonic() < end and not lines:
                lines = [l for l in run.lines if l.startswith("LOG MIC ")]
                time.sleep(0.2)
            check(lines, "the page never reported its capture requests\n" + run.log_tail())
            got = json.loads(lines[0][len("LOG MIC "):])
            print("capture requests:", json.dumps(got))
            check(got["origin"] == "morvink://localhost", f"the probe ran at {got['origin']}")
            mic = got["microphone"]
            check(mic.get("outcome") == "granted" and mic.get("kinds") == ["audio"],
                  f"the page's own microphone request: {mic}")
            check(mic.get("peak", 0) > 0.05, f"the microphone did not hear the tone (peak {mic.get('peak')})")
            # Without a camera the web view answers these itself; they never get one.
            check(got["camera"] != "granted", "a camera request was granted")
            check(got["both"] != "granted", "a camera with the microphone was granted")
            check(got["frame"] != "granted", "a sub-frame got the microphone")
            end = time.monotonic() + 30
            while time.monotonic() < end and not any(p.startswith("/result") for p in asked):
                time.sleep(0.2)
            results = [urllib.parse.unquote(p.split("?", 1)[1]) for p in asked if p.startswith("/result?")]
            check(results == ["NotAllowedError"], f"another origin's request was answered {results} ({asked})")
            check(any("refused a capture request of " + foreign_url in l for l in run.stderr),
                  "the shell did not refuse the other origin's request")
            foreign.shutdown()
            run.stop()
            run = None
            wm = WindowManager(s)
            try:
                listen(s, standin, env)
            finally:
                wm.stop()
        except AssertionError as e:
            print("FAILED: " + str(e))
            return 1
        finally:
            if run:
                run.stop()
            if feed and feed.poll() is None:
                feed.terminate()
                feed.wait(10)
            standin.stop()
            subprocess.run(["bash", SOUND, "stop", sound_dir], capture_output=True, timeout=30)
    print("microphone end to end passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
