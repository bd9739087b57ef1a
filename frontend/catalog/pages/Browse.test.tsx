// The genre, podcast and user pages, the playlist form, the sort and layout
// choices of the library and of an owned playlist, and the song lists'
// columns, against a loopback service.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SWRConfig } from "swr";
import { Toaster } from "sonner";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import type { Locale } from "../../core/locale";
import { Navigation } from "../../core/router";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { CatalogFrame } from "../CatalogFrame";
import { LIBRARY_VIEW_KEY, parseLibraryView, sortLibraryEntries } from "../lists/view";
import { bpmText, COLUMNS_KEY, keyText, parseColumns, parseNotation } from "../lists/columns";
import { TrackList } from "../ui/TrackList";
import { genrePage, podcastNumber } from "./browse";
import { GenreView, PodcastView } from "./Browse";
import { PlaylistView } from "./Detail";
import { LibraryPage } from "./Library";
import { defaultPlaylistTitle, parseMaxTracks, playlistRequest, initialFormValues } from "../ui/playlistForm";
import { clampPercent, coverRequest, initialCover } from "../ui/cover";
import UserPage from "../(app)/user/[username]/page";
import { desktopPage } from "../../testing/fixture";
import { json, type Seen } from "../../testing/server";

const entry = (uri: string, data: Record<string, unknown>) => ({ uri, content: { data } });
const GENRE = {
  results: {
    data: {
      browse: {
        header: { title: { transformedLabel: "Jazz" }, titleFa: "جاز", color: { hex: "#224466" } },
        sections: {
          items: [
            {
              data: { title: { transformedLabel: "Browse all" } },
              sectionItems: { items: [entry("spotify:album:x", { name: "Hidden" })] },
            },
            { data: {}, sectionItems: { items: [entry("spotify:album:y", { name: "Untitled shelf" })] } },
            {
              data: { title: { transformedLabel: "Classics" } },
              sectionItems: {
                items: [
                  entry("spotify:album:al1", {
                    __typename: "Album",
                    name: "Blue Hour",
                    coverArt: { sources: [{ url: "/a.jpg" }] },
                  }),
                  { content: { data: { __typename: "NotFound" } } },
                  entry("spotify:artist:ar1", { __typename: "Artist", profile: { name: "Tara Vale" } }),
                ],
              },
            },
          ],
        },
      },
    },
  },
};

let user: Record<string, unknown> = {};
let saveAnswer: [number, unknown] = [200, { success: true, playlist: { id: "spotify:playlistMorvink:7_p2" } }];
let playlist: Record<string, unknown> = {};
const seenOf = (path: string): Seen[] => server().seen.filter((r) => r.url.split("?")[0] === path);
const { server } = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: "U", ...user }] });
  if (path === "/api/onboarding/status") return json(res, 200, { completed: true });
  if (path.startsWith("/api/spot/genre/web/")) return json(res, 200, GENRE);
  if (path === "/api/v3/podcast/101")
    return json(res, 200, {
      id: 101,
      name: "Night Talk",
      artists: [{ name: "Omid Rahn" }],
      releaseDate: "2025-03-04",
      bg_colors: { hex: "#552211" },
    });
  if (path === "/api/v3/podcast/101/more-episodes")
    return json(res, 200, {
      artistName: "Omid Rahn",
      items: [1, 2, 3, 4, 5].map((n) => ({ id: `e${n}`, name: `Episode ${n}` })),
    });
  if (path === "/api/user/createPlaylistV2") return json(res, ...saveAnswer);
  if (path === "/api/morvink/playlist/update-sort-order") return json(res, 200, { success: true });
  if (path.startsWith("/api/playlist/last-track/"))
    return json(res, 200, { track: { artistImage: "/artist.jpg", artist: "Tara Vale", name: "Harbour" } });
  if (path === "/api/image/generate") {
    res.writeHead(200, { "content-type": "image/png" });
    res.end(Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    return;
  }
  if (path.startsWith("/api/playlist/update-cover/")) return json(res, 200, { success: true });
  if (path === "/api/morvink/tracks/addToPlaylist") {
    const id = new URL(req.url, "http://x").searchParams.get("trackId");
    return id === "full"
      ? json(res, 200, { success: false, error: "playlist full" })
      : json(res, 200, { success: true });
  }
  if (path === "/api/v3/recently-played")
    return json(res, 200, {
      rows: [{ track: { id: "r1", name: "Played song" } }, { type: "podcast", id: "pc", name: "A show" }],
    });
  if (path === "/api/morvink/tracks/search")
    return json(res, 200, {
      tracks: [{ id: "q1", name: "Found " + new URL(req.url, "http://x").searchParams.get("query") }],
    });
  if (path === "/api/morvink/playlist/get") {
    const sort = new URL(req.url, "http://x").searchParams.get("sortOrder");
    const names = sort === "name" ? ["Alpha", "Beta"] : ["Beta", "Alpha"];
    return json(res, 200, { playlist, tracks: names.map((n) => ({ id: n, name: n })), totalCount: 2 });
  }
  json(res, 200, {});
});
afterEach(cleanup);
beforeEach(() => {
  Cookies.set("token", "tok");
  user = {};
  saveAnswer = [200, { success: true, playlist: { id: "spotify:playlistMorvink:7_p2" } }];
});

function frame(node: React.ReactNode, locale: Locale = "en") {
  return render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <LocaleProvider locale={locale}>
        <AuthProvider controller={new SessionController()}>
          <CatalogFrame>{node}</CatalogFrame>
          <Toaster />
        </AuthProvider>
      </LocaleProvider>
    </SWRConfig>,
  );
}

describe("genre page", () => {
  it("reads the browse record: titled shelves only, NotFound skipped, kind from the uri", () => {
    const page = genrePage(GENRE, "en")!;
    expect(page.header).toEqual({ title: "Jazz", image: "", color: "#224466" });
    expect(page.shelves.map((s) => s.title)).toEqual(["Classics"]);
    expect(page.shelves[0].items.map((i) => [i.kind, i.id, i.name, i.imageUrl])).toEqual([
      ["album", "al1", "Blue Hour", "/a.jpg"],
      ["artist", "ar1", "Tara Vale", ""],
    ]);
    expect(genrePage(GENRE, "fa")!.header.title).toBe("جاز");
    expect(genrePage({ error: "x" }, "en")).toBeNull();
  });

  it("renders the header and a shelf of linked cards", async () => {
    frame(<GenreView id="0JQ5DAqbMKFQ00XGBls6ym" />);
    expect((await screen.findByRole("heading", { level: 1 })).textContent).toBe("Jazz");
    expect(screen.getByText("Blue Hour").closest("a")!.getAttribute("href")).toBe("/album/al1");
    expect(screen.queryByText("Hidden")).toBeNull();
    const asked = server().seen.find((r) => r.url.startsWith("/api/spot/genre/web/"))!;
    expect(decodeURIComponent(asked.url)).toContain('"uri":"spotify:page:0JQ5DAqbMKFQ00XGBls6ym"');
  });
});

describe("podcast page", () => {
  it("takes the integer id of its route id", () => {
    expect([
      podcastNumber("101"),
      podcastNumber("spotify:podcast:42"),
      podcastNumber("pc1"),
      podcastNumber(""),
    ]).toEqual([101, 42, null, null]);
  });

  it("shows the episode and four more episodes of the named show", async () => {
    frame(<PodcastView id="101" />);
    expect((await screen.findByRole("heading", { level: 1 })).textContent).toBe("Night Talk");
    expect(await screen.findByText("More Episodes from Omid Rahn")).toBeTruthy();
    expect(screen.getByText("Episode 4")).toBeTruthy();
    expect(screen.queryByText("Episode 5")).toBeNull();
    expect(document.querySelector(".podcast-page header")!.textContent).toContain("Mar 4, 2025");
  });

  it("a route id that is not a number shows the no-data text without asking", async () => {
    frame(<PodcastView id="pc1" />);
    expect(await screen.findByText("No data")).toBeTruthy();
    expect(server().seen.some((r) => r.url.startsWith("/api/v3/podcast"))).toBe(false);
  });
});

it("a user page is never found", async () => {
  await expect(UserPage()).rejects.toBeInstanceOf(Navigation);
});

describe("playlist form rules", () => {
  it.each([
    [0, "My Playlist "],
    [1, "My Playlist 2"],
    [4, "My Playlist 5"],
  ])("%i playlists give the default title %j", (n, title) => expect(defaultPlaylistTitle(n)).toBe(title));

  it.each([
    ["", null],
    ["  ", null],
    ["25", 25],
    ["0", "invalid"],
    ["2.5", "invalid"],
    ["-3", "invalid"],
    ["ten", "invalid"],
  ])("max tracks %j reads as %j", (text, value) => expect(parseMaxTracks(text)).toBe(value));

  it("the body: a trimmed title is required, the playlist id only when editing", () => {
    const values = { ...initialFormValues(null, 0), title: "  Mix  ", maxTracks: "10" };
    expect(playlistRequest(values, "7")).toEqual({
      title: "Mix",
      description: "",
      image: null,
      userId: "7",
      maxTracks: 10,
      isPublic: true,
    });
    expect(playlistRequest(values, "7", "spotify:playlistMorvink:7_p1")).toMatchObject({
      playlistId: "spotify:playlistMorvink:7_p1",
    });
    expect(playlistRequest({ ...values, title: "   " }, "7")).toBe("title");
    expect(playlistRequest({ ...values, maxTracks: "0" }, "7")).toBe("maxTracks");
    expect(initialFormValues({ name: "Old", isPublic: false, maxTracks: 30, description: "d" }, 3)).toEqual({
      title: "Old",
      description: "d",
      isPublic: false,
      maxTracks: "30",
      image: null,
    });
  });
});

describe("playlist form", () => {
  it("a new playlist from the library: default title, saved, closed", async () => {
    user = { playlists: [{ id: "spotify:playlistMorvink:7_p1", name: "First" }] };
    frame(<LibraryPage view="all" />);
    fireEvent.click(await screen.findByText("New Playlist"));
    const title = screen.getByLabelText("Name") as HTMLInputElement;
    expect(title.value).toBe("My Playlist 2");
    expect(screen.getByText("Everyone can view and search for this playlist.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Max tracks", { exact: false }), { target: { value: "12" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(screen.queryByLabelText("Name")).toBeNull());
    expect(JSON.parse(seenOf("/api/user/createPlaylistV2")[0].body)).toEqual({
      title: "My Playlist 2",
      description: "",
      image: null,
      userId: "7",
      maxTracks: 12,
      isPublic: true,
    });
    expect(seenOf("/api/user/createPlaylistV2")[0].headers.authorization).toBe("tok");
  });

  it("an empty name or a refused save keeps the form open", async () => {
    saveAnswer = [200, { success: false, error: "nope" }];
    frame(<LibraryPage view="all" />);
    fireEvent.click(await screen.findByText("New Playlist"));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "  " } });
    fireEvent.click(screen.getByText("Save"));
    expect(screen.getByText("Give the playlist a name")).toBeTruthy();
    expect(seenOf("/api/user/createPlaylistV2")).toHaveLength(0);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Mix" } });
    fireEvent.click(screen.getByText("Save"));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't save the playlist. Please try again.");
    expect(screen.getByLabelText("Name")).toBeTruthy();
  });
});

describe("owned playlist page", () => {
  beforeEach(() => {
    playlist = {
      id: "spotify:playlistMorvink:7_p1",
      name: "Road",
      myplaylist: true,
      isPublic: false,
      description: "old words",
      defaultSortOrder: "dateAdded",
    };
    history.replaceState(null, "", "/playlistMorvink/7_p1?edit=1");
  });

  it("?edit=1 opens the form once with the playlist's values and leaves the address; saving edits it", async () => {
    frame(<PlaylistView id="7_p1" owned />);
    const title = (await screen.findByLabelText("Name")) as HTMLInputElement;
    expect(title.value).toBe("Road");
    expect(location.search).toBe("");
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
    fireEvent.change(title, { target: { value: "Road Trip" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(screen.queryByLabelText("Name")).toBeNull());
    expect(JSON.parse(seenOf("/api/user/createPlaylistV2")[0].body)).toMatchObject({
      title: "Road Trip",
      description: "old words",
      isPublic: false,
      playlistId: "spotify:playlistMorvink:7_p1",
    });
  });

  it("the sort menu stores the order on the service, then reloads from the first page in it", async () => {
    history.replaceState(null, "", "/playlistMorvink/7_p1");
    frame(<PlaylistView id="7_p1" owned />);
    const menu = await screen.findByLabelText("Sort by: Date Added");
    const rows = () => [...document.querySelectorAll(".track-row")].map((r) => r.getAttribute("data-track-id"));
    await waitFor(() => expect(rows()).toEqual(["Beta", "Alpha"]));
    fireEvent.click(menu);
    expect(screen.getByRole("menuitemradio", { name: "Date Added" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Name" }));
    await waitFor(() => expect(rows()).toEqual(["Alpha", "Beta"]));
    expect(JSON.parse(seenOf("/api/morvink/playlist/update-sort-order")[0].body)).toEqual({
      playlistId: "spotify:playlistMorvink:7_p1",
      sortOrder: "name",
    });
    const gets = seenOf("/api/morvink/playlist/get");
    const last = new URL(gets[gets.length - 1].url, "http://x").searchParams;
    expect([last.get("sortOrder"), last.get("offset")]).toEqual(["name", "0"]);
    expect(server().seen.indexOf(seenOf("/api/morvink/playlist/update-sort-order")[0])).toBeLessThan(
      server().seen.indexOf(gets[gets.length - 1]),
    );
    expect(screen.getByLabelText("Sort by: Name")).toBeTruthy();
  });
});

describe("cover generator", () => {
  it("starts from the playlist's name, else the last song; positions stay within 0..100", () => {
    const track = { artistImage: "/a.jpg", artist: "Tara Vale", name: "Harbour" };
    expect(initialCover("Road", track)).toMatchObject({
      text: "Road",
      artistImageUrl: "/a.jpg",
      textColor: "#ffffff",
      fontSize: 110,
      fontWeight: "bold",
      fontFamily: "dana, sans-serif",
      textAlign: "left",
      textPosition: { x: 5, y: 75 },
      iconPosition: { x: 20, y: 20 },
      iconScale: 100,
      icon: null,
    });
    expect(initialCover(" ", track).text).toBe("Tara Vale - Harbour");
    expect([clampPercent(-4), clampPercent(140), clampPercent(NaN), clampPercent(42)]).toEqual([0, 100, 0, 42]);
    const body = coverRequest({ ...initialCover("Road", track), textPosition: { x: 120, y: -1 } }, "p1");
    expect(body).toEqual({
      artistImageUrl: "/a.jpg",
      customText: "Road",
      textPosition: { x: 100, y: 0 },
      textColor: "#ffffff",
      fontSize: 110,
      fontWeight: "bold",
      fontFamily: "dana, sans-serif",
      textAlign: "left",
      customIcon: null,
      iconPosition: { x: 20, y: 20 },
      iconScale: 100,
      playlistId: "p1",
    });
  });

  it("generates the picture and makes it the cover", async () => {
    playlist = { id: "spotify:playlistMorvink:7_p1", name: "Road", myplaylist: true };
    history.replaceState(null, "", "/playlistMorvink/7_p1");
    frame(<PlaylistView id="7_p1" owned />);
    fireEvent.click(await screen.findByText("Generate Image"));
    const text = await screen.findByDisplayValue("Road");
    fireEvent.change(text, { target: { value: "Road Trip" } });
    expect(document.querySelector("[data-cover-text]")!.textContent).toBe("Road Trip");
    expect((screen.getByText("Update Cover Playlist") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(document.querySelector("[data-action=generate-cover]")!);
    await waitFor(() => expect(document.querySelector("[data-cover-result]")).toBeTruthy());
    expect(JSON.parse(seenOf("/api/image/generate")[0].body)).toMatchObject({
      customText: "Road Trip",
      artistImageUrl: "/artist.jpg",
      playlistId: "spotify:playlistMorvink:7_p1",
    });
    fireEvent.click(screen.getByText("Update Cover Playlist"));
    await waitFor(() => expect(document.querySelector(".cover-generator")).toBeNull());
    const sent = seenOf("/api/playlist/update-cover/" + encodeURIComponent("spotify:playlistMorvink:7_p1"))[0];
    expect(JSON.parse(sent.body).coverImage).toMatch(/^data:image\/png;base64,/);
    expect(
      seenOf("/api/morvink/playlist/get").some((r) => new URL(r.url, "http://x").searchParams.get("all") === "true"),
    ).toBe(true);
  });
});

describe("add songs sheet", () => {
  it("adds liked, recently played and found songs once each; a refusal keeps the button", async () => {
    user = {
      track: [
        { trackId: "l1", track: { id: "l1", name: "Liked one" } },
        { trackId: "full", track: { id: "full", name: "Too many" } },
      ],
    };
    playlist = { id: "spotify:playlistMorvink:7_p1", name: "Road", myplaylist: true };
    history.replaceState(null, "", "/playlistMorvink/7_p1");
    frame(<PlaylistView id="7_p1" owned />);
    fireEvent.click(await screen.findByText("Add"));
    const rowButton = (id: string) => document.querySelector(`[data-add-song="${id}"] button`) as HTMLButtonElement;
    await waitFor(() => expect(rowButton("l1")).toBeTruthy());
    fireEvent.click(rowButton("l1"));
    await waitFor(() => expect(rowButton("l1").textContent).toBe("Added"));
    expect(rowButton("l1").disabled).toBe(true);
    const asked = new URL(seenOf("/api/morvink/tracks/addToPlaylist")[0].url, "http://x").searchParams;
    expect([asked.get("trackId"), asked.get("playlistId")]).toEqual(["l1", "spotify:playlistMorvink:7_p1"]);
    expect(seenOf("/api/morvink/tracks/addToPlaylist")[0].headers.authorization).toBe("tok");
    fireEvent.click(rowButton("full"));
    expect(await screen.findByText("Couldn't add the song")).toBeTruthy();
    expect(rowButton("full").textContent).toBe("Add");

    fireEvent.click(screen.getByRole("tab", { name: "Recently Played" }));
    await waitFor(() => expect(rowButton("r1")).toBeTruthy());
    expect(screen.queryByText("A show")).toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "Search" }));
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "ha" } });
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "har" } });
    await waitFor(() => expect(rowButton("q1")).toBeTruthy(), { timeout: 2000 });
    expect(
      seenOf("/api/morvink/tracks/search").map((r) => new URL(r.url, "http://x").searchParams.get("query")),
    ).toEqual(["har"]);

    const loads = seenOf("/api/morvink/playlist/get").length;
    fireEvent.click(screen.getByText("Done"));
    await waitFor(() => expect(seenOf("/api/morvink/playlist/get").length).toBe(loads + 1));
  });
});

describe("library sort and layout", () => {
  it("reads a stored choice field by field", () => {
    expect(parseLibraryView('{"sort":"name","layout":"rows"}')).toEqual({ sort: "name", layout: "rows" });
    expect(parseLibraryView('{"sort":"size","layout":"rows"}')).toEqual({ sort: "recent", layout: "rows" });
    expect(parseLibraryView("[1]")).toEqual({ sort: "recent", layout: "cards" });
    expect(parseLibraryView("not json")).toEqual({ sort: "recent", layout: "cards" });
  });

  it("orders newest first (no time last) or by name", () => {
    const list = [
      { name: "b", addedAt: "2026-01-02T00:00:00Z" },
      { name: "a" },
      { name: "C", addedAt: "2026-01-03T00:00:00Z" },
    ];
    expect(sortLibraryEntries(list, "recent", "en").map((x) => x.name)).toEqual(["C", "b", "a"]);
    expect(sortLibraryEntries(list, "name", "en").map((x) => x.name)).toEqual(["a", "b", "C"]);
  });

  it("recently added is one list of every kind, newest first", async () => {
    user = {
      album: [{ albumId: "a1", addedAt: "2026-01-01T00:00:00Z", album: { id: "a1", name: "Old album" } }],
      userArtist: [{ artistId: "r1", addedAt: "2026-01-03T00:00:00Z", artist: { id: "r1", name: "New artist" } }],
      playlist: [
        { playlistId: "p1", addedAt: "2026-01-02T00:00:00Z", playlist: { id: "p1", name: "Middle playlist" } },
      ],
    };
    frame(<LibraryPage view="recently-added" />);
    await waitFor(() => expect(document.querySelectorAll(".library-page .card")).toHaveLength(3));
    expect([...document.querySelectorAll(".library-page .card")].map((c) => c.textContent)).toEqual([
      "New artist",
      "Middle playlist",
      "Old album",
    ]);
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual(["Recently Added"]);
  });

  it("the menus reorder and relay out the groups, and the choice is kept for the next visit", async () => {
    const album = (id: string, name: string, addedAt: string) => ({ albumId: id, addedAt, album: { id, name } });
    user = { album: [album("a1", "Zebra", "2026-01-03T00:00:00Z"), album("a2", "Apple", "2026-01-01T00:00:00Z")] };
    const view = frame(<LibraryPage view="albums" />);
    const names = () => [...document.querySelectorAll("[data-card-kind=album]")].map((c) => c.textContent);
    await waitFor(() => expect(names()).toEqual(["Zebra", "Apple"]));
    fireEvent.click(screen.getByLabelText("Sort by: Recently Added"));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Alphabetical" }));
    expect(names()).toEqual(["Apple", "Zebra"]);
    fireEvent.click(screen.getByLabelText("View as: Cards"));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "List" }));
    expect(document.querySelectorAll(".library-row")).toHaveLength(2);
    expect(JSON.parse(localStorage.getItem(LIBRARY_VIEW_KEY)!)).toEqual({ sort: "name", layout: "rows" });
    view.unmount();
    frame(<LibraryPage view="albums" />, "fa");
    await waitFor(() => expect(document.querySelectorAll(".library-row")).toHaveLength(2));
    expect(screen.getByLabelText("مرتب‌سازی: الفبایی")).toBeTruthy();
  });
});

describe("song list columns", () => {
  it("reads the stored columns and notation, ignoring what does not belong", () => {
    expect(parseColumns('{"bpm":true,"duration":false,"lyrics":true,"key":"yes"}')).toEqual({
      album: false,
      bpm: true,
      key: false,
      releaseDate: false,
      duration: false,
    });
    expect(parseColumns("{")).toEqual({ album: false, bpm: false, key: false, releaseDate: false, duration: true });
    expect(parseNotation('{"camelot":false,"standard":true}')).toEqual({ camelot: false, standard: true });
    expect(parseNotation('{"camelot":false,"standard":false}')).toEqual({ camelot: true, standard: false });
  });

  it.each([
    [{ bpm: 127.6, keyPitchClass: 9, keyMode: "minor" }, "128", "8A", "8A · Am"],
    [{ bpm: 0, keyPitchClass: 0, keyMode: "major" }, "", "8B", "8B · C"],
    [{ bpm: Infinity, keyPitchClass: 12, keyMode: "minor" }, "", "", ""],
    [null, "", "", ""],
  ])("features %j: tempo %j, key %j, both notations %j", (features, bpm, camelot, both) => {
    const track = { audioFeatures: features };
    expect(bpmText(track)).toBe(bpm);
    if (bpm) expect(bpmText(track, "fa")).toBe("۱۲۸");
    expect(keyText(track, { camelot: true, standard: false })).toBe(camelot);
    expect(keyText(track, { camelot: true, standard: true })).toBe(both);
  });

  it("the columns menu shows and hides cells in every list, keeps the choice, and follows another page's change", async () => {
    const tracks = [
      {
        id: "s1",
        name: "One",
        audioFeatures: { bpm: 120, keyPitchClass: 9, keyMode: "minor" },
        releaseDate: "2024-05",
      },
      { id: "s2", name: "Two", audioFeatures: { bpm: 98 } },
    ];
    frame(
      <>
        <TrackList listId="a" name="A" tracks={tracks} header />
        <TrackList listId="b" name="B" tracks={tracks} />
      </>,
    );
    await screen.findAllByText("One");
    const cells = (cls: string) => [...document.querySelectorAll(cls)].map((e) => e.textContent);
    fireEvent.click(screen.getByLabelText("Columns"));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "BPM" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Key" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Standard keys" }));
    expect(cells(".track-bpm")).toEqual(["120", "98", "120", "98"]);
    expect(cells(".track-key")).toEqual(["8A · Am", "", "8A · Am", ""]);
    // the only notation left on stays on
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Camelot keys" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Standard keys" }));
    expect(cells(".track-key")[0]).toBe("Am");
    expect(JSON.parse(localStorage.getItem(COLUMNS_KEY)!)).toMatchObject({ bpm: true, key: true });
    localStorage.setItem(COLUMNS_KEY, JSON.stringify({ releaseDate: true, duration: true }));
    fireEvent(window, new StorageEvent("storage", { key: COLUMNS_KEY }));
    expect(cells(".track-bpm")).toEqual([]);
    expect(cells(".track-release")).toEqual(["May 2024", "—", "May 2024", "—"]);
    expect(document.querySelector(".track-list-header")!.textContent).toContain("Release date");
  });
});
