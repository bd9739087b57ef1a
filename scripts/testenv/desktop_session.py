"""A throwaway desktop for end-to-end runs of the real application:
an Xvfb display on a free number, a private D-Bus session, and temporary
XDG folders, all removed afterwards."""

import os
import shutil
import subprocess
import tempfile
import time


class DesktopSession:
    def __init__(self, width=1600, height=1000):
        self.width = width
        self.height = height
        self.xvfb = None
        self.display = None
        self.root = tempfile.mkdtemp(prefix="morvink-e2e-")

    def __enter__(self):
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise RuntimeError("Xvfb is not installed: run scripts/setup")
        # Xvfb picks a free display itself and writes its number to the pipe,
        # so sessions started at the same moment never share one.
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                # -r: no key autorepeat. A driver's key press and release can
                # reach a busy server far apart, and a press held past the
                # repeat delay would be taken as several.
                [xvfb, "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
                 "-nolisten", "tcp", "-r"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        if number.strip().isdigit():
            n = int(number)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    self.display = f":{n}"
                    return self
                time.sleep(0.05)
        if self.xvfb.poll() is None:
            self.xvfb.kill()
        raise RuntimeError("could not start Xvfb")

    def __exit__(self, *exc):
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, extra=None):
        e = dict(os.environ)
        e.update({
            "DISPLAY": self.display,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "HOME": os.path.join(self.root, "home"),
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        for k in ("XDG_RUNTIME_DIR", "HOME"):
            os.makedirs(e[k], mode=0o700, exist_ok=True)
        if extra:
            e.update(extra)
        return e

    def command(self, argv):
        """Wraps argv in a private D-Bus session when one can be made."""
        runner = shutil.which("dbus-run-session")
        return ([runner, "--"] + argv) if runner else argv

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, timeout=30)

    def data_dir(self, identifier="app.morvink.desktop"):
        return os.path.join(self.root, "data", identifier)
