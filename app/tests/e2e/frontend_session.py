"""Helpers for the interface's end-to-end drivers: the service stand-in as a
process on a free loopback port (request log, faults), the application run
against it with a page-state reporter, a window manager, and real input.

The reporter is a document-start script: every 20 ms it sends the page's
state (language, direction, path, the alert line, the code field, the
focused text field, the offline notice, the session token) through
`selftest_log` as one `LOG STATE {json}` line whenever it changed, with the
page's clock. It also counts the Pause key presses the page has seen, the
marker AppRun.enter() reads typed text back by."""

import json
import os
import queue
import shutil
import signal
import subprocess
import threading
import time
import urllib.request

REPORTER = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "";
  let pauses = 0;
  addEventListener("keydown", (e) => { if (e.key === "Pause") pauses++; }, true);
  const state = () => {
    const root = document.documentElement;
    const alert = document.querySelector("[role=alert]");
    const code = document.querySelector("input[autocomplete=one-time-code]");
    const phone = document.querySelector("input[autocomplete=tel]");
    const rect = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };
    const text = document.body ? document.body.innerText : "";
    return { lang: root.lang, dir: root.dir, path: location.pathname, search: location.search,
      alert: alert ? alert.textContent : null, code: code ? code.value : null,
      phone: rect(phone), phoneValue: phone ? phone.value : null,
      offline: text.includes("You\u2019re offline") || text.includes("\u0622\u0641\u0644\u0627\u06cc\u0646 \u0647\u0633\u062a\u06cc"),
      token: localStorage.getItem("cookie:token"), history: history.length,
      menu: rect(document.querySelector(".window-chrome__menu")),
      menuBottom: (() => { const b = document.querySelector(".window-chrome__menu");
        return b ? b.getBoundingClientRect().bottom : null; })(),
      maximise: (() => { const b = document.querySelector(".window-chrome__buttons button:nth-child(2)");
        return b ? [b.getAttribute("aria-label")].concat(rect(b)) : null; })(),
      nav: (() => { const n = document.querySelector("nav.navigation"); return !!(n && n.offsetParent); })(),
      width: innerWidth, zoom: devicePixelRatio,
      chrome: (() => { const c = document.querySelector(".window-chrome"); return c ? c.getBoundingClientRect().height : null; })(),
      focus: document.activeElement ? document.activeElement.tagName : null,
      ...(() => { const f = document.activeElement;
        if (!(f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement)) return { field: null, fieldName: null };
        return { field: f.value, fieldName: f.name || f.getAttribute("autocomplete") || f.getAttribute("aria-label") || "" }; })(),
      pauses,
      probes: [...document.querySelectorAll("[data-e2e]")].map((el) => [el.dataset.e2e].concat(rect(el))),
      ready: !!document.querySelector("#root > *") };
  };
  const tick = () => {
    const s = state();
    const text = JSON.stringify(s);
    if (text !== last) {
      last = text;
      s.t = Math.round(performance.now());
      ipc.invoke("selftest_log", { line: "STATE " + JSON.stringify(s) }).catch(() => {});
    }
  };
  document.addEventListener("DOMContentLoaded", () => setInterval(tick, 20));
})();
"""


class Standin:
    """`morvink-service-standin` on a free loopback port."""

    def __init__(self, executable):
        self.executable = executable
        self.proc = None
        self.port = None

    def start(self, *args):
        """`args`: the stand-in's own options (`--song ID:SECONDS`, ...)."""
        self.proc = subprocess.Popen([self.executable, *args], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        self.proc = None

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def _post(self, path, body=b""):
        urllib.request.urlopen(urllib.request.Request(self.url(path), data=body, method="POST"), timeout=10).read()

    def fault(self, path, status, body=""):
        self._post(f"/__standin/fault?path={path}&status={status}", body.encode())

    def unfault(self, path):
        self._post(f"/__standin/unfault?path={path}")

    def clear(self):
        self._post("/__standin/clear")

    def requests(self, path=None):
        with urllib.request.urlopen(self.url("/__standin/requests"), timeout=10) as r:
            rows = [json.loads(l) for l in r.read().decode().splitlines() if l]
        if path:
            rows = [r for r in rows if r["target"].split("?")[0] == path]
        return rows


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name:
            return v
    return None


class WindowManager:
    def __init__(self, session):
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=session.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class AppRun:
    """One run of the application with the reporter (and `extra_init`)."""

    def __init__(self, session, app, standin_url, extra_init="", name="run", bus=None):
        self.session = session
        init = os.path.join(session.root, f"{name}.js")
        with open(init, "w") as f:
            f.write(REPORTER + extra_init)
        env = session.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init,
                           "MORVINK_SERVICE_URL": standin_url})
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        self.proc = subprocess.Popen([app] if bus else session.command([app]), env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.states = []
        self._new = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()
        self.window = None
        self._pid = self.proc.pid if bus else None

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            if line.startswith("LOG STATE "):
                s = json.loads(line[len("LOG STATE "):])
                self.states.append(s)
                self._new.put(s)

    @property
    def state(self):
        return self.states[-1] if self.states else {}

    def mark(self):
        return len(self.states)

    def wait(self, predicate, timeout=30, what="a page state", since=0):
        """The first state from index `since` on (see mark()) that `predicate` accepts."""
        end = time.monotonic() + timeout
        seen = since
        while time.monotonic() < end:
            while seen < len(self.states):
                s = self.states[seen]
                seen += 1
                if predicate(s):
                    return s
            try:
                self._new.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
        raise AssertionError(f"timed out waiting for {what}; last state {self.state}\n" + self.log_tail())

    def log_tail(self):
        return "\n".join(self.lines[-30:]) + "\nstderr:\n" + "".join(self.stderr[-30:])

    def find_window(self):
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.app_pid())],
                             env=self.session.env(), capture_output=True, text=True, timeout=30).stdout.split()
        self.window = out[-1]
        return self.window

    def app_pid(self):
        # dbus-run-session runs the application as its child.
        if os.path.basename(self.session.command(["x"])[0]) == "x":
            return self.proc.pid
        if self._pid:
            return self._pid
        for _ in range(100):
            kids = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout.split()
            for k in kids:
                try:
                    if os.path.basename(os.readlink(f"/proc/{k}/exe")) == "morvink":
                        self._pid = int(k)
                        return self._pid
                except OSError:
                    pass
            time.sleep(0.1)
        raise RuntimeError("the application process did not start")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.session.env(), check=True, timeout=30)

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.window or self.find_window(), str(x), str(y), "click", "1")

    def type(self, text):
        """Key presses for `text`, unchecked: text for the page goes through
        enter(). Characters outside the keymap (Persian digits) are typed one
        at a time: xdotool maps each to a spare key code for its press and
        back after it, and a client that reads the press only after the map
        changed back, as a starved one can, loses the character."""
        for ch in text:
            self.xdotool("type", "--delay", "40", ch)
            if not ch.isascii():
                time.sleep(0.05)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def focus(self, at, name=None, what="the text field", tries=5):
        """Clicks at(), the field's (x, y), until the page reports a text
        field focused (the one called `name`, see `fieldName`); under load
        a click can land while the window is still settling. A field that
        has the focus already (autofocus) keeps it through the click."""
        for attempt in range(tries):
            m = self.mark()
            self.click(*at())
            try:
                return self.wait(lambda x: x["field"] is not None and name in (None, x["fieldName"]), timeout=3,
                                 since=max(0, m - 1), what=f"{what} focused")
            except AssertionError:
                if attempt == tries - 1:
                    raise

    def settled(self, end, what):
        """Presses Pause, a key nothing in the application acts on, and
        answers the first page state that counted it: the page handles keys
        in the order they were pressed, so every key typed before it has been
        handled by then."""
        m = self.mark()
        n = self.state.get("pauses", 0)
        self.key("Pause")
        return self.wait(lambda x: x["pauses"] > n, timeout=max(1, end - time.monotonic()), since=m,
                         what=f"the page to handle the keys typed for {what}")

    def enter(self, text, name=None, read=None, shown=None, start="", submits=False, timeout=60, what="the typed text"):
        """Types `text` into a text field and reads it back until the field
        holds it, then answers that page state. Key presses can be lost on
        the way (see type()): the field is read once the page has handled
        every key typed (settled()), what is missing is typed again, and
        what is wrong is deleted back to the last right character first
        (from the end of the focused field).

        `read`(state) is the field's text in a page state, None while it is
        not there; by default the focused field's (the one called `name`).
        `shown`(typed) is what the field shows for the typed text (it may
        format it); `start` is the text the field held before, the caret at
        its end. A field that acts on its last character (`submits`) gets
        all but that one checked first, then the last one until the field
        no longer holds just the rest. One time-out for the whole entry."""
        if read is None:
            def read(s):
                return s["field"] if name in (None, s["fieldName"]) else None
        shown = shown or (lambda t: t)
        full = start + text
        body = full[:-1] if submits else full
        end = time.monotonic() + timeout
        s = self.wait(lambda x: read(x) is not None, timeout=timeout, since=max(0, self.mark() - 1),
                      what=f"the field for {what}")
        missing = body[len(start):]
        while True:
            # A character outside the keymap is the one press likely lost:
            # the field is read after each, so nothing typed after a lost one
            # has to be taken back.
            cut = next((i + 1 for i, c in enumerate(missing) if not c.isascii()), len(missing))
            self.type(missing[:cut])
            s = self.settled(end, what)
            value = read(s)
            if value is None:
                raise AssertionError(f"the field for {what} went away while it was typed into; last state {s}")
            if value == shown(body):
                break
            if time.monotonic() > end:
                raise AssertionError(f"timed out typing {what}: awaited {shown(body)!r}, the field holds {value!r}")
            right = max(k for k in range(len(body) + 1) if value.startswith(shown(body[:k])))
            extra = len(value) - len(shown(body[:right]))
            missing = body[right:]
            if extra:
                # Read again before typing on: a field that formats its text
                # can take more than one character away with one press.
                if s["field"] is not None:
                    self.key("ctrl+End")
                self.key(*["BackSpace"] * extra)
                missing = ""
        while submits:
            self.type(full[-1])
            s = self.settled(end, what)
            if read(s) != shown(body):
                break
            if time.monotonic() > end:
                raise AssertionError(f"timed out typing {what}: its last character {full[-1]!r} never reached the "
                                     f"field, which holds {shown(body)!r}")
        return s

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.kill(self.app_pid(), signal.SIGTERM)
            except (RuntimeError, ProcessLookupError):
                self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class SessionBus:
    """A D-Bus session bus of the driver's own, for recorders on it."""

    def __init__(self, session):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                     env=session.env(), stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def install_link_recorder(session):
    """Makes a recorder the desktop's https handler; answers the file it
    appends every opened address to."""
    opened = os.path.join(session.root, "opened.txt")
    script = os.path.join(session.root, "browser.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    env = session.env()
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n"
                "x-scheme-handler/http=e2e-browser.desktop\n")
    return opened


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def tool_missing():
    for t in ("Xvfb", "xdotool", "openbox", "import"):
        if not shutil.which(t):
            return t
    return None
