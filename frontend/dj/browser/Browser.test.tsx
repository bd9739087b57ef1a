// The library browser in the console's library section: the search and its
// groups, queuing from rows, own playlists in the tree, sorting, and the
// controller's browsing.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { native, peaks, settle } from "../testing/fixture";

vi.mock("../../core/bridge", async () => (await import("./testing/fixture")).desktopBridge());

const { emit } = await import("./testing/fixture");
const { LocaleProvider } = await import("../../core/i18n");
const { AuthProvider } = await import("../../core/session/AuthProvider");
const { SessionController } = await import("../../core/session/session");
const { Browser } = await import("./Browser");
const { placeMenu } = await import("./Menu");
const { getQueue, resetQueue } = await import("./queue");
const { DjEngine } = await import("../engine");
const { DEFAULT_DJ_SETTINGS } = await import("../settings");
type Engine = InstanceType<typeof DjEngine>;

const remote = (id: string, name: string, bpm?: number) => ({
  id,
  playUrl: "/api/mp3/" + id,
  name,
  audioFeatures: bpm ? { bpm } : null,
});
const json = (body: unknown) => Promise.resolve(new Response(JSON.stringify(body), { status: 200 }));
let searches: string[] = [];
let featureAsks: string[][] = [];
let featuresDown = false;
let favouriteAsks: string[] = [];

function fetchStub(url: string) {
  if (url.startsWith("/api/v3/search")) {
    searches.push(new URL(url, "http://x").searchParams.get("q")!);
    return json({
      results: [remote("s1", "Music one", 128), remote("s2", "Another music", 90), remote("s3", "No tempo")],
    });
  }
  if (url.startsWith("/api/playback/analysis") && !featuresDown) {
    const wanted = new URL(url, "http://x").searchParams.getAll("id");
    featureAsks.push(wanted);
    return json({
      tracks: Object.fromEntries(wanted.map((id) => [id, { features: { bpm: 100 + Number(id.slice(1)) } }])),
    });
  }
  if (url.startsWith("/api/v3/user/validate")) return json({ valid: true, user: [{ id: 12 }] });
  if (url.startsWith("/api/v3/user/library")) return json({ track: [{ trackId: "s1", favoritedAt: "2026-01-01" }] });
  if (url.startsWith("/api/user/favorite/") || url.startsWith("/api/user/unfavorite/")) {
    favouriteAsks.push(url);
    return json({});
  }
  if (url.startsWith("/api/v3/library"))
    return json({
      sections: {
        tracks: [],
        playlistsOwned: [
          { id: "spotify:playlistMorvink:112_x", name: "Not mine" },
          { id: "spotify:playlistMorvink:12_x", name: "Mine" },
        ],
      },
    });
  return Promise.resolve(new Response("{}", { status: 404 }));
}

let engine: Engine;
const loads: [number, string][] = [];
function mount(control: { library: unknown } | null = null) {
  return render(
    <LocaleProvider locale="en">
      <AuthProvider controller={new SessionController()}>
        <Browser
          engine={engine}
          control={control as never}
          token="t"
          onLoad={(deck, track) => loads.push([deck, track.id])}
          onListChange={() => {}}
        />
      </AuthProvider>
    </LocaleProvider>,
  );
}
const rowNames = () => [...document.querySelectorAll(".dj-browser__row td.dj-browser__name")].map((c) => c.textContent);

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  native.reset();
  localStorage.clear();
  resetQueue();
  searches = [];
  featureAsks = [];
  featuresDown = false;
  favouriteAsks = [];
  loads.length = 0;
  vi.stubGlobal("fetch", vi.fn(fetchStub));
  native.handlers.set("library_folders", () => [{ id: 3, path: "/m", name: "music", tracks: 30, missing: false }]);
  native.handlers.set("library_tracks", (a) =>
    a.query ? [{ id: "local:7", title: "My music", artist: "Me", duration_ms: 61000 }] : [],
  );
  native.handlers.set("library_known", () => ({ stems: [], analysed: [] }));
  native.handlers.set("deck_load", () => peaks(60));
  engine = new DjEngine(DEFAULT_DJ_SETTINGS);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  engine.dispose();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function search(text: string) {
  const field = document.querySelector<HTMLInputElement>(".dj-browser__search")!;
  for (let i = 1; i <= text.length; i++) {
    fireEvent.change(field, { target: { value: text.slice(0, i) } });
    await act(() => vi.advanceTimersByTimeAsync(100));
  }
  await act(() => vi.advanceTimersByTimeAsync(400));
  await act(settle);
}

describe("the library browser", () => {
  it("searches once 350 ms after the last key, with the library's results first", async () => {
    mount();
    await act(settle);
    await search("music");
    expect(searches).toEqual(["music"]);
    expect(native.calls.filter((c) => c.cmd === "library_tracks").map((c) => c.args)).toEqual([{ query: "music" }]);
    expect([...document.querySelectorAll(".dj-browser__grouprow")].map((g) => g.textContent)).toEqual([
      "On this Mac",
      "Morvink",
    ]);
    expect(rowNames()).toEqual(["My music", "Music one", "Another music", "No tempo"]);
  });

  it("completes service tracks without a tempo from the service, and offers to analyse the rest", async () => {
    mount();
    await act(settle);
    await search("music");
    await act(settle);
    expect(featureAsks).toEqual([["s3"]]);
    expect([...document.querySelectorAll(".dj-browser__row td.dj-browser__bpm")].map((c) => c.textContent)).toEqual([
      "—",
      "128",
      "90",
      "103",
    ]);
    fireEvent.click(screen.getByText("Analyse all (1)"));
    expect(native.calls.find((c) => c.cmd === "analysis_queue")!.args).toEqual({
      items: [{ id: "local:7", source: "local-track:local:7" }],
    });
  });

  it("sorts by tempo up, down and back, tracks without one last", async () => {
    featuresDown = true;
    mount();
    await act(settle);
    await search("music");
    const bpm = () => screen.getByTitle("Sort by BPM");
    const rows = () => [...document.querySelectorAll(".dj-browser__row")];
    const stars = () => rows().map((r) => r.querySelector(".dj-browser__star") !== null);
    expect(stars()).toEqual([false, true, true, true]);
    fireEvent.click(bpm());
    expect(rowNames()).toEqual(["Another music", "Music one", "My music", "No tempo"]);
    // The rows on screen now show other tracks: every cell and button follows its row's track.
    expect(stars()).toEqual([true, true, false, true]);
    expect([...document.querySelectorAll(".dj-browser__row td.dj-browser__bpm")].map((c) => c.textContent)).toEqual([
      "90",
      "128",
      "—",
      "—",
    ]);
    fireEvent.click(rows()[0].querySelector("button")!);
    fireEvent.click(rows()[2].querySelectorAll("button")[1]);
    expect(loads).toEqual([
      [0, "s2"],
      [1, "local:7"],
    ]);
    fireEvent.click(bpm());
    expect(rowNames()).toEqual(["Music one", "Another music", "My music", "No tempo"]);
    fireEvent.click(bpm());
    expect(rowNames()).toEqual(["My music", "Music one", "Another music", "No tempo"]);
    expect(JSON.parse(localStorage.getItem("morvink:dj-browser-view")!).sort).toBeNull();
  });

  it("queues from a row, at the front with Shift, and lists the queue", async () => {
    mount();
    await act(settle);
    await search("music");
    const plus = () => [
      ...document.querySelectorAll<HTMLButtonElement>(".dj-browser__row td:last-child button:last-child"),
    ];
    fireEvent.click(plus()[1]);
    fireEvent.click(plus()[2], { shiftKey: true });
    expect(getQueue().map((t) => t.id)).toEqual(["s2", "s1"]);
    expect(plus()[1].textContent).toBe("✓");
    fireEvent.click(screen.getByText("Queue"));
    await act(settle);
    expect(rowNames()).toEqual(["Another music", "Music one"]);
    expect(document.querySelector(".dj-browser__row")!.getAttribute("data-queue-row")).toBe("0");
  });

  it("lists the sources with the folders and the service playlists under their headings", async () => {
    localStorage.setItem("cookie:token", "t");
    mount();
    await act(settle);
    const tree = [...document.querySelectorAll(".dj-browser__sources > div")].map((d) => d.textContent);
    expect(tree).toEqual([
      "Search",
      "Queue",
      "Songs",
      "Downloaded",
      "Folders on this Macmusic30",
      "My playlistsMine",
      "Saved playlistsNot mine",
    ]);
  });

  it("lets a controller move, load and push: deck B while deck A plays", async () => {
    const control: { library: { move(n: number): void; load(d: number): void; push(): void; back(): void } | null } = {
      library: null,
    };
    const view = mount(control);
    await act(settle);
    await search("music");
    const library = control.library!;
    act(() => library.move(2));
    act(() => library.load(0));
    expect(loads).toEqual([[0, "s2"]]);
    await engine.decks[0].load({ id: "a", link: "/api/mp3/a", name: "a", artist: "" });
    await act(settle);
    engine.decks[0].play();
    act(() => library.push());
    expect(loads.at(-1)).toEqual([1, "s2"]);
    act(() => library.back());
    act(() => library.move(1));
    act(() => library.push());
    await act(settle);
    expect(document.querySelector(".dj-browser__source[aria-current]")!.textContent).toBe("Queue");
    view.unmount();
    expect(control.library).toBeNull();
  });
});

describe("menus", () => {
  const win = { width: 1000, height: 800 };
  it.each([
    ["inside the window", [100, 100, 200, 300, win, null], { left: 100, top: 100 }],
    ["at x 950", [950, 100, 200, 300, win, null], { left: 794, top: 100 }],
    ["near the bottom", [100, 700, 200, 300, win, null], { left: 100, top: 494 }],
    [
      "a submenu without room on the right",
      [898, 100, 200, 300, win, { left: 700, top: 105, right: 900, bottom: 125 }],
      { left: 502, top: 100 },
    ],
    ["taller than the window", [10, 10, 200, 900, win, null], { left: 10, top: 6 }],
  ] as const)("placed %s", (_, args, expected) => {
    expect(placeMenu(...(args as unknown as Parameters<typeof placeMenu>))).toEqual(expected);
  });

  it("opens the track menu on a right-click, acts and closes, and closes on Escape", async () => {
    mount();
    await act(settle);
    await search("music");
    const row = document.querySelectorAll(".dj-browser__row")[1];
    fireEvent.contextMenu(row, { clientX: 20, clientY: 30 });
    expect(row.getAttribute("aria-selected")).toBe("true");
    expect([...document.querySelectorAll(".dj-menu [role=menuitem]")].map((b) => b.textContent)).toEqual([
      "Add to playlist▸",
      "Load on deck A",
      "Load on deck B",
      "Play next",
      "Add to queue",
      "Analyse again",
      "Download",
    ]);
    fireEvent.click(screen.getByText("Load on deck B"));
    expect(loads).toEqual([[1, "s1"]]);
    expect(document.querySelector(".dj-menu")).toBeNull();
    fireEvent.contextMenu(row, { clientX: 20, clientY: 30 });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector(".dj-menu")).toBeNull();
  });
});

describe("local playlists", () => {
  it("are listed with counts, open with their playable tracks, take dropped rows, and are made from the tree", async () => {
    native.handlers.set("playlists_list", () => [{ id: 4, name: "Warm up", tracks: 2 }]);
    native.handlers.set("playlist_tracks", () => [{ id: "p1", link: "/api/mp3/p1", name: "Kept" }, { id: 9 }, null]);
    native.handlers.set("playlist_create", () => 5);
    mount();
    // The list is a page-wide store: it follows the "playlists" event.
    emit("playlists");
    await act(settle);
    const source = screen.getByText("Warm up").closest("button")!;
    expect(source.textContent).toBe("Warm up2");
    expect(source.getAttribute("data-playlist-drop")).toBe("4");
    fireEvent.click(source);
    await act(settle);
    expect(rowNames()).toEqual(["Kept"]);
    fireEvent.click(screen.getByText("+ New playlist"));
    native.handlers.set("playlists_list", () => [
      { id: 4, name: "Warm up", tracks: 2 },
      { id: 5, name: "Peak", tracks: 0 },
    ]);
    native.handlers.set("playlist_tracks", () => []);
    emit("playlists");
    const field = screen.getByPlaceholderText("Playlist name");
    fireEvent.change(field, { target: { value: "  Peak " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(settle);
    expect(native.calls.find((c) => c.cmd === "playlist_create")!.args).toEqual({ name: "Peak" });
    expect(document.querySelector(".dj-browser__source[aria-current]")!.textContent).toBe("Peak0");
    expect(screen.getByText("Right-click a song, or drag it here, to add it to this playlist.")).toBeTruthy();
  });
});

const toolText = () => [...document.querySelectorAll(".dj-browser__tools button")].map((b) => b.textContent);
const entry = (id: string, status: string, progress = 0.5) => ({
  id,
  title: "T " + id,
  artist: "A",
  source: "/api/mp3/" + id,
  track: { id, audioFeatures: { bpm: 120 } },
  status,
  progress,
  error: null,
  has_art: false,
});

describe("favourites and downloads in the rows", () => {
  it("shows the user's favourites, filters on them and switches one", async () => {
    localStorage.setItem("cookie:token", "t");
    mount();
    await act(settle);
    await search("music");
    const stars = () => [...document.querySelectorAll<HTMLButtonElement>(".dj-browser__star")];
    // The local song has no star; the favourite service song is pressed.
    expect(stars().map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "false", "false"]);
    fireEvent.click(screen.getByTitle("Favorites only"));
    expect(rowNames()).toEqual(["Music one"]);
    fireEvent.click(screen.getByTitle("Favorites only"));
    fireEvent.click(stars()[1]);
    await act(settle);
    expect(favouriteAsks.map((u) => new URL(u, "http://x").pathname)).toEqual(["/api/user/favorite/track"]);
    expect(new URL(favouriteAsks[0], "http://x").searchParams.get("id")).toBe("s2");
  });

  it("pauses what downloads, resumes what waits, queues the rest, and lists completed songs", async () => {
    mount();
    await act(settle);
    await search("music");
    act(() => emit("downloads", [entry("s1", "downloading")]));
    expect(toolText()).toContain("❚❚ Downloading… (1)");
    fireEvent.click(screen.getByText("❚❚ Downloading… (1)"));
    expect(native.calls.find((c) => c.cmd === "downloads_pause")!.args).toEqual({ ids: ["s1"] });
    act(() => emit("downloads", [entry("s1", "paused")]));
    fireEvent.click(screen.getByText("▶ Resume download (1)"));
    expect(native.calls.find((c) => c.cmd === "downloads_resume")!.args).toEqual({ ids: ["s1"] });
    // A row's own cell queues its song with its address.
    fireEvent.click(document.querySelectorAll<HTMLButtonElement>(".download-cell")[1]);
    expect(native.calls.find((c) => c.cmd === "downloads_add")!.args).toMatchObject({
      items: [{ id: "s2", title: "Another music", source: "/api/mp3/s2" }],
    });
    act(() => emit("downloads", [entry("s1", "completed"), entry("s2", "failed")]));
    const downloaded = screen.getByText("Downloaded", { selector: ".dj-browser__source span" }).closest("button")!;
    expect(downloaded.textContent).toBe("Downloaded1");
    fireEvent.click(downloaded);
    await act(settle);
    expect(rowNames()).toEqual(["T s1"]);
    // The queue offers "Download all" for its songs not yet downloaded (a failed one counts).
    fireEvent.click(screen.getByText("Search"));
    await search("music");
    const plus = [...document.querySelectorAll<HTMLButtonElement>(".dj-browser__row td:last-child button:last-child")];
    fireEvent.click(plus[1]);
    fireEvent.click(plus[2]);
    fireEvent.click(screen.getByText("Queue"));
    await act(settle);
    native.calls.length = 0;
    fireEvent.click(screen.getByText("↓ Download all (1)"));
    expect(native.calls.find((c) => c.cmd === "downloads_add")!.args).toMatchObject({ items: [{ id: "s2" }] });
    act(() => emit("downloads", [entry("s1", "completed"), entry("s2", "completed")]));
    expect(screen.getByText("✓ All downloaded").closest("button")!.disabled).toBe(true);
    act(() => emit("downloads", []));
    fireEvent.click(screen.getByText("Downloaded", { selector: ".dj-browser__source span" }));
    await act(settle);
    expect(screen.getByText("Songs you download show up here, also offline.")).toBeTruthy();
  });
});

describe("folders and playlists in the tree", () => {
  it("reads a running scan in the status line and holds the rescan until it ends", async () => {
    mount();
    await act(settle);
    fireEvent.click(screen.getByText("music"));
    await act(settle);
    act(() => emit("library-scan", { folder_id: 9, done: 1, total: 2, finished: false }));
    expect(screen.queryByText(/^Reading/)).toBeNull();
    act(() => emit("library-scan", { folder_id: 3, done: 4, total: 30, finished: false }));
    expect(screen.getByText("Reading 4 of 30…")).toBeTruthy();
    expect(screen.getByText("Rescan").closest("button")!.disabled).toBe(true);
    act(() => emit("library-scan", { folder_id: 3, done: 30, total: 30, finished: true }));
    await act(settle);
    expect(screen.getByText("Drag a row onto a deck, or press A / B")).toBeTruthy();
    expect(screen.getByText("Rescan").closest("button")!.disabled).toBe(false);
    fireEvent.click(screen.getByText("Remove from list"));
    await act(settle);
    expect(native.calls.find((c) => c.cmd === "library_remove_folder")!.args).toEqual({ folderId: 3 });
    expect(document.querySelector(".dj-browser__source[aria-current]")!.textContent).toBe("Downloaded");
  });

  it("draws only the rows near the viewport of a long folder, with spacers for the rest", async () => {
    const many = Array.from({ length: 300 }, (_, i) => ({
      id: "local:" + i,
      title: "Song " + i,
      artist: "A",
      duration_ms: 1000,
    }));
    native.handlers.set("library_tracks", (a) => (a.folderId === 3 ? many : []));
    mount();
    await act(settle);
    fireEvent.click(screen.getByText("music"));
    await act(settle);
    expect(document.querySelector(".dj-browser__table")!.getAttribute("data-rows")).toBe("300");
    const drawn = rowNames();
    expect(drawn.length).toBeLessThan(100);
    expect(drawn.slice(0, 2)).toEqual(["Song 0", "Song 1"]);
    const spacer = document.querySelector<HTMLElement>(".dj-browser__table tbody tr:last-child")!;
    expect(spacer.style.height).toBe((300 - drawn.length) * 24 + "px");
  });

  it("renames and deletes a local playlist from its right-click menu", async () => {
    native.handlers.set("playlists_list", () => [{ id: 4, name: "Warm up", tracks: 2 }]);
    native.handlers.set("playlist_tracks", () => []);
    mount();
    emit("playlists");
    await act(settle);
    const source = () => screen.getByText("Warm up").closest("button")!;
    fireEvent.contextMenu(source(), { clientX: 10, clientY: 10 });
    expect([...document.querySelectorAll(".dj-menu [role=menuitem]")].map((b) => b.textContent)).toEqual([
      "Rename",
      "Delete playlist",
    ]);
    fireEvent.click(screen.getByText("Rename"));
    const field = screen.getByPlaceholderText<HTMLInputElement>("Playlist name");
    expect(field.value).toBe("Warm up");
    fireEvent.change(field, { target: { value: " Cool down " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(settle);
    expect(native.calls.find((c) => c.cmd === "playlist_rename")!.args).toEqual({ id: 4, name: "Cool down" });
    expect(native.calls.some((c) => c.cmd === "playlist_create")).toBe(false);
    fireEvent.contextMenu(source(), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByText("Delete playlist"));
    await act(settle);
    expect(native.calls.find((c) => c.cmd === "playlist_delete")!.args).toEqual({ id: 4 });
  });
});
