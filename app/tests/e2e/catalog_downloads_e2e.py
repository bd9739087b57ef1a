#!/usr/bin/env python3
"""End to end: the catalogue pages and the desktop downloads queue, signed in
at the service stand-in, with real clicks. On the album page "Download all"
(in the header's actions) queues the album's three songs and opens
"/downloads", where they complete (the third one slowly, while the button
shows a progress circle and the song's menu a disabled "Downloading"); back on the album every row carries the
"Downloaded" mark and the button a check. A row's menu offers "Remove from
Local" and "Save to Device", which copies the song into the Downloads folder
that the test sets. The library's shortcut leads to "/my-library/downloaded",
which lists the three songs; removing one there takes it off the list. A
second run in Persian shows the same pages (screenshots in both languages).

  catalog_downloads_e2e.py APP STANDIN SCREENSHOT_DIR"""

import os
import sys
import time
import urllib.request

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from frontend_session import AppRun  # noqa: E402
from catalog_e2e import APP, SEED, Catalog, check, fixed_links, reporter, shot, with_standin  # noqa: E402

SONGS = ["cs1", "cs2", "cs3"]

# The album at the first load; later loads keep their page.
START = r"""
if (!sessionStorage.getItem("e2e:visited")) {
  sessionStorage.setItem("e2e:visited", "1");
  history.replaceState(null, "", "/album/al1");
}
""" + fixed_links([["/album/al1", "album", 320]])

LOCALE = 'localStorage.setItem("cookie:morvink-locale", "%s");\n'

# What the pages show, as "CAT {json}" log lines whenever it changes (the
# catalogue driver's keys: rects of links, rows, actions, menu items).
REPORTER = reporter("CAT", r"""
    const rects = {};
    for (const a of document.querySelectorAll("a[href]")) {
      const href = a.getAttribute("href");
      if (!(href in rects) && centre(a)) rects[href] = centre(a);
    }
    for (const row of document.querySelectorAll(".track-row[data-track-id]")) {
      const cell = row.children[2];
      rects["row:" + row.dataset.trackId] = cell ? centre(cell) : centre(row);
    }
    for (const b of document.querySelectorAll("[data-action]")) rects["action:" + b.dataset.action] = centre(b);
    for (const m of document.querySelectorAll("[role=menuitem]")) rects["menu:" + m.textContent] = centre(m);
    const all = document.querySelector("header .primary-actions [data-action=download-all]");
    return {
      path: location.pathname,
      lang: document.documentElement.lang,
      h1: (document.querySelector("h1") || {}).textContent || null,
      rows: [...document.querySelectorAll(".track-row[data-track-id]")].map((r) => r.dataset.trackId),
      marks: [...document.querySelectorAll(".track-row [role=img].downloaded-mark")].map((m) =>
        [m.closest("[data-track-id]").dataset.trackId, m.getAttribute("aria-label")]),
      downloadAll: all ? [all.dataset.downloadState, all.textContent] : null,
      menu: [...document.querySelectorAll("[role=menuitem]")].map((m) => [m.textContent, m.disabled]),
      downloads: [...document.querySelectorAll(".download-row")].map((r) => r.dataset.status),
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((e) => e.textContent),
      rects,
    };
""")


def song_bytes(standin, song):
    with urllib.request.urlopen(standin.url("/api/mp3/" + song), timeout=10) as r:
        return r.read()


def menu_of(cat, song, want, what):
    """Opens the song menu of `song`'s row and waits until it lists every label of `want`."""
    m = cat.mark()
    cat.click("row:" + song, right=True)
    return cat.wait(lambda x: all(w in [i[0] for i in x["menu"]] for w in want), what, since=m)


def english(s, standin, runs, saved):
    run = AppRun(s, APP, standin.url(), extra_init=SEED + LOCALE % "en" + START + REPORTER, name="downloads-en")
    runs.append(run)
    cat = Catalog(run)
    st = cat.wait(lambda x: x["path"] == "/album/al1" and x["rows"] == SONGS and x["downloadAll"], "the album's rows")
    check(st["downloadAll"] == ["idle", "Download all"], f"the album's Download all reads {st['downloadAll']}")
    check(not st["marks"], f"rows are marked before any download: {st['marks']}")
    run.find_window()
    time.sleep(0.5)
    shot(s, "catalog-downloads-album-en.png")

    # "Download all" queues the three songs and opens the queue.
    m = cat.mark()
    cat.click("action:download-all")
    st = cat.wait(lambda x: x["path"] == "/downloads" and len(x["downloads"]) == 3, "the three songs queued", since=m)
    cat.click("/album/al1")
    st = cat.wait(lambda x: x["path"] == "/album/al1" and x["downloadAll"] and x["downloadAll"][0] == "running",
                  "the progress circle while the last song downloads")
    # the running song's menu shows its progress, not selectable
    st = menu_of(cat, "cs3", ["Downloading"], "the running song's menu")
    check(["Downloading", True] in st["menu"] and not {"Download to Local", "Remove from Local", "Save to Device"}
          & {i[0] for i in st["menu"]}, f"the running song's menu lists {st['menu']}")
    shot(s, "catalog-downloads-running-en.png")
    run.key("Escape")
    m = cat.mark()
    cat.click("action:download-all")
    cat.wait(lambda x: x["path"] == "/downloads", "the queue from the running button", since=m)
    cat.wait(lambda x: x["downloads"] == ["completed"] * 3, "the three songs completed", timeout=90)
    shot(s, "catalog-downloads-queue-en.png")

    cat.click("/album/al1")
    st = cat.wait(lambda x: x["path"] == "/album/al1" and len(x["marks"]) == 3, "every row marked")
    check(st["marks"] == [[i, "Downloaded"] for i in SONGS], f"the marks are {st['marks']}")
    check(st["downloadAll"] == ["done", "Download all"], f"Download all reads {st['downloadAll']}")
    shot(s, "catalog-downloads-done-en.png")

    # The menu of a downloaded song: remove it or save a copy.
    st = menu_of(cat, "cs1", ["Remove from Local", "Save to Device"], "the downloaded song's menu")
    labels = [i[0] for i in st["menu"]]
    check("Download to Local" not in labels and "Downloading" not in labels, f"the menu lists {labels}")
    shot(s, "catalog-downloads-menu-en.png")
    m = cat.mark()
    cat.click("menu:Save to Device")
    st = cat.wait(lambda x: any(saved in t for t in x["toasts"]), "the saved copy's path", since=m)
    copies = os.listdir(saved) if os.path.isdir(saved) else []
    check(len(copies) == 1, f"the Downloads folder holds {copies}")
    with open(os.path.join(saved, copies[0]), "rb") as f:
        check(f.read() == song_bytes(standin, "cs1"), f"the copy {copies[0]} differs from the song")

    # The library's shortcut to the downloaded songs.
    run.key("Escape")
    cat.click("/my-library")
    cat.wait(lambda x: x["path"] == "/my-library" and x["rects"].get("/my-library/downloaded"), "the library's shortcut")
    shot(s, "catalog-downloads-library-en.png")
    m = cat.mark()
    cat.click("/my-library/downloaded")
    st = cat.wait(lambda x: x["path"] == "/my-library/downloaded" and len(x["rows"]) == 3, "the downloaded songs", since=m)
    check(st["h1"] == "Downloaded Songs" and sorted(st["rows"]) == SONGS, f"the downloaded songs: {st['h1']}, {st['rows']}")
    time.sleep(0.3)
    shot(s, "catalog-downloaded-en.png")
    menu_of(cat, "cs1", ["Remove from Local"], "the menu on the downloaded songs")
    m = cat.mark()
    cat.click("menu:Remove from Local")
    cat.wait(lambda x: sorted(x["rows"]) == ["cs2", "cs3"], "cs1 off the downloaded songs", since=m)
    run.stop()


def persian(s, standin, runs):
    run = AppRun(s, APP, standin.url(), extra_init=SEED + LOCALE % "fa" + START + REPORTER, name="downloads-fa")
    runs.append(run)
    cat = Catalog(run)
    st = cat.wait(lambda x: x["path"] == "/album/al1" and x["rows"] == SONGS and len(x["marks"]) == 2, "the Persian album")
    check(st["lang"] == "fa" and st["marks"] == [["cs2", "دانلود شده"], ["cs3", "دانلود شده"]], f"the marks are {st['marks']}")
    check(st["downloadAll"] == ["idle", "دانلود همه"], f"Download all reads {st['downloadAll']}")
    run.find_window()
    time.sleep(0.5)
    shot(s, "catalog-downloads-album-fa.png")
    st = menu_of(cat, "cs2", ["حذف از دانلودها", "ذخیره روی دستگاه"], "the Persian menu of a downloaded song")
    shot(s, "catalog-downloads-menu-fa.png")
    run.key("Escape")
    st = menu_of(cat, "cs1", ["دانلود روی دستگاه"], "the Persian menu of a removed song")
    run.key("Escape")
    cat.click("/my-library")
    cat.wait(lambda x: x["path"] == "/my-library" and x["rects"].get("/my-library/downloaded"), "the Persian shortcut")
    cat.click("/my-library/downloaded")
    st = cat.wait(lambda x: x["path"] == "/my-library/downloaded" and len(x["rows"]) == 2, "the Persian downloaded songs")
    check(st["h1"] == "آهنگ\u200cهای دانلودشده", f"the Persian heading is {st['h1']!r}")
    time.sleep(0.3)
    shot(s, "catalog-downloaded-fa.png")
    run.stop()


def visits(s, standin, runs):
    # the Downloads folder of the desktop's user directories
    env = s.env()
    saved = os.path.join(env["HOME"], "Saved music")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Saved music"\n')
    # the third song arrives slowly
    standin._post("/__standin/fault?path=/api/mp3/cs3&burst=4096&gap=150")
    english(s, standin, runs, saved)
    persian(s, standin, runs)


if __name__ == "__main__":
    sys.exit(with_standin(visits, "catalogue downloads end to end passed",
                          ("--song", "cs1:4", "--song", "cs2:4", "--song", "cs3:20")))
