#!/usr/bin/env python3
"""End to end: the genre, podcast and user pages, the playlist form and the
sort and layout menus against the service stand-in, signed in, with real
input. A browse tile of "/search" opens the genre page with its titled
shelves; podcast episode 101 shows more episodes of its show; a user page
ends on "/home". The columns menu of a song list adds the tempo and key
columns. In the library a new playlist is made through the form
(private, 25 songs at most) and three selected songs are added to it; its
page stores the "Name" order on the service and lists the songs in it, the
form renames it, the cover generator gives it a cover and its add sheet
two more songs; a probe lost while the sheet's search field is typed into,
and the service found again, check the session again and leave the sheet,
its focus and its text as they were. The library's sort and layout choices reorder and
relay out the groups and are kept for the next run. Screenshots in English
and in Persian.

  catalog_pages_e2e.py APP STANDIN SCREENSHOT_DIR"""

import json
import os
import sys
import time

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts", "testenv"))
sys.path.insert(0, HERE)
from frontend_session import AppRun  # noqa: E402
from catalog_e2e import (APP, ENGLISH, PERSIAN, SEED, Catalog, check, fixed_links, library, reporter, shot,  # noqa: E402
                         wait_library, with_standin)

# Links to pages that no card of the stand-in's catalogue leads to.
LINKS = fixed_links([["/podcast/101", "/podcast/101", 480], ["/user/someone", "/user/someone", 600]])

# The service lost for one probe the moment the add sheet's search field
# first takes the focus, as a probe that times out under load loses it: the
# banner shows, the next probe (2 s on) finds the service again and the
# session is checked again while the sheet is open and typed into.
LOST_PROBE = r"""
(() => {
  const own = window.fetch;
  let armed = true, failing = false;
  window.__lostProbe = null;
  window.fetch = function (input, init) {
    const url = String(input instanceof Request ? input.url : input);
    if (url.includes("/api/network/origin") && window.__lostProbe) {
      if (failing) { failing = false; return Promise.reject(new TypeError("the probe was lost")); }
      return own.apply(this, arguments).then((r) => { window.__lostProbe = "answered"; return r; });
    }
    return own.apply(this, arguments);
  };
  document.addEventListener("focusin", (e) => {
    const f = e.target;
    if (!armed || !(f instanceof HTMLInputElement) || f.name !== "query" || !f.closest(".add-songs")) return;
    armed = false; failing = true; window.__lostProbe = "lost";
    dispatchEvent(new Event("online"));
  }, true);
})();
"""

# What these pages show, as "PAGES {json}" log lines whenever it changes.
REPORTER = reporter("PAGES", r"""
    const rects = {};
    const put = (key, el) => { if (!(key in rects)) { const c = centre(el); if (c) rects[key] = c; } };
    for (const a of document.querySelectorAll("a[href]")) put(a.getAttribute("href"), a);
    for (const row of document.querySelectorAll("[data-track-id]")) put("row:" + row.dataset.trackId, row.children[2] || row);
    for (const b of document.querySelectorAll("[data-action]")) put("action:" + b.dataset.action, b);
    for (const m of document.querySelectorAll("[role=menuitem],[role=menuitemradio]")) put("menu:" + m.textContent, m);
    for (const b of document.querySelectorAll("[data-choice-menu]")) put("choice:" + b.dataset.choiceMenu, b);
    for (const t of document.querySelectorAll("[role=tab]")) put("tab:" + t.textContent, t);
    for (const b of document.querySelectorAll("[data-add-song] button")) put("add:" + b.closest("[data-add-song]").dataset.addSong, b);
    const form = document.querySelector(".playlist-form, .cover-generator, .add-songs");
    const fields = form ? [...form.querySelectorAll("input[name],textarea[name]")] : [];
    for (const f of fields) put("input:" + f.name, f);
    return {
      path: location.pathname + location.search,
      h1: [...document.querySelectorAll("h1")].map((e) => e.textContent),
      h2: [...document.querySelectorAll("h2")].map((e) => e.textContent),
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((e) => e.textContent),
      form: form ? Object.fromEntries(fields.map((f) => [f.name, f.type === "checkbox" ? f.checked : f.value])) : null,
      choices: Object.fromEntries([...document.querySelectorAll("[data-choice-menu]")].map((b) => [b.dataset.choiceMenu, b.getAttribute("aria-label")])),
      cover: document.querySelector("[data-cover-result]") ? "generated" : document.querySelector("[data-cover-text]") ? "preview" : null,
      adds: Object.fromEntries([...document.querySelectorAll("[data-add-song]")].map((e) => [e.dataset.addSong, e.querySelector("button").textContent])),
      listRows: document.querySelectorAll(".library-row").length,
      cards: document.querySelectorAll(".library-page .card").length,
      rows: [...document.querySelectorAll("[data-track-id]")].map((r) => r.dataset.trackId),
      bpm: [...document.querySelectorAll(".track-bpm")].map((e) => e.textContent),
      key: [...document.querySelectorAll(".track-key")].map((e) => e.textContent),
      lostProbe: window.__lostProbe,
      offline: document.body.innerText.includes("You\u2019re offline"),
      rects,
    };
""")


class Pages(Catalog):
    def states(self):
        return [json.loads(l[len("LOG PAGES "):]) for l in self.run.lines if l.startswith("LOG PAGES ")]

    def go(self, href, predicate, what):
        m = self.mark()
        self.click(href)
        return self.wait(predicate, what, since=m)

    def fill(self, field, text, keep=False):
        """Types `text` into a form field (replacing its text unless `keep`)
        once a click gave it the focus, and answers the state that holds it."""
        self.run.focus(lambda: self.at("input:" + field), name=field, what=field)
        before = self.states()[-1]["form"][field] if keep else ""
        self.run.key("End" if keep else "ctrl+a")
        self.run.enter(text, name=field, start=before, what=field)
        return self.wait(lambda x: x["form"] and x["form"].get(field) == before + text, f"{field} filled",
                         since=max(0, self.mark() - 1))

    def choose(self, menu, item):
        self.click("choice:" + menu)
        m = self.mark()
        self.click("menu:" + item)
        return m


def start(s, standin, extra, name, runs):
    run = AppRun(s, APP, standin.url(), extra_init=SEED + extra + LINKS + REPORTER, name=name)
    runs.append(run)
    pages = Pages(run)
    pages.wait(lambda x: x["path"] == "/home" and x["rects"].get("/my-library"), f"/home ({name})")
    run.find_window()
    return run, pages


def own_playlist(standin):
    lists = library(standin)["ownPlaylists"]
    return lists[0] if lists else None


def visits(s, standin, runs):
    run, p = start(s, standin, ENGLISH + LOST_PROBE, "pages-en", runs)

    # A browse tile of the search page opens the genre page.
    p.go("/search", lambda x: x["rects"].get("/genre/chill"), "the browse tile on /search")
    st = p.go("/genre/chill", lambda x: x["path"] == "/genre/chill" and "Chill" in x["h1"], "the genre page")
    st = p.wait(lambda x: "Calm artists" in x["h2"], "the genre's shelves")
    check("Browse all" not in st["h2"] and "Calm albums" in st["h2"], f"the genre shelves are {st['h2']}")
    check(st["rects"].get("/album/al1") and st["rects"].get("/artist/ar1"), "the genre cards link to their pages")
    time.sleep(0.5)
    shot(s, "catalog-genre-en.png")

    # A podcast episode with more episodes of its show; a user page is never found.
    p.go("/podcast/101", lambda x: "Night Talk" in x["h1"] and "More Episodes from Omid Rahn" in x["h2"], "the podcast page")
    st = p.wait(lambda x: {"row:102", "row:104"} <= x["rects"].keys(), "the more episodes")
    time.sleep(0.5)
    shot(s, "catalog-podcast-en.png")
    m = p.mark()
    p.click("/user/someone")
    p.wait(lambda x: x["path"] == "/home", "/home after a user page", since=m)

    # A new playlist through the form: the default title replaced, private, 25 songs at most.
    st = p.go("/my-library", lambda x: x["rects"].get("action:new-playlist"), "the library page")
    st = p.go("action:new-playlist", lambda x: x["form"] and x["rects"].get("input:maxTracks"), "the playlist form")
    check(st["form"]["title"] == "My Playlist " and st["form"]["isPublic"] is True, f"a new form starts as {st['form']}")
    p.fill("title", "Road Trip")
    p.fill("maxTracks", "25")
    p.click("input:isPublic")
    st = p.wait(lambda x: x["form"] and x["form"]["title"] == "Road Trip" and x["form"]["isPublic"] is False
                and x["form"]["maxTracks"] == "25", "the filled form")
    shot(s, "catalog-playlist-form-en.png")
    m = p.mark()
    p.click("action:save-playlist")
    p.wait(lambda x: not x["form"], "the form closed", since=m)
    made = wait_library(standin, lambda l: l["ownPlaylists"], "the new playlist")["ownPlaylists"][0]
    check((made["name"], made["isPublic"], made["maxTracks"]) == ("Road Trip", False, 25), f"the stand-in made {made}")
    pid = made["id"]
    p.wait(lambda x: x["rects"].get(f"/playlistMorvink/{pid}"), "the new playlist's card")

    # Three songs of the album, selected together, go into it.
    p.go("/home", lambda x: x["rects"].get("/album/al1"), "/home")
    p.go("/album/al1", lambda x: x["rects"].get("row:cs3"), "the album's rows")

    # The columns menu adds the tempo and key columns.
    p.click("action:columns")
    p.click("menu:BPM")
    m = p.mark()
    p.click("menu:Key")
    p.wait(lambda x: x["bpm"] == ["120", "98", ""] and x["key"] == ["8A", "8B", ""], "the tempo and key columns", since=m)
    shot(s, "catalog-album-columns-en.png")
    run.key("Escape")
    p.add_three(["row:cs1", "row:cs2", "row:cs3"], "Road Trip", "3 songs added to “Road Trip”")
    wait_library(standin, lambda l: l["ownPlaylists"][0]["tracks"] == ["cs1", "cs2", "cs3"], "three songs in it")
    run.key("Escape")

    # Its page: the sort menu stores "Name" on the service, the songs follow it.
    p.go("/my-library", lambda x: x["rects"].get(f"/playlistMorvink/{pid}"), "the library again")
    st = p.go(f"/playlistMorvink/{pid}", lambda x: x["rows"] == ["cs1", "cs2", "cs3"] and x["choices"], "the playlist's rows")
    check(st["choices"].get("Sort by") == "Sort by: Manual Order", f"the sort menu reads {st['choices']}")
    m = p.choose("Sort by", "Name")
    p.wait(lambda x: x["rows"] == ["cs3", "cs2", "cs1"] and x["choices"].get("Sort by") == "Sort by: Name",
           "the songs by name", since=m)
    check(own_playlist(standin)["sortOrder"] == "name", "the service keeps the order")
    time.sleep(0.3)
    shot(s, "catalog-playlist-sorted-en.png")

    # The form renames it and keeps its other details.
    st = p.go("action:edit-playlist", lambda x: x["form"] and x["rects"].get("input:title"), "the edit form")
    check((st["form"]["title"], st["form"]["isPublic"], st["form"]["maxTracks"]) == ("Road Trip", False, "25"),
          f"the edit form starts as {st['form']}")
    p.fill("title", " II", keep=True)
    m = p.mark()
    p.click("action:save-playlist")
    p.wait(lambda x: not x["form"] and "Road Trip II" in x["h1"], "the renamed playlist", since=m)
    edited = own_playlist(standin)
    check((edited["name"], edited["isPublic"], edited["maxTracks"], len(library(standin)["ownPlaylists"]))
          == ("Road Trip II", False, 25, 1), f"the stand-in holds {edited}")

    # The cover generator: the playlist's name over the last song's artist,
    # the service's picture, then the playlist's cover.
    st = p.go("action:cover-playlist", lambda x: x["cover"] == "preview" and x["form"], "the cover preview")
    check(st["form"]["customText"] == "Road Trip II", f"the cover text starts as {st['form']}")
    time.sleep(0.3)
    shot(s, "catalog-cover-en.png")
    p.go("action:generate-cover", lambda x: x["cover"] == "generated", "the generated picture")
    p.go("action:update-cover", lambda x: not x["form"], "the generator closed")
    check(own_playlist(standin)["hasCover"], "the stand-in keeps the cover")

    # The add sheet: a recently played song and a found one, each once.
    p.go("action:add-songs", lambda x: x["form"] is not None and x["rects"].get("tab:Recently Played"), "the add sheet")
    p.go("tab:Recently Played", lambda x: x["rects"].get("add:cs5"), "the recently played songs")
    p.go("add:cs5", lambda x: x["adds"].get("cs5") == "Added", "the first song added")
    p.go("tab:Search", lambda x: x["rects"].get("input:query"), "the search field")
    checks = len(standin.requests("/api/v3/user/validate"))
    p.fill("query", "night")
    p.wait(lambda x: x["rects"].get("add:cs4"), "the found song")
    # the lost probe and its return, the sheet still open with its text
    st = p.wait(lambda x: x["lostProbe"] == "answered" and not x["offline"], "the service found again", timeout=40)
    check(any(x["offline"] for x in p.states()), "the lost probe showed no offline notice")
    end = time.monotonic() + 15
    while len(standin.requests("/api/v3/user/validate")) <= checks:
        check(time.monotonic() < end, "the session was not checked again when the service returned")
        time.sleep(0.1)
    st = p.wait(lambda x: x["form"] == {"query": "night"} and x["rects"].get("add:cs4"), "the sheet as it was",
                since=max(0, p.mark() - 1))
    check(run.state["fieldName"] == "query", f"the search field lost the focus: {run.state}")
    time.sleep(0.6)
    shot(s, "catalog-add-songs-en.png")
    p.go("add:cs4", lambda x: x["adds"].get("cs4") == "Added", "the found song added")
    check(own_playlist(standin)["tracks"] == ["cs1", "cs2", "cs3", "cs5", "cs4"], "the stand-in holds the added songs")
    p.go("action:add-done", lambda x: x["form"] is None and x["rows"] == ["cs3", "cs2", "cs1", "cs4", "cs5"],
         "the playlist with the added songs in name order")

    # The library's sort and layout menus.
    p.go("/my-library", lambda x: x["choices"].get("Sort by") and x["cards"], "the library's menus")
    m = p.choose("View as", "List")
    st = p.wait(lambda x: x["listRows"] >= 1 and not x["cards"], "the list layout", since=m)
    m = p.choose("Sort by", "Alphabetical")
    p.wait(lambda x: x["choices"].get("Sort by") == "Sort by: Alphabetical", "the alphabetical order", since=m)
    time.sleep(0.3)
    shot(s, "catalog-library-list-en.png")
    run.stop()

    # Persian: the choices were kept; the same pages read right to left.
    run, p = start(s, standin, PERSIAN, "pages-fa", runs)
    st = p.go("/my-library", lambda x: x["listRows"] >= 1 and x["choices"], "the Persian library")
    check(st["choices"].get("مرتب‌سازی") == "مرتب‌سازی: الفبایی", f"the kept sort reads {st['choices']}")
    p.click("choice:مرتب‌سازی")
    p.wait(lambda x: x["rects"].get("menu:تازه‌ترین افزوده‌ها"), "the Persian sort menu")
    time.sleep(0.3)
    shot(s, "catalog-library-list-fa.png")
    run.key("Escape")
    st = p.go(f"/playlistMorvink/{pid}", lambda x: x["rows"] == ["cs3", "cs2", "cs1", "cs4", "cs5"], "the Persian playlist page")
    check(st["key"] == ["", "8B", "8A", "", ""], f"the kept key column reads {st['key']}")
    p.go("action:edit-playlist", lambda x: x["form"], "the Persian edit form")
    time.sleep(0.5)
    shot(s, "catalog-playlist-form-fa.png")
    run.key("Escape")
    p.wait(lambda x: not x["form"], "the form closed by Escape")
    p.go("/search", lambda x: x["rects"].get("/genre/chill"), "the Persian browse tile")
    p.go("/genre/chill", lambda x: "آرامش" in x["h1"] and "Calm artists" in x["h2"], "the Persian genre page")
    time.sleep(0.5)
    shot(s, "catalog-genre-fa.png")
    p.go("/podcast/101", lambda x: x["rects"].get("row:104"), "the Persian podcast page")
    time.sleep(0.5)
    shot(s, "catalog-podcast-fa.png")


if __name__ == "__main__":
    sys.exit(with_standin(visits, "catalog pages e2e: ok"))
