#!/usr/bin/env python3
"""End to end: the DJ browser's service side and local playlists in the real
"/dj" console, signed in at the service stand-in, which serves one song.

The browser is online (the stand-in answers the DJ library) and lists the
user's song under "Songs". Its star favourites it at the stand-in and the
favourites filter then keeps it; its "↓" downloads it through the native
queue, after which "Downloaded" counts and lists it. A local playlist is
made from the tree, takes a row from the track menu (its count follows the
"playlists" event), is renamed and deleted from its own menu. At the end of
the Persian run the stand-in is stopped: the downloaded song loads on deck A
from the disk and is heard at the null sink. Screenshots in English and
Persian.

  dj_browser_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "testenv"))
sys.path.insert(0, HERE)
from e2e_common import expect  # noqa: E402
from dj_console_e2e import COMMON, make_songs  # noqa: E402
from page_run import console_session, drive_page, sink_recorder  # noqa: E402

APP, STANDIN_EXE = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None

SCRIPT = r"""
E2E.onConsole(
  (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A", artists: [{ name: "Sine" }] }),
  async (r, engine) => {
   try {
    const W = window.__E2E_WORDS__;
    const sources = () => [...document.querySelectorAll(".dj-browser__source")];
    const source = (name) => sources().find((b) => b.firstChild?.textContent === name);
    const count = (name) => source(name)?.querySelector(".dj-browser__count")?.textContent ?? null;
    const rows = () => [...document.querySelectorAll(".dj-browser__row")];
    const names = () => rows().map((tr) => tr.querySelector(".dj-browser__name").textContent);
    const row = (name) => rows().find((tr) => tr.querySelector(".dj-browser__name").textContent === name);
    const menu = (label) => [...document.querySelectorAll(".dj-menu [role=menuitem]")].find((b) => b.textContent.startsWith(label));
    const rightClick = (el) => { const b = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: b.left + 10, clientY: b.top + 5 })); };
    const type = (text) => {
      const field = document.querySelector(".dj-browser__sources input");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    };
    await E2E.until("the browser", () => source(W.songs));
    await E2E.sleep(1500);
    r.status = E2E.text(".dj-browser__status");

    source(W.songs).click();
    await E2E.until("the user's song", () => row("Service One"), 20000);
    r.liked = names();
    const star = () => row("Service One").querySelector(".dj-browser__star");
    // A second run finds the song favourited and downloaded by the first.
    if (star().getAttribute("aria-pressed") !== "true") star().click();
    await E2E.until("the star on", () => star().getAttribute("aria-pressed") === "true", 20000);
    r.star = star().getAttribute("title");
    const favOnly = () => document.querySelector('.dj-browser__tools button[title="' + W.favOnly + '"]');
    favOnly().click();
    // The star shows the choice at once; the filter follows the user record,
    // which the favourite's request refreshes when it is answered. (Until the
    // press is rendered the unfiltered list still shows the row.)
    await E2E.until("the favourites filter on, keeping the song",
      () => favOnly().getAttribute("aria-pressed") === "true" && names().includes("Service One"), 20000).catch(() => {});
    r.favourites = names();
    r.starAfterFilter = row("Service One") ? star().getAttribute("aria-pressed") : "no row";
    favOnly().click();
    await E2E.until("the unfiltered list", () => favOnly().getAttribute("aria-pressed") === "false" && row("Service One"));

    if (count(W.downloaded) !== "1") row("Service One").querySelector(".download-cell").click();
    await E2E.until("the download", () => count(W.downloaded) === "1", 60000);
    source(W.downloaded).click();
    await E2E.until("the downloaded list", () => names().length === 1);
    r.downloaded = names();
    r.cell = row("Service One").querySelector(".download-cell").getAttribute("title");
    await E2E.shot("dj-browser-" + W.lang + ".png");

    // A local playlist: made, filled from the track menu, renamed, deleted.
    const pick = (what, fn) => E2E.until(what, fn, 10000);
    (await pick("the new-playlist button", () => [...document.querySelectorAll(".dj-browser__add")].at(-1))).click();
    await pick("the name field", () => document.querySelector(".dj-browser__sources input"));
    type("Warm up");
    await pick("the new playlist", () => count("Warm up") === "0");
    // A menu closes when the window loses the focus or is resized: the choice is made again if that happened.
    const viaMenu = async (target, labels) => {
      for (let i = 0; i < 5; i++) {
        rightClick(await pick("the menu's target", target));
        let chosen = true;
        for (const label of labels) {
          const item = await E2E.until(label, () => menu(label), 1500).catch(() => null);
          if (!item) { chosen = false; break; }
          item.click();
        }
        if (chosen) return;
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
        await E2E.sleep(300);
      }
      throw new Error("could not choose " + labels.join(" > "));
    };
    (await pick("the songs", () => source(W.songs))).click();
    await pick("the song", () => row("Service One"));
    await viaMenu(() => row("Service One"), [W.addToPlaylist, "Warm up"]);
    await pick("the playlist's count", () => count("Warm up") === "1");
    source("Warm up").click();
    await pick("the playlist's song", () => names().join() === "Service One");
    await viaMenu(() => source("Warm up"), [W.rename]);
    await pick("the rename field", () => document.querySelector(".dj-browser__sources input"));
    type("Peak time");
    await pick("the rename", () => count("Peak time") === "1" && !source("Warm up"));
    await viaMenu(() => source("Peak time"), [W.deletePlaylist]);
    await pick("the delete", () => !source("Peak time"));
    r.playlists = (await E2E.ipc().invoke("playlists_list", {})).map((p) => p.name);

    if (W.stopService) {
      // With the stand-in stopped the downloaded song loads and plays from the disk.
      await E2E.log("STOP");
      for (let i = 0; i < 300 && (await fetch("/api/app/config").then((x) => x.ok, () => false)); i++) await E2E.sleep(100);
      source(W.downloaded).click();
      await pick("the downloaded song", () => row("Service One"));
      const [A] = engine.decks;
      row("Service One").querySelector('.dj-browser__load button[aria-label$="deck A"]').click();
      await E2E.until("deck A", () => A.state.track?.id === "s1" && ["ready", "error"].includes(A.state.status), 30000);
      r.offlineDeck = A.state.status;
      engine.setCrossfader(-1);
      A.play();
      await E2E.sleep(800);
      await E2E.record("offline", "e2e_a");
      A.pause();
    }

   } catch (e) {
    r.failure = String(e);  // the stack alone does not name the step
    throw e;
   }
  },
);
"""

WORDS = {
    "en": {"lang": "en", "songs": "Songs", "downloaded": "Downloaded", "favOnly": "Favorites only",
           "addToPlaylist": "Add to playlist", "rename": "Rename", "deletePlaylist": "Delete playlist"},
    "fa": {"lang": "fa", "songs": "\u0622\u0647\u0646\u06af\u200c\u0647\u0627",
           "downloaded": "\u062f\u0627\u0646\u0644\u0648\u062f \u0634\u062f\u0647\u200c\u0647\u0627",
           "favOnly": None, "addToPlaylist": None, "rename": None, "deletePlaylist": None},
}


def fa_words():
    """The Persian browser words, read from the interface's own table."""
    src = open(os.path.join(ROOT, "frontend", "dj", "messages.ts"), encoding="utf-8").read()
    fa = src[src.index("export const browserWords"):]
    fa = fa[fa.index("  fa: {"):]

    def word(key):
        at = fa.index("    " + key + ": ")
        return json.loads(fa[at + len(key) + 6:fa.index("\n", at)].rstrip(","))

    favs = fa[fa.index("    filters: {"):]
    fav = json.loads(favs[favs.index("fav: ") + 5:favs.index("\n", favs.index("fav: "))].rstrip(","))
    return {"lang": "fa", "songs": word("songs"), "downloaded": word("downloaded"), "favOnly": fav,
            "addToPlaylist": word("addToPlaylist"), "rename": word("rename"), "deletePlaylist": word("deletePlaylist"),
            "addFolder": word("addFolder"), "rescan": word("rescan")}


def main():
    problems = []
    runs = {}
    args = ("--song", "s1:6", "--track", "s1:Service One:Stand In")
    heard = {}
    with console_session(STANDIN_EXE, standin_args=args) as (s, standin):
        folder = os.path.join(s.root, "music")
        make_songs(folder)
        # The Persian run, the last, ends with the stand-in stopped.
        for lang, words in (("en", WORDS["en"]), ("fa", {**fa_words(), "stopService": True})):
            init = (f"window.__E2E_FOLDER__ = {json.dumps(folder + '-' + lang if lang != 'en' else folder)};\n"
                    f"window.__E2E_WORDS__ = {json.dumps(words)};\n"

                    f'localStorage.setItem("cookie:morvink-locale", "{lang}");\n' + COMMON + SCRIPT)
            if lang != "en":
                make_songs(folder + "-" + lang)
            handlers = {"REC": sink_recorder(s, heard), "STOP": lambda run, rest: standin.stop()}
            runs[lang] = drive_page(s, APP, standin.url(), init, "dj-browser-" + lang, SHOTS, handlers, timeout=180)
            if lang == "en":
                with urllib.request.urlopen(standin.url("/__standin/catalog"), timeout=10) as f:
                    catalog = json.loads(f.read())
                runs["catalog"] = [row.get("trackId") for row in catalog.get("track", []) if row.get("favoritedAt")]

    expect(problems, runs.get("catalog") == ["s1"], f"favourites at the stand-in: {runs.get('catalog')}")
    for lang in ("en", "fa"):
        r, lines, stderr = runs[lang]
        print(lang, json.dumps(r, ensure_ascii=False))
        if r is None:
            problems.append(f"{lang}: no report\n" + "\n".join(lines[-40:]) + "\n" + "".join(stderr[-20:]))
            continue
        expect(problems, not r.get("error"), f"{lang}: page error {r.get('failure')} {r.get('error')}")
        expect(problems, "Offline" not in (r.get("status") or "") and "\u0622\u0641\u0644\u0627\u06cc\u0646" not in (
            r.get("status") or ""), f"{lang}: status {r.get('status')!r}")
        expect(problems, r.get("liked") == ["Service One"], f"{lang}: liked {r.get('liked')}")
        expect(problems, r.get("favourites") == ["Service One"], f"{lang}: favourites filter {r.get('favourites')}, "
               f"the star then pressed {r.get('starAfterFilter')}; the page's words on it: "
               + " | ".join(l for l in lines if "favorite" in l.lower() or "validation" in l.lower())[-1500:])
        expect(problems, r.get("downloaded") == ["Service One"], f"{lang}: downloaded {r.get('downloaded')}")
        expect(problems, r.get("playlists") == [], f"{lang}: playlists left {r.get('playlists')}")
    fa = runs["fa"][0] or {}
    got = heard.get("offline", (0, 0))
    expect(problems, fa.get("offlineDeck") == "ready" and abs(got[0] - 440) <= 8 and got[1] > 0.02,
          f"the downloaded song with the stand-in stopped: deck {fa.get('offlineDeck')}, heard {got}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj browser e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
