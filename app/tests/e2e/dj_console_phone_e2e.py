#!/usr/bin/env python3
"""End to end: the DJ console's phone layout in the real application, signed
in at the service stand-in, on a PulseAudio null sink.

The main window cannot be made narrower than its configured minimum, so the
page is zoomed instead (the menu's zoom-in, up to twice), which gives the page
the CSS size of a phone: landscape in the first window, portrait once the
driver makes the window taller than wide. In both orientations, for each of
the four phone views ("A", "B", "Mixer", "Search"), the view's panels fill
the page's width inside the viewport with nothing spilling sideways, the
others are hidden, the bottom bar's navigation marks the current view, the
timeline's header folds it, and the space bar flips between the library and
deck A. Run 1 is English, run 2 Persian; screenshots of the views go to
SCREENSHOT_DIR.

  dj_console_phone_e2e.py APP STANDIN SCREENSHOT_DIR"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dj_console_e2e as base  # noqa: E402

PAGE = r"""
const seedOf = (ids) => ({ id: ids["Tone A"], playUrl: "local-track:" + ids["Tone A"], name: "Tone A",
  artists: [{ name: "Sine" }], audioFeatures: { bpm: 120, keyPitchClass: 9, keyMode: "minor" } });
const shown = (el) => {
  if (!el) return null;
  const b = el.getBoundingClientRect();
  if (getComputedStyle(el).display === "none" || b.width < 1 || b.height < 1) return null;
  return [b.left, b.top, b.right, b.bottom].map(Math.round);
};
const q = (sel) => document.querySelector(sel);
/** What a view shows: the boxes of the panels, the page's sideways spill and the marked button. */
const look = () => ({
  size: [innerWidth, innerHeight],
  spill: document.documentElement.scrollWidth - innerWidth,
  a: shown(q('.dj-panel[data-deck="a"]')),
  b: shown(q('.dj-panel[data-deck="b"]')),
  mixer: shown(q(".dj-mixer")),
  library: shown(q(".dj-section--library .dj-section__body")),
  decks: shown(q(".dj-section--decks .dj-section__body")),
  advisor: shown(q(".dj-advisor")),
  settings: shown(q(".dj__top > .dj-button")),
  headerKnobs: shown(q(".dj__knobs .dj-master")),
  mixerKnobs: shown(q(".dj-mixer .dj-master")),
  timeline: shown(q(".dj-section--timeline .dj-section__body")),
  timelineHead: shown(q(".dj-section--timeline .dj-section__head")),
  nav: shown(q(".dj-phone-nav")),
  bottom: shown(q(".dj-bottom")),
  top: shown(q(".dj__top")),
  current: q('.dj-phone-nav [aria-current="page"]')?.textContent ?? null,
  buttons: [...document.querySelectorAll(".dj-phone-nav button")].map((b) => b.textContent),
});
async function views(r, key, lang) {
  const out = {};
  const buttons = [...document.querySelectorAll(".dj-phone-nav button")];
  for (const [i, view] of ["a", "b", "mixer", "library"].entries()) {
    buttons[i].click();
    await E2E.sleep(400);
    out[view] = look();
    await E2E.shot("phone-" + key + "-" + view + "-" + lang + ".png");
  }
  buttons[0].click();
  await E2E.sleep(200);
  r[key] = out;
}
E2E.onConsole(seedOf, async (r, engine, ids) => {
  const [A, B] = engine.decks;
  await E2E.until("deck A ready", () => A.state.status === "ready");
  await B.load({ id: ids["Tone B"], link: "local-track:" + ids["Tone B"], name: "Tone B", artist: "Sine",
    features: { bpm: 126, keyPitchClass: 4, keyMode: "minor" } });
  await E2E.until("deck B ready", () => B.state.status === "ready");
  r.desktop = look();
  for (let i = 0; i < 10; i++) await E2E.ipc().invoke("menu_action", { id: "zoom-in" });
  await E2E.until("the landscape phone layout", () => q(".dj-surface[data-phone]") && matchMedia("(orientation: landscape)").matches);
  await E2E.sleep(500);
  await views(r, "landscape", LANG);
  // The timeline's header folds the timeline; the space bar flips the library and deck A.
  q(".dj-section--timeline .dj-section__head").click();
  await E2E.sleep(300);
  r.folded = look().timeline;
  q(".dj-section--timeline .dj-section__head").click();
  await E2E.sleep(300);
  r.unfolded = look().timeline;
  const space = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true }));
  space();
  await E2E.sleep(300);
  r.spaceOnce = look().current;
  space();
  await E2E.sleep(300);
  r.spaceTwice = look().current;
  await E2E.log("RESIZE 1024 1150");
  await E2E.until("the portrait phone layout", () => q(".dj-surface[data-phone]") && matchMedia("(orientation: portrait)").matches);
  await E2E.sleep(800);
  await views(r, "portrait", LANG);
  await E2E.ipc().invoke("menu_action", { id: "zoom-reset" });
});
"""


def locale(code):
    return f'localStorage.setItem("cookie:morvink-locale", "{code}");\nconst LANG = "{code}";\n'


def resize(run, line):
    if line.startswith("LOG RESIZE "):
        w, h = line.split()[2:4]
        run.xdotool("windowsize", run.window or run.find_window(), w, h)


def inside(box, size):
    return box is not None and box[0] >= -1 and box[1] >= -1 and box[2] <= size[0] + 1 and box[3] <= size[1] + 1


def check_views(problems, lang, key, views, landscape):
    expect = base.expect
    shows = {"a": ("a", "b") if landscape else ("a",), "b": ("b",), "mixer": ("mixer",), "library": ("library",)}
    for view, seen in views.items():
        where = f"{lang} {key} view {view}"
        size = seen["size"]
        expect(problems, size[0] <= 820 if not landscape else size[1] <= 520, f"{where}: not a phone size {size}")
        expect(problems, seen["spill"] <= 0, f"{where}: the page spills {seen['spill']} px sideways")
        expect(problems, inside(seen["nav"], size) and inside(seen["bottom"], size), f"{where}: bottom bar {seen['bottom']}")
        expect(problems, inside(seen["top"], size), f"{where}: header {seen['top']}")
        expect(problems, inside(seen["timelineHead"], size), f"{where}: timeline header {seen['timelineHead']}")
        expect(problems, inside(seen["advisor"], size) and inside(seen["settings"], size),
              f"{where}: advisor {seen['advisor']}, settings button {seen['settings']}")
        # The deck panels and the mixer scroll inside the decks section, which stays on the page.
        if view != "library":
            expect(problems, inside(seen["decks"], size), f"{where}: the decks section at {seen['decks']}")
        for part in ("a", "b", "mixer", "library"):
            box = seen[part]
            if part not in shows[view]:
                expect(problems, box is None, f"{where}: {part} shown at {box}")
                continue
            expect(problems, box is not None and box[0] >= 0 and box[2] <= size[0] and box[1] < size[1],
                  f"{where}: {part} at {box} outside {size}")
            if box:
                share = (box[2] - box[0]) * len(shows[view]) / size[0]
                expect(problems, share >= 0.85, f"{where}: {part} takes {share:.2f} of its share of the width")
                expect(problems, min(box[3], size[1]) - box[1] >= 60, f"{where}: {part} only {box[3] - box[1]} px high")
        expect(problems, seen["headerKnobs"] is None, f"{where}: the header's master knobs show")
        if view == "mixer":
            expect(problems, inside(seen["mixerKnobs"], size), f"{where}: the mixer's master knobs at {seen['mixerKnobs']}")
        want = {"a": "A · B" if landscape else "A", "b": "B"}.get(view)
        if want:
            expect(problems, seen["current"] == want, f"{where}: the marked button is {seen['current']}")


def main():
    problems = []
    runs = [("phone-" + lang, locale(lang) + PAGE) for lang in ("en", "fa")]
    results = base.run_console(["e2e_a"], runs, problems, size=(1600, 1200), on_line=resize)
    if results is None:
        return 1
    reports = [(lang, report) for lang, (report, _, _) in zip(("en", "fa"), results)]
    expect = base.expect
    for lang, r in reports:
        print(lang, r)
        desktop = r.get("desktop", {})
        expect(problems, desktop.get("nav") is None and desktop.get("mixerKnobs") is None and desktop.get("headerKnobs"),
              f"{lang}: on the desktop: navigation {desktop.get('nav')}, knobs {desktop.get('headerKnobs')} and "
              f"{desktop.get('mixerKnobs')} in the mixer")
        for key, landscape in (("landscape", True), ("portrait", False)):
            views = r.get(key)
            expect(problems, bool(views), f"{lang}: no {key} views")
            if views:
                check_views(problems, lang, key, views, landscape)
        expect(problems, r.get("folded") is None and r.get("unfolded") is not None,
              f"{lang}: timeline fold {r.get('folded')} / {r.get('unfolded')}")
        search = "Search" if lang == "en" else None
        expect(problems, r.get("spaceTwice") == "A · B" and (search is None or r.get("spaceOnce") == search),
              f"{lang}: the space bar went to {r.get('spaceOnce')}, then {r.get('spaceTwice')}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("dj console phone e2e passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
