"""What the drivers share: the desktop session with the service stand-in
(with sound for the console drivers), the printing of a driver's outcome,
and one run of the application whose page script talks to
the driver in log lines: "LOG SHOT NAME" takes a screenshot, "LOG REPORT
{...}" ends the run with the page's report, and any other "LOG WORD ..."
line goes to the handler named WORD. Needs scripts/testenv on sys.path."""

import contextlib
import json
import os
import subprocess
import time

from desktop_session import DesktopSession
from e2e_common import record_sink, start_pulse, stop_pulse, tone_hz
from frontend_session import AppRun, Standin, WindowManager, tool_missing


def drive_page(s, app, standin_url, init, name, shots=None, handlers=None, timeout=150):
    """Answers (report or None, the run's lines, its standard error)."""
    handlers = handlers or {}
    run = AppRun(s, app, standin_url, extra_init=init, name=name)
    report = None
    seen = 0
    end = time.monotonic() + timeout
    try:
        while time.monotonic() < end and report is None and run.proc.poll() is None:
            while seen < len(run.lines):
                line = run.lines[seen]
                seen += 1
                if not line.startswith("LOG "):
                    continue
                word, _, rest = line[4:].partition(" ")
                if word == "SHOT" and shots:
                    os.makedirs(shots, exist_ok=True)
                    s.screenshot(os.path.join(shots, rest))
                elif word == "REPORT":
                    report = json.loads(rest)
                elif word in handlers:
                    handlers[word](run, rest)
            time.sleep(0.05)
    finally:
        lines = list(run.lines)
        stderr = list(run.stderr)
        run.stop()
    return report, lines, stderr


def sink_recorder(s, heard):
    """A handler for "LOG REC TAG SINK" lines: records 1.2 s of SINK's monitor into heard[TAG] as (pitch, RMS)."""

    def rec(run, rest):
        tag, sink = rest.split(" ", 1)
        heard[tag] = tone_hz(record_sink(s.env(), sink, 1.2), 48000)

    return rec


def window_origin(s, run):
    """The screen position of the run's window, where the page's (0, 0) is."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", run.window or run.find_window()],
                         env=s.env(), capture_output=True, text=True, timeout=30).stdout
    geo = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(geo["X"]), int(geo["Y"])


@contextlib.contextmanager
def standin_session(standin_exe, standin_args=(), sink=None, prepare=None, size=()):
    """Xvfb (of `size`, (width, height), when given) with a window manager, PulseAudio with the null sink `sink`
    ("NAME:RATE:CHANNELS") when one is named (none: no sound server), and the service stand-in started with
    `standin_args`: yields (session, stand-in). `prepare`(session) runs before the window manager starts. The
    stand-in is stopped at the end, also when the driver stopped it and started it again. Raises SystemExit(1)
    when a tool or the sound server is missing."""
    missing = tool_missing()
    if missing:
        print(f"FAILED: {missing} is not installed (run scripts/setup)")
        raise SystemExit(1)
    with DesktopSession(*size) as s:
        if sink:
            env, failure = start_pulse(s.root, sink)
            if failure:
                print("FAILED: " + failure)
                raise SystemExit(1)
            os.environ.update(env)
        if prepare:
            prepare(s)
        wm = WindowManager(s)
        standin = Standin(standin_exe).start(*standin_args)
        try:
            yield s, standin
        finally:
            standin.stop()
            wm.stop()
            if sink:
                stop_pulse(s.root)


def console_session(standin_exe, prepare=None, standin_args=(), sink="e2e_a:48000:2"):
    """A standin_session with sound: the null sink `sink`, by default "e2e_a"."""
    return standin_session(standin_exe, standin_args, sink, prepare)


def run_checks(body, passed, more=None, problems=None):
    """Runs a driver's `body`() and answers its exit code. An AssertionError it raises, with whatever it noted in
    `problems` on the way, is printed as "FAILED: ..." followed by what `more`() adds (a run's log tail, say), and
    answers 1; otherwise `passed` (when given) is printed and 0 answered."""
    problems = [] if problems is None else problems
    try:
        body()
    except AssertionError as e:
        problems.append(str(e))
    if problems:
        tail = more() if more else ""
        print("FAILED: " + "\n".join(problems) + ("\n" + tail if tail else ""))
        return 1
    if passed:
        print(passed)
    return 0
