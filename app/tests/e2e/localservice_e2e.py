#!/usr/bin/env python3
"""End to end: the application against the local service, as scripts/run
starts them. A folder of three tones made by sox and tagged by ffmpeg as the
album "Harbour Lights" (one with an embedded cover) is the service's music;
the first start signs in (in Persian) with a phone number and the code the
service printed on its own output, a wrong code refused first; the home
shows the album's card, its page lists the three songs in track order and
Play sounds the first one on a PulseAudio null sink. A restart in English
keeps the sign-in and shows the same album. Screenshots of the sign-in,
the home and the album page in both languages.

  localservice_e2e.py APP LOCAL_SERVICE SCREENSHOT_DIR"""

import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import check, shots_into, start_pulse, stop_pulse  # noqa: E402
from frontend_session import AppRun, WindowManager, tool_missing  # noqa: E402
from catalogue_play_e2e import REPORTER as PLAY_REPORTER, Page, level_dbfs  # noqa: E402

APP, SERVICE_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
shot = shots_into(SHOTS)
PHONE = "09123456789"
WRONG_CODE_FA = "این کد درست نیست. بررسی کن و دوباره امتحان کن."
ALBUM = "Harbour Lights"
SONGS = [("b.mp3", "Second Wave", ALBUM, 2, True), ("a.mp3", "First Wave", ALBUM, 1, False),
         ("c.mp3", "Third Wave", ALBUM, 3, False), ("d.mp3", "Night Bus", "Late Lines", 1, False)]
QUIET = r"""
localStorage.setItem("morvink:standalone-notification-prompt-snoozed-until", String(Date.now() + 86400000));
"""
ENGLISH = 'localStorage.setItem("cookie:morvink-locale", "en");\n'


def make_music(root):
    music = os.path.join(root, "music")
    os.makedirs(music, exist_ok=True)
    cover = os.path.join(root, "cover.png")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=0xd5803a:s=64x64", "-frames:v", "1", cover],
                   **quiet)
    for i, (name, title, album, track, with_cover) in enumerate(SONGS):
        tone = os.path.join(root, f"tone{i}.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", tone, "synth", "30", "sine", str(330 + 110 * i)], **quiet)
        cmd = ["ffmpeg", "-nostdin", "-y", "-i", tone]
        if with_cover:
            cmd += ["-i", cover, "-map", "0", "-map", "1", "-c:v", "copy", "-metadata:s:v", "comment=Cover (front)"]
        cmd += ["-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3", "-metadata", f"title={title}",
                "-metadata", "artist=Tara Vale", "-metadata", f"album={album}", "-metadata", f"track={track}",
                os.path.join(music, name)]
        subprocess.run(cmd, **quiet)
    return music


class Service:
    """morvink-local-service on the folder, its output kept line by line."""

    def __init__(self, music, state):
        self.proc = subprocess.Popen([SERVICE_EXE, music, "--state", state], stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline().split()
        check(first[:1] == ["PORT"], f"the service began with {first}")
        self.port = int(first[1])
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(l.rstrip("\n") for l in self.proc.stdout), daemon=True).start()

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def get(self, path):
        with urllib.request.urlopen(self.url(path), timeout=10) as r:
            return json.loads(r.read())

    def code(self, since, timeout=20):
        """The code printed for PHONE after line `since`."""
        prefix = f"[local service] Sign-in code for {PHONE}: "
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for line in self.lines[since:]:
                if line.startswith(prefix):
                    return line[len(prefix):]
            time.sleep(0.05)
        raise AssertionError(f"no code printed; the service said {self.lines}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def sign_in(s, run, service):
    st = run.wait(lambda x: x["path"] == "/auth" and x["phone"], what="the sign-in screen")
    check(st["lang"] == "fa" and st["dir"] == "rtl", f"first start is {st['lang']}/{st['dir']}")
    time.sleep(0.8)  # the screen's entrance, for the picture
    shot(s, "localservice-signin-fa.png")
    run.find_window()
    run.focus(lambda: run.state["phone"], what="the phone field")
    run.enter(PHONE, read=lambda x: x["phoneValue"], shown=lambda t: f"{t[:4]} {t[4:7]} {t[7:]}", what="the phone number")
    since = len(service.lines)
    m = run.mark()
    run.key("Return")
    run.wait(lambda x: x["code"] == "", what="the code step", since=m)
    code = service.code(since)
    check(len(code) == 5 and code.isdigit(), f"the printed code {code!r}")
    wrong = "00000" if code != "00000" else "11111"
    m = run.mark()
    run.enter(wrong, read=lambda x: x["code"], submits=True, what="a wrong code")
    run.wait(lambda x: x["alert"] == WRONG_CODE_FA, what="the wrong code refused", since=m)
    run.wait(lambda x: x["code"] == "", what="the code field cleared", since=m)
    m = run.mark()
    run.enter(code, read=lambda x: x["code"], submits=True, what="the printed code")
    done = run.wait(lambda x: x["path"] != "/auth" and x["ready"], timeout=20, what="signed in", since=m)
    check(done["token"] and done["token"] != "standin-token", f"the token {done['token']!r}")


def album_page(s, run, page, album, lang):
    st = page.wait(lambda x: x["path"] in ("/", "/home") and x["links"].get(f"/album/{album}"), "the album's card on the home")
    time.sleep(0.8)  # the cover pictures load
    shot(s, f"localservice-home-{lang}.png")
    run.find_window()
    run.click(*st["links"][f"/album/{album}"])
    page.wait(lambda x: x["path"] == f"/album/{album}" and x["rows"] >= 3, "the album page")
    time.sleep(0.5)
    shot(s, f"localservice-album-{lang}.png")


def main():
    missing = tool_missing()
    if missing:
        print(f"{missing} is not installed: run scripts/setup")
        return 1
    with DesktopSession() as s:
        sound_env, failure = start_pulse(s.root)
        if failure:
            print("FAILED: " + failure)
            return 1
        os.environ.update(sound_env)
        env = s.env(sound_env)
        wm = WindowManager(s)
        service = Service(make_music(s.root), os.path.join(s.root, "service", "state.sqlite"))
        run = None
        try:
            # what the service serves: one album of the three songs, in track order
            home = service.get("/api/v3/sections/home")
            albums = [i for sec in home["sections"] if sec["id"] == "albums" for i in sec["items"]]
            check([a["name"] for a in albums] == [ALBUM, "Late Lines"], f"the albums {albums}")
            album = albums[0]["id"]
            uri = urllib.parse.quote(json.dumps({"uri": "spotify:album:" + album}))
            tracks = service.get(f"/api/v3/album/{uri}")["tracks"]
            check([t["name"] for t in tracks] == ["First Wave", "Second Wave", "Third Wave"], f"the album's songs {tracks}")
            ids = [t["id"] for t in tracks]

            run = AppRun(s, APP, service.url(), extra_init=QUIET + PLAY_REPORTER, name="first")
            sign_in(s, run, service)
            page = Page(run)
            album_page(s, run, page, album, "fa")
            page.press("play")
            st = page.wait(lambda x: x["queue"] == ids and x["index"] == 0 and x["playing"] and (x["time"] or 0) >= 1,
                           "the album playing from its first song", timeout=30)
            check(st["title"] in (None, "First Wave"), f"the player shows {st['title']}")
            level = level_dbfs(env)
            check(level > -40, f"the sink carried {level:.1f} dBFS while the album played")
            run.stop()

            # a restart keeps the sign-in, now in English
            run = AppRun(s, APP, service.url(), extra_init=QUIET + ENGLISH + PLAY_REPORTER, name="english")
            st = run.wait(lambda x: x["ready"] and x["path"] != "/auth", what="the signed-in start")
            check(st["lang"] == "en", f"the second start is {st['lang']}")
            album_page(s, run, Page(run), album, "en")
            check(not any("token" in l.lower() for l in service.lines), f"the service printed a token: {service.lines}")
        except AssertionError as e:
            print("FAILED: " + str(e))
            if run:
                print(run.log_tail())
            return 1
        finally:
            if run:
                run.stop()
            service.stop()
            wm.stop()
            stop_pulse(s.root)
    print("local service end to end passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
