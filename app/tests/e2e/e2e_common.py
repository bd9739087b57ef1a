"""What the end-to-end drivers share: the page-side guard that keeps the
interface's own module script from running, the reading of a recorded
sink, the clock of a sink's first loud sample, and the system dialogs the
page opens."""

import array
import contextlib
import json
import math
import os
import select
import subprocess
import threading
import time

# Put first in an init script that alone talks to the bridge: the
# interface's module script is kept from running, so its own calls (menu
# reactions, port polls, messages) stay out of the run.
KEEP_INTERFACE_OUT = r"""
new MutationObserver((records) => {
  for (const r of records)
    for (const n of r.addedNodes)
      if (n.tagName === "SCRIPT" && n.type === "module") n.type = "text/plain";
}).observe(document, { childList: true, subtree: true });
"""


def tone_hz(samples, rate):
    """Over the steady middle half of the left channel: the pitch from the
    median period between rising zero crossings (a short dropout in the
    sound server does not move it), and the RMS."""
    left = samples[0::2]
    if len(left) < rate // 2:
        return 0.0, 0.0
    left = left[len(left) // 4: len(left) * 3 // 4]
    n = len(left)
    rising = [i - 1 + left[i - 1] / (left[i - 1] - left[i]) for i in range(1, n) if left[i - 1] < 0 <= left[i]]
    rms = (sum(x * x for x in left) / n) ** 0.5
    if len(rising) < 3:
        return 0.0, rms
    periods = sorted(b - a for a, b in zip(rising, rising[1:]))
    return rate / periods[len(periods) // 2], rms


def level_at(samples, hz, rate=48000, whole=False):
    """The amplitude of one frequency in the left channel (Goertzel over the middle half, or all)."""
    left = samples[0::2]
    if not whole:
        left = left[len(left) // 4: len(left) * 3 // 4]
    n = len(left)
    if n == 0:
        return 0.0
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in left:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / n


def record_sink(env, sink="e2e_out", seconds=1.5):
    """`seconds` of the sink's monitor as interleaved stereo floats at 48 kHz, counted in samples from the first
    that parec delivers. (Timed on the wall clock from its start, the recording lost what parec's start-up took:
    on a loaded machine most of a 1.2-s one, leaving too little to judge.)"""
    want = int(seconds * 48000) * 8
    proc = subprocess.Popen(["parec", "-d", sink + ".monitor", "--format=float32le", "--rate=48000", "--channels=2",
                             "--latency-msec=20"], env=env, stdout=subprocess.PIPE)
    data = bytearray()
    end = time.monotonic() + 30 + seconds
    try:
        while len(data) < want and time.monotonic() < end:
            if not select.select([proc.stdout], [], [], 1.0)[0]:
                continue
            chunk = proc.stdout.read1(want - len(data))
            if not chunk:
                break
            data += chunk
    finally:
        proc.kill()
        proc.wait()
    a = array.array("f")
    a.frombytes(bytes(data[: len(data) // 8 * 8]))
    return a


def read_report(out, returncode, expect):
    """The run's SELFTEST report and the problems found in it: a non-zero
    exit, a member other than `expect` says, a page error."""
    problems = []
    if returncode != 0:
        problems.append(f"exit code {returncode}")
    start = out.find("SELFTEST ")
    report = json.loads(out[start + 9:]) if start >= 0 else {}
    for k, v in expect.items():
        if report.get(k) != v:
            problems.append(f"{k}: expected {v!r}, got {report.get(k)!r}")
    if report.get("error"):
        problems.append("page error: " + report["error"])
    return report, problems


def serve_loopback(answer):
    """A threaded HTTP server on a free loopback port; `answer(path)` gives
    (content type, body bytes) for a GET, or None for a 404. Every answer
    allows any origin. Answers the server and the list of paths asked."""
    import http.server
    import threading

    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            requests.append(self.path)
            got = answer(self.path)
            if got is None:
                self.send_error(404)
                return
            kind, body = got
            self.send_response(200)
            self.send_header("content-type", kind)
            self.send_header("access-control-allow-origin", "*")
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv, requests


SOUND_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "testenv",
                            "sound-server.sh")


def start_pulse(root, sink="e2e_out"):
    """PulseAudio with one null sink under `root`/sound: (the client's
    environment, None) or (None, the failure text). Stop it with
    stop_pulse(root)."""
    p = subprocess.run(["bash", SOUND_SERVER, "pulse", os.path.join(root, "sound"), sink], capture_output=True,
                       text=True, timeout=60)
    if p.returncode != 0:
        return None, "could not start PulseAudio (run scripts/setup): " + p.stderr
    return dict(line.split("=", 1) for line in p.stdout.split() if "=" in line), None


def stop_pulse(root):
    subprocess.run(["bash", SOUND_SERVER, "stop", os.path.join(root, "sound")], capture_output=True, timeout=30)


def logged(run, tag):
    """The records a page script logged as "LOG TAG {json}" lines, oldest first."""
    head = f"LOG {tag} "
    return [json.loads(line[len(head):]) for line in list(run.lines) if line.startswith(head)]


def until_logged(run, tag, accept, what, timeout=30):
    """The newest "LOG TAG" record once `accept` takes it; an AssertionError naming `what` and the last record if
    none does within `timeout` seconds or the application ends first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end and run.proc.poll() is None:
        seen = logged(run, tag)
        if seen and accept(seen[-1]):
            return seen[-1]
        time.sleep(0.1)
    seen = logged(run, tag)
    raise AssertionError(f"timed out waiting for {what}; last {tag} record {seen[-1] if seen else None}\n"
                         + run.log_tail())


@contextlib.contextmanager
def background_build_paused():
    """Stops the build that .ci/run runs beside the suite (its group file in MORVINK_BACKGROUND_BUILD) while the
    block runs, for the runs whose sound a busy processor spoils; scripts/background-build decides whether the
    machine is small enough to need it. Nothing happens without one."""
    group = os.environ.get("MORVINK_BACKGROUND_BUILD")
    script = os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "background-build")

    def tell(action):
        if group:
            p = subprocess.run(["bash", script, action, group], capture_output=True, text=True, timeout=30)
            print(p.stdout.strip() or p.stderr.strip())

    tell("pause")
    try:
        yield
    finally:
        tell("resume")


def focus_dialog(env, title, timeout=30):
    """Waits for the visible window titled `title` (a file chooser the page opened), then gives it the
    keyboard; answers its id."""
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=env, capture_output=True, text=True, timeout=30)  # noqa: E731
    end = time.monotonic() + timeout
    win = ""
    while time.monotonic() < end and not win:
        found = xdo("search", "--onlyvisible", "--name", "^" + title + "$").stdout.split()
        win = found[-1] if found else ""
        if not win:
            time.sleep(0.2)
    if not win:
        raise AssertionError(f"the dialog \"{title}\" did not open")
    xdo("windowactivate", "--sync", win)
    xdo("windowfocus", "--sync", win)
    return win


def check(cond, text):
    """Stops the run with `text` when `cond` does not hold."""
    if not cond:
        raise AssertionError(text)


def expect(problems, cond, text):
    """Notes `text` among the run's problems when `cond` does not hold, and goes on."""
    if not cond:
        problems.append(text)


def shots_into(folder):
    """A `shot(session, name)` that saves the window's picture into `folder`, or does nothing without one."""

    def shot(session, name):
        if folder:
            os.makedirs(folder, exist_ok=True)
            session.screenshot(os.path.join(folder, name))

    return shot


def signed_in(lang=None, keep=False):
    """The first lines of a page script that open the application signed in with the stand-in's
    token (with `keep`, only where none is stored yet, so that a sign-out in the run holds), the
    notification prompt put off for a day, and the interface in `lang` when given."""
    token = 'localStorage.setItem("cookie:token", "standin-token");\n'
    out = ('if (!localStorage.getItem("cookie:token")) ' if keep else "") + token
    out += 'localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));\n'
    if lang:
        out += f'localStorage.setItem("cookie:morvink-locale", "{lang}");\n'
    return out


class SinkClock:
    """A null sink's monitor read as it arrives; each sample gets the wall
    time it reached us (chunk arrival less what follows it in the chunk).
    After arm(), wait() answers the time of the first sample above
    `threshold` (in the left channel, the right one, or either)."""

    RATE = 48000

    def __init__(self, env, sink="e2e_out", threshold=10 ** (-40 / 20)):
        self.proc = subprocess.Popen(["parec", "-d", sink + ".monitor", "--format=float32le", f"--rate={self.RATE}",
                                      "--channels=2", "--latency-msec=10"], env=env, stdout=subprocess.PIPE)
        self.threshold = threshold
        self.channels = (0, 1)
        self.first_loud = None
        self.armed_at = None
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                return
            now = time.monotonic()
            pending += chunk
            usable = len(pending) // 8 * 8
            a = array.array("f")
            a.frombytes(pending[:usable])
            pending = pending[usable:]
            frames = len(a) // 2
            with self.lock:
                if self.armed_at is None or self.first_loud is not None:
                    continue
                for i in range(frames):
                    if any(abs(a[2 * i + c]) > self.threshold for c in self.channels):
                        at = now - (frames - i) / self.RATE
                        if at >= self.armed_at:
                            self.first_loud = at
                        break

    def arm(self, channel=None):
        """From now on; `channel` 0 or 1 listens to that channel alone."""
        with self.lock:
            self.channels = (0, 1) if channel is None else (channel,)
            self.first_loud = None
            self.armed_at = time.monotonic()
        return self.armed_at

    def wait(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if self.first_loud is not None:
                    return self.first_loud
            time.sleep(0.005)
        return None

    def quiet(self, seconds=0.5, channel=None):
        """Waits until the sink (or `channel`) has been silent for `seconds`."""
        while True:
            self.arm(channel)
            if self.wait(seconds) is None:
                return

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
