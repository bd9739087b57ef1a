// The downloads layer and the Downloads page against the shell's page script
// with scripted native answers and "downloads" events.
import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { LocaleProvider } from "../core/i18n";
import type { Locale } from "../core/locale";
import { DownloadCell } from "./DownloadCell";
import { DownloadsView } from "./DownloadsPage";
import { Toaster } from "sonner";
import { AuthProvider } from "../core/session/AuthProvider";
import { SessionController } from "../core/session/session";
import {
  coverOf,
  downloadsStore,
  FALLBACK_COVER,
  toNewItem,
  useDownloadedTracks,
  useLocalDeviceTracks,
  useSaveToDevice,
  useSyncTrackDownload,
  type Item,
} from "./downloads";
import { ACCENT, DANGER, GREY } from "./queueSummary";
import { installShell, shell } from "../testing/shell";

beforeAll(installShell);
beforeEach(() => shell.reset());
afterEach(() => {
  cleanup();
  document.documentElement.lang = "";
});

const entry = (id: string, status: Item["status"], progress = 0, more: Partial<Item> = {}): Item => ({
  id,
  title: "Song " + id,
  artist: "Artist " + id,
  source: "/api/mp3/" + id,
  track: {},
  status,
  progress,
  error: null,
  has_art: false,
  ...more,
});

const queue = async (items: Item[]) => {
  await act(async () => shell.event("downloads", items));
};

function page(locale: Locale = "en") {
  return render(
    <LocaleProvider locale={locale}>
      <DownloadsView />
    </LocaleProvider>,
  );
}

describe("toNewItem", () => {
  const cases: { name: string; track: Record<string, unknown>; link?: string; lang?: string; want: unknown }[] = [
    {
      name: "the link passed wins over the track's own addresses",
      track: { id: "t1", trackName: "One", artists: [{ name: "A" }, { name: "B" }], downloadLink: "/api/mp3/x" },
      link: "/api/mp3/chosen",
      want: { id: "t1", title: "One", artist: "A, B", source: "/api/mp3/chosen" },
    },
    {
      name: "an absolute service address becomes its path and query; a blank address is passed over",
      track: { trackId: 12, name: "Two", downloadLink: "   ", streamLink: "https://morvink.app/api/mp3/12?q=1" },
      want: { id: "12", title: "Two", artist: "", source: "/api/mp3/12?q=1" },
    },
    {
      name: "the Persian name in Persian, the English one otherwise",
      track: { id: "t3", nameFa: "سه", trackName: "Three", bucketLink: "/api/mp3/3" },
      lang: "fa",
      want: { id: "t3", title: "سه", artist: "", source: "/api/mp3/3" },
    },
    {
      name: "without any name the id is the title",
      track: { id: "t4", nameFa: "چهار", downloadLink: "/api/mp3/4", artists: [{}, { name: "C" }] },
      lang: "en",
      want: { id: "t4", title: "t4", artist: "C", source: "/api/mp3/4" },
    },
    {
      name: "an address outside /api/ is not downloadable",
      track: { id: "t5", downloadLink: "https://cdn.example/5.mp3" },
      want: null,
    },
    { name: "a track without id is not downloadable", track: { downloadLink: "/api/mp3/6" }, want: null },
  ];
  it.each(cases)("$name", ({ track, link, lang, want }) => {
    document.documentElement.lang = lang ?? "en";
    const item = toNewItem(track, link);
    expect(item && { id: item.id, title: item.title, artist: item.artist, source: item.source }).toEqual(want);
    if (item) expect(item.track).toBe(track);
  });
});

describe("cover of an entry", () => {
  it.each([
    { has_art: true, track: { images: "/x.jpg" }, want: "/api/local-art/local%3A1%2F2" },
    { has_art: false, track: { images: ["", "/b.jpg"], image: "/i.jpg" }, want: "/i.jpg" },
    { has_art: false, track: { album: { images: [{ url: "/album.jpg" }] } }, want: "/album.jpg" },
    { has_art: false, track: { image: "  " }, want: "  " },
    { has_art: false, track: {}, want: FALLBACK_COVER },
  ])("$want", ({ has_art, track, want }) => {
    expect(coverOf(entry("local:1/2", "completed", 1, { has_art, track }))).toBe(want);
  });
});

describe("Downloads page", () => {
  it("shows an empty queue with nothing to press, also when the first list fails", async () => {
    shell.answer = (m) =>
      m.cmd === "downloads_list"
        ? { ok: false, error: "downloads are not available in this build" }
        : { ok: true, value: null };
    downloadsStore.start();
    page();
    await queue([]);
    expect(screen.getByText("Your queue is empty")).toBeTruthy();
    expect(screen.getByText("Nothing downloading")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Pause all" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Clear queue" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("orders rows by status, then queue order, with their labels, colours and buttons", async () => {
    page();
    await queue([
      entry("c", "completed", 1),
      entry("f", "failed", 0.2, { error: "HTTP 500" }),
      entry("p1", "pending"),
      entry("d", "downloading", 0.426),
      entry("z", "paused", 0.5),
      entry("p2", "pending"),
    ]);
    const rows = document.querySelectorAll<HTMLElement>(".download-row");
    const seen = [...rows].map((r) => {
      const status = r.querySelector<HTMLElement>(".download-status")!;
      const buttons = within(r)
        .getAllByRole("button")
        .map((b) => b.getAttribute("aria-label"));
      return [r.dataset.status, status.textContent, status.style.color, buttons.join("+")];
    });
    const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
    expect(seen).toEqual([
      ["downloading", "downloading · 43%", rgb(GREY), "Pause+Remove"],
      ["pending", "waiting", rgb(GREY), "Pause+Remove"],
      ["pending", "waiting", rgb(GREY), "Pause+Remove"],
      ["paused", "paused", rgb(GREY), "Resume+Remove"],
      ["failed", "failed", rgb(DANGER), "Resume+Remove"],
      ["completed", "Downloaded", rgb(ACCENT), "Remove"],
    ]);
    expect([...rows].map((r) => r.querySelector(".truncate")!.textContent)).toEqual([
      "Song d",
      "Song p1",
      "Song p2",
      "Song z",
      "Song f",
      "Song c",
    ]);
    expect(rows[4].querySelector(".download-status")!.getAttribute("title")).toBe("HTTP 500");
    // completed 1 + 0.2 + 0 + 0.426 + 0.5 + 0 over six entries
    expect(screen.getByText("3 in queue")).toBeTruthy();
    expect(document.querySelector(".downloads-overall")!.textContent).toBe("35%");
    expect(document.querySelector(".downloads-counts")!.textContent).toBe(
      "1 done • 1 downloading • 2 waiting • 1 paused • 1 failed",
    );

    await userEvent.click(within(rows[0]).getByRole("button", { name: "Pause" }));
    await userEvent.click(screen.getByRole("button", { name: "Pause all" }));
    expect(shell.calls("downloads_pause")).toEqual([{ ids: ["d"] }, {}]);
  });

  it("with one song done and one failed: stalled, and both clears spare the finished song", async () => {
    page();
    await queue([entry("done", "completed", 1), entry("bad", "failed", 0)]);
    expect(screen.getByText("Queue paused")).toBeTruthy();
    expect(document.querySelector(".downloads-overall")!.textContent).toBe("50%");
    const resume = screen.getByRole("button", { name: "Resume all" }) as HTMLButtonElement;
    expect(resume.disabled).toBe(false);
    await userEvent.click(resume);
    expect(shell.calls("downloads_resume")).toEqual([{}]);

    await userEvent.click(screen.getByRole("button", { name: "Clear finished items" }));
    expect(shell.calls("downloads_remove")).toEqual([{ ids: ["bad"] }]);

    await userEvent.click(screen.getByRole("button", { name: "Clear queue" }));
    expect(screen.getByText("Clear download queue?")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByText("Clear download queue?")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Clear queue" }));
    await userEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(shell.calls("downloads_remove")).toEqual([{ ids: ["bad"] }, {}]);

    await queue([entry("done", "completed", 1)]);
    expect(screen.queryByRole("button", { name: "Clear finished items" })).toBeNull();
    expect(screen.getByText("Nothing downloading")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Pause all" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["en", "Could not resolve host: music.example", "You're offline: the song could not be downloaded"],
    [
      "en",
      "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "You're offline: the song could not be downloaded",
    ],
    ["fa", "Could not resolve host: music.example", "اینترنت وصل نیست: آهنگ دانلود نشد"],
    ["en", "HTTP 500", "HTTP 500"],
    ["fa", "HTTP 500", "HTTP ۵۰۰"],
  ] as const)("in %s, a failed entry with error %j says %j under its status", async (locale, error, why) => {
    page(locale);
    await queue([
      entry("bad", "failed", 0.2, { error }),
      entry("d", "downloading", 0.5, { error: "stale" }),
      entry("q", "failed", 0),
    ]);
    const rows = document.querySelectorAll<HTMLElement>(".download-row");
    expect([...rows].map((r) => r.querySelector(".download-why")?.textContent ?? null)).toEqual([null, why, null]);
    expect(rows[1].querySelector(".download-status")!.getAttribute("title")).toBe(error);
  });

  it("reads in Persian", async () => {
    page("fa");
    await queue([entry("done", "completed", 1), entry("bad", "failed", 0)]);
    expect(screen.getByText("صف متوقف شده")).toBeTruthy();
    expect(screen.getByRole("button", { name: "پاک کردن تمام\u200cشده\u200cها" })).toBeTruthy();
    expect(document.querySelector(".downloads-counts")!.textContent).toContain("1 تمام\u200cشده");
  });
});

describe("download cell", () => {
  const words = {
    inDownloads: "Downloaded",
    downloading: "Downloading",
    pauseDownload: "pause",
    paused: "Paused",
    resumeDownload: "resume",
    download: "Download",
  };
  const track = { id: "t9", name: "Nine", artist: "N", image: "/n.jpg", link: "/api/mp3/t9" };

  it("offers the action of each state and never activates the row", async () => {
    let rowClicks = 0;
    const cell = (row: Item | undefined) => (
      <div onClick={() => rowClicks++}>
        <DownloadCell track={track} row={row} t={words} />
      </div>
    );
    const view = render(cell(undefined));
    await userEvent.click(screen.getByTitle("Download"));
    expect(shell.calls("downloads_add")).toEqual([
      {
        items: [
          {
            id: "t9",
            title: "Nine",
            artist: "N",
            source: "/api/mp3/t9",
            track: {
              id: "t9",
              trackName: "Nine",
              artists: [{ name: "N" }],
              images: "/n.jpg",
              downloadLink: "/api/mp3/t9",
            },
          },
        ],
      },
    ]);
    view.rerender(cell(entry("t9", "downloading", 0.3)));
    await userEvent.click(screen.getByTitle("Downloading · pause"));
    view.rerender(cell(entry("t9", "paused", 0.345)));
    await userEvent.click(screen.getByTitle("Paused 35% · resume"));
    view.rerender(cell(entry("t9", "completed", 1)));
    await userEvent.click(screen.getByTitle("Downloaded"));
    expect(shell.calls("downloads_pause")).toEqual([{ ids: ["t9"] }]);
    expect(shell.calls("downloads_resume")).toEqual([{ ids: ["t9"] }]);
    expect(rowClicks).toBe(0);
  });
});

describe("hooks over the queue", () => {
  it("tell a track's state, list the finished songs with their covers and save a copy", async () => {
    let seen: {
      sync: ReturnType<typeof useSyncTrackDownload>;
      local: ReturnType<typeof useLocalDeviceTracks>;
      shelf: ReturnType<typeof useDownloadedTracks>;
      off: ReturnType<typeof useDownloadedTracks>;
      save: ReturnType<typeof useSaveToDevice>;
    } | null = null;
    const track = { id: "b", trackName: "B", streamLink: "https://morvink.app/api/mp3/b" };
    function Probe() {
      seen = {
        sync: useSyncTrackDownload({ trackId: "b", track }),
        local: useLocalDeviceTracks("a"),
        shelf: useDownloadedTracks(true),
        off: useDownloadedTracks(false),
        save: useSaveToDevice(),
      };
      return null;
    }
    render(
      <AuthProvider controller={new SessionController()}>
        <Toaster />
        <Probe />
      </AuthProvider>,
    );
    await queue([
      entry("a", "completed", 1, { track: { id: "a", imageUrl: "/a.jpg" } }),
      entry("b", "downloading", 0.376),
      entry("c", "completed", 1, { has_art: true, track: { id: "c" } }),
    ]);
    const s = seen!;
    expect([s.sync.progress, s.sync.onDownload, s.sync.inTrackList, s.sync.canDownload]).toEqual([
      38,
      true,
      false,
      true,
    ]);
    expect(s.local).toEqual({ trackList: ["a", "c"], inTrackList: true });
    expect(s.shelf.tracks).toEqual([
      { id: "a", images: "/a.jpg", image: "/a.jpg", imageUrl: "/a.jpg" },
      { id: "c", images: "/api/local-art/c", image: "/api/local-art/c", imageUrl: "/api/local-art/c" },
    ]);
    expect(s.off.tracks).toEqual([]);

    await s.sync.downloadAndSaveFile();
    await s.sync.deleteFile();
    expect(shell.calls("downloads_add")[0]).toMatchObject({ items: [{ id: "b", source: "/api/mp3/b" }] });
    expect(shell.calls("downloads_remove")).toEqual([{ ids: ["b"] }]);

    shell.answer = (m) =>
      m.cmd === "downloads_export"
        ? m.args?.id === "a"
          ? { ok: true, value: "/home/u/Downloads/A - X.mp3" }
          : { ok: false, error: "not downloaded" }
        : { ok: true, value: null };
    await act(async () => s.save.handleSave("a"));
    await act(async () => s.save.handleSave("zzz"));
    expect(await screen.findByText("/home/u/Downloads/A - X.mp3")).toBeTruthy();
    expect(await screen.findByText("Save failed")).toBeTruthy();
  });
});
