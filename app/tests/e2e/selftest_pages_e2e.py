#!/usr/bin/env python3
"""End to end: the self-test harness's "signedin" and "shell" modes against
the service stand-in. Both visit the album that the search names and report
its page with the album's songs; "shell" finds the player bar and a search
field nothing covers; "signedin" removes the playlists whose name carries
the self-test marker and keeps the user's own.

  selftest_pages_e2e.py APP STANDIN"""

import json
import os
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import signed_in  # noqa: E402
from frontend_session import Standin  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
TOKEN = "standin-token"
MARK = "morvink-desktop-selftest"
SONG = {"id": "s1", "trackName": "Song s1", "artists": [{"profile": {"name": "Stand-in"}}],
        "downloadLink": "/api/mp3/s1", "trackDuration": 40000, "images": []}
# A queue kept from an earlier session, so the player bar is up.
QUEUE = {"version": 1, "playlist": {"id": "e2e", "name": "E2E", "tracks": [SONG]},
         "originalPlaylist": {"id": "e2e", "name": "E2E", "tracks": [SONG]},
         "currentIndex": 0, "shuffled": False, "repeatMode": "off", "manualQueueIds": [], "guestPlayCount": 0}
SEARCH = {"results": [{"id": "al1", "kind": "album", "title": "First Light"}]}


def init_for(mode):
    return (
        "window.__MORVINK_SELFTEST__ = true;\n"
        f"window.__MORVINK_SELFTEST_TRACK__ = {json.dumps(mode)};\n"
        f"window.__MORVINK_REAL_TOKEN__ = {json.dumps(TOKEN)};\n"
        + signed_in("en")
        + f"localStorage.setItem('morvink_playback_v1', {json.dumps(json.dumps(QUEUE))});\n"
    )


def report_of(s, standin, mode, problems):
    init = os.path.join(s.root, f"{mode}.js")
    with open(init, "w") as f:
        f.write(init_for(mode))
    env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init, "MORVINK_SERVICE_URL": standin.url()})
    p = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=150)
    if p.returncode != 0:
        problems.append(f"{mode}: exit code {p.returncode}")
    at = p.stdout.find("SELFTEST ")
    if at < 0:
        problems.append(f"{mode}: no report\n" + p.stdout[-3000:] + p.stderr[-2000:])
        return {}
    report = json.JSONDecoder().raw_decode(p.stdout[at + len("SELFTEST "):])[0]
    if report.get("error"):
        problems.append(f"{mode}: {report['error']}")
    return report


def post(standin, path, body):
    req = urllib.request.Request(standin.url(path), data=json.dumps(body).encode(), method="POST",
                                 headers={"content-type": "application/json", "cookie": "token=" + TOKEN})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def playlists(standin):
    with urllib.request.urlopen(standin.url("/__standin/catalog"), timeout=10) as r:
        return sorted(p["name"] for p in json.loads(r.read()).get("ownPlaylists", []))


def album_page(report, mode, problems):
    pages = [p for p in report.get("pages", []) if p.get("path") == "/album/al1"]
    if not pages:
        problems.append(f"{mode}: no visit of /album/al1 in {report.get('pages')}")
        return
    for p in pages:
        if "First Light" not in p.get("text", "") or p.get("chars", 0) < 20:
            problems.append(f"{mode}: the album page showed {p}")


def main():
    problems = []
    with DesktopSession() as s:
        standin = Standin(STANDIN_EXE).start("--song", "s1:40")
        try:
            standin.fault("/api/v3/search", 200, json.dumps(SEARCH))
            made = [post(standin, "/api/user/createPlaylistV2", {"title": name, "userId": "1"})["playlist"]["id"]
                    for name in (f"{MARK} old run", "Road trip", f"{MARK} older run")]
            names = ["Road trip", f"{MARK} old run", f"{MARK} older run"]
            # The library answer names the three playlists as the service's does.
            standin.fault("/api/v3/user/library", 200, json.dumps(
                {"playlists": [{"id": i, "name": n} for i, n in zip(made, [names[1], names[0], names[2]])]}))

            shell = report_of(s, standin, "shell", problems)
            if shell.get("player") is not True:
                problems.append(f"shell: no player bar ({shell.get('player')})")
            hits = (shell.get("searchBox") or {}).get("hits")
            if hits != ["input"] * 3:
                problems.append(f"shell: the search field is covered: {hits}")
            album_page(shell, "shell", problems)
            if playlists(standin) != sorted(names):
                problems.append(f"shell removed playlists: {playlists(standin)}")

            signed = report_of(s, standin, "signedin", problems)
            if signed.get("hasToken") is not True or signed.get("signedInUser") is not True:
                problems.append(f"signedin: not signed in ({signed.get('hasToken')}, {signed.get('signedInUser')})")
            album_page(signed, "signedin", problems)
            if signed.get("cleanup") != [200, 200]:
                problems.append(f"signedin: the removals answered {signed.get('cleanup')}")
            if playlists(standin) != ["Road trip"]:
                problems.append(f"signedin left the playlists {playlists(standin)}")
        finally:
            standin.stop()
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("self-test page visits passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
