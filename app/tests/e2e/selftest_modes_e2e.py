#!/usr/bin/env python3
"""End to end: the interface's self-test harness in its "calls" and "caps"
modes against the service stand-in, and a mode that fails. Each run reports
once through `selftest_report` and exits 0; the requests reach the service
through the local API with the run's token; the real token is written back.

  selftest_modes_e2e.py APP STANDIN"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from desktop_session import DesktopSession  # noqa: E402
from e2e_common import start_pulse, stop_pulse  # noqa: E402
from frontend_session import AppRun, Standin, header  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
REAL_TOKEN = "standin-token"
RUN_TOKEN = "selftest-token"


def init_for(mode):
    return (
        "window.__MORVINK_SELFTEST__ = true;\n"
        f"window.__MORVINK_SELFTEST_TRACK__ = {json.dumps(mode)};\n"
        f"window.__MORVINK_REAL_TOKEN__ = {json.dumps(REAL_TOKEN)};\n"
        f"localStorage.setItem('cookie:token', {json.dumps(RUN_TOKEN)});\n"
    )


def run_mode(s, standin, mode, env_extra, problems):
    init = os.path.join(s.root, f"{mode}.js")
    with open(init, "w") as f:
        f.write(init_for(mode))
    env = s.env({"MORVINK_SELFTEST": "", "MORVINK_SELFTEST_INIT": init, "MORVINK_SERVICE_URL": standin.url()})
    env.update(env_extra)
    standin.clear()
    p = subprocess.run(s.command([APP]), env=env, capture_output=True, text=True, timeout=100)
    if p.returncode != 0:
        # what the app printed last says why it ended so
        problems.append(f"{mode}: exit code {p.returncode}\n" + p.stderr[-2000:])
    lines = p.stdout.splitlines()
    if "LOG start" not in lines:
        problems.append(f"{mode}: no LOG start line")
    at = p.stdout.find("SELFTEST ")
    if at < 0 or p.stdout.count("\nSELFTEST ") + p.stdout.startswith("SELFTEST ") != 1:
        problems.append(f"{mode}: not exactly one SELFTEST line\n" + p.stdout[-3000:] + p.stderr[-2000:])
        return {}
    try:
        return json.JSONDecoder().raw_decode(p.stdout[at + len("SELFTEST "):])[0]
    except ValueError as e:
        problems.append(f"{mode}: report is not JSON ({e})")
        return {}


def token_after(s, standin):
    """The session token a plain start of the interface finds."""
    run = AppRun(s, APP, standin.url(), name="after")
    try:
        return run.wait(lambda x: x["ready"], what="the interface").get("token")
    finally:
        run.stop()


def main():
    problems = []
    with DesktopSession() as s:
        standin = Standin(STANDIN_EXE).start()
        sound_env, failure = start_pulse(s.root)
        if failure:
            standin.stop()
            print("FAILED: " + failure)
            return 1
        try:
            calls = run_mode(s, standin, "calls", sound_env, problems)
            seen = standin.requests()
            if calls.get("origin") != "morvink://localhost":
                problems.append(f"calls: origin {calls.get('origin')!r}")
            for key in ("xhrGet", "xhrPostEmpty", "xhrPostBody", "fetchPostBody", "fetchPut", "fetchDelete",
                        "likeRoute", "createPlaylist"):
                if not isinstance(calls.get(key), str) or not calls[key][:3].isdigit():
                    problems.append(f"calls: {key} is {calls.get(key)!r}")
            if not str(calls.get("xhrGet", "")).startswith("200 "):
                problems.append(f"calls: xhrGet {calls.get('xhrGet')!r}")
            search = [r for r in seen if r["target"] == "/api/v3/search?q=music"]
            if not search or header(search[0], "cookie") != "token=" + RUN_TOKEN or header(search[0], "platform") != "desktop":
                problems.append(f"calls: the service saw the search as {search[:1]}")
            methods = {r["method"] for r in seen}
            if not {"GET", "POST", "PUT", "DELETE"} <= methods:
                problems.append(f"calls: the service saw the methods {sorted(methods)}")
            puts = [json.loads(r["body"]) for r in seen if r["method"] == "PUT"]
            if puts != [{"name": "x"}, {"name": "Standin"}]:
                problems.append(f"calls: the renames were {puts} (the old name goes back)")
            created = [r for r in seen if r["target"] == "/api/user/createPlaylistV2"]
            if not created or "morvink-desktop-selftest" not in created[0]["body"]:
                problems.append(f"calls: the playlist made is {created[:1]}")

            caps = run_mode(s, standin, "caps", sound_env, problems)
            if caps.get("origin") != "morvink://localhost":
                problems.append(f"caps: origin {caps.get('origin')!r}")
            readback = caps.get("sourceReadback", {})
            want = {"attribute": "/api/mp3/selftest", "property": "morvink://localhost/api/mp3/selftest",
                    "propertyAttribute": "/api/mp3/selftest", "image": "/api/image?url=selftest"}
            if readback != want:
                problems.append(f"caps: sourceReadback {readback}")
            if not isinstance(caps.get("caps"), dict) or caps["caps"].get("audioContext") != "function":
                problems.append(f"caps: caps {caps.get('caps')}")

            # The stand-in's search has no playable song: the downloads mode fails.
            failed = run_mode(s, standin, "downloads", sound_env, problems)
            if set(failed) != {"error"} or "no song found" not in str(failed.get("error")):
                problems.append(f"a failing mode reported {failed}")

            token = token_after(s, standin)
            if token != REAL_TOKEN:
                problems.append(f"the token after the runs is {token!r}, not the real one")
        except AssertionError as e:
            problems.append(str(e))
        finally:
            stop_pulse(s.root)
            standin.stop()
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("self-test modes passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
