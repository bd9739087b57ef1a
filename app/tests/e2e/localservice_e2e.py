#!/usr/bin/env python3
"""End to end: the application against the local service, as scripts/run
starts them. A folder of three tones made by sox and tagged by ffmpeg as the
album "Harbour Lights" (one with an embedded cover) is the service's music;
the first start signs in (in Persian) with a phone number and the code the
service printed on its own output, a wrong code refused first; the home
shows the album's card, its page lists the three songs in track order and
Play sounds the first one on a PulseAudio null sink. The header's DJ button
then opens "/dj" with that song on deck A; the DJ browser's search finds the
album's songs at the service, loads "Second Wave" on deck B, stars "Third
Wave" and puts "Second Wave" in a new local playlist; both decks play and
both tones are heard at the sink. Both programs then stop, and a restart of
the service (on the same port and state file) and of the application in
English keeps the sign-in, the album, the star and the playlist. Everything
is clicked and typed with real X input. Screenshots of the sign-in, the
home, the album page and the DJ page in both languages.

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
from e2e_common import level_at, record_sink  # noqa: E402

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
PLAYLIST = "Road trip"
# the tones of the songs (330 + 110 × their place in SONGS)
HZ = {title: 330 + 110 * i for i, (_, title, *_) in enumerate(SONGS)}
# The DJ page's decks, browser rows, sources, menu and fields with the
# centres of what a user clicks, as "DJ {json}" lines whenever they change;
# elsewhere the header's DJ button.
DJ_REPORTER = r"""
(() => {
  const ipc = window.__MORVINK_IPC__;
  let last = "";
  const centre = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
    return r.width ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null; };
  const text = (el) => (el ? el.textContent.trim() : null);
  setInterval(() => {
    const deck = (x) => {
      const root = document.querySelector(`[data-deck="${x}"]`);
      const play = root && root.querySelector(".dj-panel__play");
      return play ? { title: text(root.querySelector(".dj-deck__title")), ready: !play.disabled,
        playing: text(play) === "❚❚", play: centre(play) } : null;
    };
    const s = {
      path: location.pathname, cta: centre(document.querySelector(".dj-cta")),
      decks: [deck("a"), deck("b")],
      rows: [...document.querySelectorAll(".dj-browser__row")].map((r) => {
        const load = r.querySelectorAll(".dj-browser__load button");
        const star = r.querySelector(".dj-browser__star");
        return { name: text(r.querySelector(".dj-browser__name")), at: centre(r.querySelector(".dj-browser__name")),
          a: centre(load[0]), b: centre(load[1]), star: centre(star), starred: star ? star.getAttribute("aria-pressed") : null };
      }),
      sources: [...document.querySelectorAll(".dj-browser__source")].map((b) => ({
        name: text(b.firstChild), count: text(b.querySelector(".dj-browser__count")), at: centre(b) })),
      menu: [...document.querySelectorAll(".dj-menu [role='menuitem']")].map((b) => ({ label: text(b), at: centre(b) })),
      search: centre(document.querySelector("input[type='search'].dj-browser__search")),
      naming: centre(document.querySelector("input.dj-browser__search:not([type='search'])")),
    };
    const line = JSON.stringify(s);
    if (line !== last) {
      last = line;
      ipc.invoke("selftest_log", { line: "DJ " + line }).catch(() => {});
    }
  }, 100);
})();
"""
# The DJ browser's words for the playlist menu, in the language of each run.
MENU = {"fa": ("افزودن به پلی‌لیست", "پلی‌لیست جدید"), "en": ("Add to playlist", "New playlist")}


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

    def __init__(self, music, state, port=None):
        args = [SERVICE_EXE, music, "--state", state] + (["--port", str(port)] if port else [])
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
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


class Dj(Page):
    """The DJ page's reported state, and real clicks on what it reports."""

    def __init__(self, run):
        super().__init__(run, "DJ")

    def row(self, st, name):
        return next((r for r in st["rows"] if r["name"] == name and r["a"]), None)

    def open(self):
        """The header's DJ button, then the console's decks."""
        st = self.wait(lambda x: x["cta"], "the DJ button")
        self.run.click(*st["cta"])
        return self.wait(lambda x: x["path"] == "/dj" and x["decks"][0] and x["search"], "the DJ page", timeout=60)

    def search(self, text, names):
        st = self.wait(lambda x: x["search"], "the search field")
        self.run.click(*st["search"])
        self.run.type(text)
        return self.wait(lambda x: all(self.row(x, n) for n in names), f"the rows {names}")

    def to_new_playlist(self, name, lang):
        add, new = MENU[lang]
        st = self.wait(lambda x: self.row(x, "Second Wave"), "the row of Second Wave")
        at = self.row(st, "Second Wave")["at"]
        self.run.xdotool("mousemove", "--window", self.run.window, str(at[0]), str(at[1]), "click", "3")
        st = self.wait(lambda x: any(m["label"].startswith(add) for m in x["menu"]), f'the menu item "{add}"')
        self.run.click(*next(m["at"] for m in st["menu"] if m["label"].startswith(add)))
        st = self.wait(lambda x: any(new in m["label"] for m in x["menu"]), f'the menu item "{new}"')
        self.run.click(*next(m["at"] for m in st["menu"] if new in m["label"]))
        self.wait(lambda x: x["naming"], "the playlist's name field")
        self.run.type(name)
        self.run.key("Return")
        return self.wait(lambda x: any(s["name"] == name for s in x["sources"]), f"the playlist {name}")


def dj_run(s, run, env, lang):
    """Run 1 on "/dj": deck A holds the song the web player played; B gets another, both play."""
    dj = Dj(run)
    st = dj.open()
    st = dj.wait(lambda x: x["decks"][0]["ready"] and x["decks"][0]["title"] == "First Wave",
                 "deck A ready with the web player's song", timeout=60)
    st = dj.search("Wave", ["First Wave", "Second Wave", "Third Wave"])
    run.click(*dj.row(st, "Second Wave")["b"])
    dj.wait(lambda x: x["decks"][1]["ready"] and x["decks"][1]["title"] == "Second Wave", "deck B ready", timeout=60)
    st = dj.wait(lambda x: dj.row(x, "Third Wave")["star"], "the star of Third Wave")
    run.click(*dj.row(st, "Third Wave")["star"])
    dj.wait(lambda x: dj.row(x, "Third Wave")["starred"] == "true", "Third Wave starred")
    dj.to_new_playlist(PLAYLIST, lang)
    for d in (0, 1):
        st = dj.wait(lambda x: x["decks"][d]["play"], f"deck {'AB'[d]}'s play button")
        run.click(*st["decks"][d]["play"])
        dj.wait(lambda x: x["decks"][d]["playing"], f"deck {'AB'[d]} playing")
    time.sleep(1.0)  # the decks' output reaches the sink
    samples = record_sink(env, seconds=1.5)
    levels = {title: level_at(samples, HZ[title]) for title in ("First Wave", "Second Wave", "Third Wave")}
    print("dj levels", {k: round(v, 4) for k, v in levels.items()})
    check(levels["First Wave"] > 0.01 and levels["Second Wave"] > 0.01,
          f"both decks heard at the sink: {levels}")
    check(levels["Third Wave"] < 0.2 * min(levels["First Wave"], levels["Second Wave"]),
          f"only the two decks' songs at the sink: {levels}")
    shot(s, f"localservice-dj-{lang}.png")


def dj_kept(s, run, lang):
    """After the restart: the playlist with its song, the star at the service."""
    dj = Dj(run)
    st = dj.open()
    st = dj.wait(lambda x: any(src["name"] == PLAYLIST for src in x["sources"]), "the playlist kept")
    playlist = next(src for src in st["sources"] if src["name"] == PLAYLIST)
    check(playlist["count"] == "1", f"the playlist holds {playlist['count']} songs")
    st = dj.search("Wave", ["Second Wave", "Third Wave"])
    st = dj.wait(lambda x: dj.row(x, "Third Wave")["starred"] is not None, "the stars")
    check(dj.row(st, "Third Wave")["starred"] == "true" and dj.row(st, "Second Wave")["starred"] == "false",
          f"the stars kept: {[(r['name'], r['starred']) for r in st['rows']]}")
    run.click(*playlist["at"])
    dj.wait(lambda x: [r["name"] for r in x["rows"]] == ["Second Wave"], "the playlist's song")
    time.sleep(0.5)
    shot(s, f"localservice-dj-{lang}.png")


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
        music, state = make_music(s.root), os.path.join(s.root, "service", "state.sqlite")
        service = Service(music, state)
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

            run = AppRun(s, APP, service.url(), extra_init=QUIET + PLAY_REPORTER + DJ_REPORTER, name="first")
            sign_in(s, run, service)
            page = Page(run)
            album_page(s, run, page, album, "fa")
            page.press("play")
            st = page.wait(lambda x: x["queue"] == ids and x["index"] == 0 and x["playing"] and (x["time"] or 0) >= 1,
                           "the album playing from its first song", timeout=30)
            check(st["title"] in (None, "First Wave"), f"the player shows {st['title']}")
            level = level_dbfs(env)
            check(level > -40, f"the sink carried {level:.1f} dBFS while the album played")
            dj_run(s, run, env, "fa")
            run.stop()

            # both programs again: the service on its port and state file, the application in English
            port = service.port
            check(not any("token" in l.lower() for l in service.lines), f"the service printed a token: {service.lines}")
            service.stop()
            service = Service(music, state, port)
            run = AppRun(s, APP, service.url(), extra_init=QUIET + ENGLISH + PLAY_REPORTER + DJ_REPORTER,
                         name="english")
            st = run.wait(lambda x: x["ready"] and x["path"] != "/auth", what="the signed-in start")
            check(st["lang"] == "en", f"the second start is {st['lang']}")
            album_page(s, run, Page(run), album, "en")
            dj_kept(s, run, "en")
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
