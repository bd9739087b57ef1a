// The section page by render tag and the album page's header against a
// loopback service, and the song list's selection, multi-song menu and
// playback hand-off.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { SWRConfig } from "swr";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import type { Locale } from "../../core/locale";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { CatalogFrame } from "../CatalogFrame";
import { setCatalogPlayback, type PlayableList } from "../playback";
import { SectionsPage } from "./SectionsPage";
import { TrackList } from "../ui/TrackList";
import { ArtistView } from "./Artist";
import { AllSongsView } from "./AllSongs";
import { AlbumView } from "./Detail";
import { URLS } from "../../core/urls";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";

const item = (kind: string, id: string, extra = {}) => ({ kind, id, name: `${kind} ${id}`, imageUrl: "", ...extra });
const tag = (renderTag: string, items: unknown[]) => ({
  id: renderTag,
  title: renderTag,
  items,
  presentation: { coverType: { renderTag } },
});
let sections: unknown = {};
let userId = 7;
let artist: unknown = {};
let album: unknown = {};
const ARTIST_SONGS = URLS.ARTIST_TRACKS + "/";
desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: userId, name: "U" }] });
  if (path === "/api/v3/user/library") return json(res, 200, {});
  if (path === "/api/onboarding/status") return json(res, 200, { completed: true });
  if (path === "/api/v3/sections/home") return json(res, 200, sections);
  if (path.startsWith("/api/v3/artist/")) return json(res, 200, artist);
  if (path.startsWith(URLS.ALBUM_V3 + "/")) return json(res, 200, album);
  if (path.startsWith(ARTIST_SONGS))
    return json(res, 200, {
      tracks: Array.from({ length: 130 }, (_, i) => ({
        id: `a${i}`,
        name: `Artist song ${i}`,
        ...(i === 120 ? { nameFa: "دل\u200cتنگ" } : {}),
      })),
    });
  json(res, 200, {});
});
afterEach(cleanup);
beforeEach(() => Cookies.set("token", "tok"));

function frame(node: React.ReactNode, locale: Locale = "en") {
  return render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <LocaleProvider locale={locale}>
        <AuthProvider controller={new SessionController()}>
          <CatalogFrame>{node}</CatalogFrame>
        </AuthProvider>
      </LocaleProvider>
    </SWRConfig>,
  );
}

describe("section page", () => {
  it("renders one block per render tag, posters with their eyebrow", async () => {
    sections = {
      sections: [
        tag("POSTER_WIDE_V1", [item("album", "1", { albumType: "SINGLE" })]),
        tag("CANVAS_34_V1", [item("playlist", "2")]),
        tag("HORIZONTAL_SHELF_V1", [item("podcast", "3")]),
        tag("TRACK_GRID_V1", [{ id: "t1", name: "Grid song", artists: [{ name: "A" }] }]),
        tag("CIRCLE_V1", [item("artist", "4")]),
        tag("SQUARE_V9", [item("album", "5")]),
        tag("CIRCLE_V1", []),
      ],
    };
    const { container } = frame(<SectionsPage page="home" />);
    await screen.findByText("Grid song");
    const blocks = [...container.querySelectorAll("[data-section-block]")].map((e) =>
      e.getAttribute("data-section-block"),
    );
    expect(blocks).toEqual([
      "POSTER_WIDE_V1",
      "CANVAS_34_V1",
      "HORIZONTAL_SHELF_V1",
      "TRACK_GRID_V1",
      "CIRCLE_V1",
      "shelf",
    ]);
    expect(screen.getByText("New Single")).toBeTruthy();
  });

  it.each([
    ["en", "1"],
    ["fa", "۱"],
  ] as const)(
    "(%s) a banner without its picture is an empty panel named by its title; its dot reads %s",
    async (locale, dot) => {
      // the web view has the observers the carousel watches its slides with; jsdom has none
      class Unobserving {
        observe() {}
        unobserve() {}
        disconnect() {}
        takeRecords() {
          return [];
        }
      }
      vi.stubGlobal("IntersectionObserver", Unobserving);
      vi.stubGlobal("ResizeObserver", Unobserving);
      onTestFinished(() => void vi.unstubAllGlobals());
      sections = {
        sections: [
          { id: "banners", interaction: "banner-carousel", banners: [{ id: "b1", imageUrl: "", title: "Banner" }] },
        ],
      };
      const { container } = frame(<SectionsPage page="home" />, locale);
      const carousel = await vi.waitFor(
        () => {
          const found = container.querySelector(".banner-carousel");
          if (!found) throw new Error("no carousel yet");
          return found;
        },
        { timeout: 5000 },
      );
      expect(carousel.textContent).toBe("");
      expect(screen.getByRole("img", { name: "Banner" })).toBeTruthy();
      expect(screen.getByRole("button", { name: dot })).toBeTruthy();
    },
  );

  it("a degraded record without sections offers a retry", async () => {
    // another user: no earlier good record to keep through the degraded one
    userId = 8;
    sections = { degraded: true, sections: [], retryAfterMs: 60000 };
    frame(<SectionsPage page="home" />);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "This page is temporarily unavailable. Please try again.",
    );
    expect(screen.getByText("Try again")).toBeTruthy();
  });
});

describe("artist page", () => {
  it("without top songs: all songs first, 24 at most, once; NotFound releases skipped", async () => {
    const release = (name: string, year: number) => ({ releases: { items: [{ id: name, name, date: { year } }] } });
    artist = {
      artistUnion: {
        profile: { name: "Tara Vale" },
        discography: {
          topTracks: { items: [] },
          albums: { items: [{ __typename: "NotFound" }, release("First Light", 2024)] },
          singles: { items: [release("Harbour", 2025)] },
        },
      },
    };
    frame(<ArtistView id="ar1" />);
    await screen.findByText("Artist song 23");
    expect(screen.queryByText("Artist song 24")).toBeNull();
    expect(screen.getAllByText("All Songs")).toHaveLength(1);
    expect(screen.queryByText("Top Songs")).toBeNull();
    const latest = screen.getByText("Latest Release").closest("section")!;
    expect(latest.textContent).toContain("Harbour");
  });
});

describe("album page", () => {
  const song = (n: number) => ({ id: `t${n}`, name: `Track ${n}`, duration_ms: 200_000 });
  it.each([
    ["en", "album", 1, "Album", "Tara Vale • 2024 • 1 song • 3:20"],
    ["en", "SINGLE", 2, "Single", "Tara Vale • 2024 • 2 songs • 6:40"],
    ["en", undefined, 2, "Album", "Tara Vale • 2024 • 2 songs • 6:40"],
    ["fa", "album", 1, "آلبوم", "Tara Vale • ۲۰۲۴ • ۱ آهنگ • ۳:۲۰"],
    ["fa", "compilation", 2, "مجموعه", "Tara Vale • ۲۰۲۴ • ۲ آهنگ • ۶:۴۰"],
  ] as const)("(%s) release type %j, song count %i: %j over %j", async (locale, type, count, eyebrow, facts) => {
    album = {
      album: {
        name: "Blue Hour",
        album_type: type,
        release_date: "2024-05-01",
        artists: [{ id: "ar1", name: "Tara Vale" }],
      },
      tracks: Array.from({ length: count }, (_, i) => song(i + 1)),
    };
    frame(<AlbumView id="al1" />, locale);
    const title = await screen.findByRole("heading", { level: 1, name: "Blue Hour" });
    expect([title.previousElementSibling!.textContent, title.nextElementSibling!.textContent]).toEqual([
      eyebrow,
      facts,
    ]);
  });
});

describe("all songs", () => {
  it("100 rows at a time; the filter reads a zero-width non-joiner as a space and counts", async () => {
    frame(<AllSongsView id="ar1" />);
    await screen.findByText("Artist song 99", {}, { timeout: 5000 });
    expect(screen.queryByText("Artist song 100")).toBeNull();
    fireEvent.click(screen.getByText("Show 100 more"));
    expect(screen.getByText("Artist song 129")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Filter songs"), { target: { value: "دل تنگ" } });
    expect(document.querySelectorAll(".track-row")).toHaveLength(1);
    expect(screen.getByText("1 of 130 songs")).toBeTruthy();
  });
});

describe("song list", () => {
  const tracks = [1, 2, 3, 4].map((n) => ({ id: `s${n}`, name: `Song ${n}`, artists: [{ name: "A" }] }));
  it("a right click on a row of a three-song selection plays the three as one list", async () => {
    const played: [PlayableList, number][] = [];
    setCatalogPlayback({ playList: (l, i) => played.push([l, i]), enqueue: () => {}, playNext: () => {} });
    frame(<TrackList listId="l" name="List" tracks={tracks} />);
    const row = (n: number) => screen.getByText(`Song ${n}`).closest("[data-selectable-row]")!;
    fireEvent.click(row(1));
    fireEvent.click(row(3), { shiftKey: true });
    expect(document.querySelectorAll(".track-row.bg-selected")).toHaveLength(3);
    expect(await screen.findByText("3 selected")).toBeTruthy();
    fireEvent.contextMenu(row(2), { clientX: 10, clientY: 10 });
    fireEvent.click(await screen.findByText("Play 3 songs"));
    expect(played).toHaveLength(1);
    expect(played[0][0].name).toBe("3 songs");
    expect(played[0][0].tracks.map((t) => t.id)).toEqual(["s1", "s2", "s3"]);
    await vi.waitFor(() => expect(document.querySelectorAll(".track-row.bg-selected")).toHaveLength(0), {
      timeout: 5000,
    });
    // a right click on an unselected row selects only that row; the song menu
    // of a signed-in user who is no administrator has no server removal
    fireEvent.contextMenu(row(4), { clientX: 10, clientY: 10 });
    expect(document.querySelectorAll(".track-row.bg-selected")).toHaveLength(1);
    await screen.findByText("Political content", {}, { timeout: 5000 });
    expect(screen.queryByText("Remove from Server")).toBeNull();
    setCatalogPlayback(null);
  });
});
