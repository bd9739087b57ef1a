// The catalogue's users of the desktop downloads queue, against the shell's
// page script and a loopback service: the song menu's download items by
// entry state and sign-in, the list header's "Download all", the
// "Downloaded" mark of a row and the downloaded-songs list.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toaster } from "sonner";
import { SWRConfig } from "swr";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import type { Locale } from "../../core/locale";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { CatalogFrame } from "../CatalogFrame";
import { DownloadedSongsPage } from "../pages/Library";
import { setCatalogPlayback, type PlayableList } from "../playback";
import { DownloadAllButton } from "./TrackDownloads";
import { TrackList } from "./TrackList";
import type { Item } from "../../desktop/downloads";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";
import { shell } from "../../testing/shell";

desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: "U" }] });
  if (path === "/api/onboarding/status") return json(res, 200, { completed: true });
  json(res, 200, {});
});
afterEach(() => {
  cleanup();
  history.replaceState(null, "", "/");
});
beforeEach(async () => {
  await queue([]);
});

const song = (id: string, more: Record<string, unknown> = {}) => ({
  id,
  name: `Song ${id}`,
  artists: [{ name: "A" }],
  downloadLink: `/api/mp3/${id}`,
  ...more,
});

const entry = (id: string, status: Item["status"], progress = 0, track: Record<string, unknown> = {}): Item => ({
  id,
  title: "Song " + id,
  artist: "A",
  source: "/api/mp3/" + id,
  track,
  status,
  progress,
  error: null,
  has_art: false,
});

async function queue(items: Item[]) {
  await act(async () => shell.event("downloads", items));
}

function frame(node: ReactNode, locale: Locale = "en") {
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

/** The fraction a progress circle shows: its drawn stroke over the circumference. */
function circleFraction(root: Element): number {
  const [drawn, length] = root.querySelectorAll("circle")[1]!.getAttribute("stroke-dasharray")!.split(" ").map(Number);
  return drawn / length;
}

const DOWNLOAD_LABELS = new Set(["Download to Local", "Remove from Local", "Save to Device", "Downloading"]);

describe("the song menu's download items", () => {
  type Case = {
    name: string;
    state: Item["status"] | null;
    signedIn: boolean;
    want: string[];
    track?: Record<string, unknown>;
    click?: [label: string, cmd: string, args: unknown];
  };
  const cases: Case[] = [
    {
      name: "not queued, signed in",
      state: null,
      signedIn: true,
      want: ["Download to Local"],
      click: ["Download to Local", "downloads_add", { items: [{ id: "m1", source: "/api/mp3/m1" }] }],
    },
    {
      name: "not queued, signed out",
      state: null,
      signedIn: false,
      want: ["Save to Device"],
      click: ["Save to Device", "downloads_add", { items: [{ id: "m1", source: "/api/mp3/m1" }] }],
    },
    { name: "pending", state: "pending", signedIn: true, want: ["Downloading"] },
    { name: "downloading, signed out", state: "downloading", signedIn: false, want: ["Downloading"] },
    {
      name: "paused is queued again",
      state: "paused",
      signedIn: true,
      want: ["Download to Local"],
      click: ["Download to Local", "downloads_add", { items: [{ id: "m1" }] }],
    },
    { name: "failed, signed out", state: "failed", signedIn: false, want: ["Save to Device"] },
    {
      name: "completed, signed in: removed",
      state: "completed",
      signedIn: true,
      want: ["Remove from Local", "Save to Device"],
      click: ["Remove from Local", "downloads_remove", { ids: ["m1"] }],
    },
    {
      name: "completed, signed out: saved",
      state: "completed",
      signedIn: false,
      want: ["Remove from Local", "Save to Device"],
      click: ["Save to Device", "downloads_export", { id: "m1" }],
    },
    {
      name: "a song without a service address",
      state: null,
      signedIn: true,
      want: [],
      track: { id: "m1", name: "Song m1", streamLink: "https://cdn.example/m1.mp3" },
    },
  ];
  it.each(cases)("$name", async ({ state, signedIn, want, track, click }) => {
    if (signedIn) Cookies.set("token", "tok");
    await queue(state ? [entry("m1", state, 0.4)] : []);
    frame(<TrackList listId="l" name="List" tracks={[track ?? song("m1")]} />);
    fireEvent.contextMenu(screen.getByText("Song m1").closest("[data-selectable-row]")!, { clientX: 10, clientY: 10 });
    const menu = await screen.findByRole("menu");
    // the signed-in items appear once the session is known
    if (signedIn) await within(menu).findByText("Political content", {}, { timeout: 5000 });
    const labels = within(menu)
      .getAllByRole("menuitem")
      .map((b) => b.textContent);
    const at = labels.indexOf("Add to Queue") + 1;
    // the download items follow the queue items, and appear nowhere else
    expect(labels.slice(at, at + want.length)).toEqual(want);
    expect(labels.filter((l) => DOWNLOAD_LABELS.has(l!))).toEqual(want);
    if (want[0] === "Downloading") {
      const item = within(menu).getByRole("menuitem", { name: "Downloading" }) as HTMLButtonElement;
      expect(item.disabled).toBe(true);
      expect(circleFraction(item)).toBeCloseTo(0.4);
    }
    if (click) {
      const [label, cmd, args] = click;
      fireEvent.click(within(menu).getByRole("menuitem", { name: label }));
      await vi.waitFor(() => expect(shell.calls(cmd)).toHaveLength(1));
      expect(shell.calls(cmd)[0]).toMatchObject(args as object);
      expect(screen.queryByRole("menu")).toBeNull();
    }
  });

  it("follows the entry while the menu is open and offers nothing for several songs", async () => {
    frame(<TrackList listId="l" name="List" tracks={[song("m1"), song("m2")]} />);
    const row = (id: string) => screen.getByText(`Song ${id}`).closest("[data-selectable-row]")!;
    fireEvent.contextMenu(row("m1"), { clientX: 10, clientY: 10 });
    await screen.findByRole("menuitem", { name: "Save to Device" });
    await queue([entry("m1", "downloading", 0.25)]);
    expect(circleFraction(screen.getByRole("menuitem", { name: "Downloading" }))).toBeCloseTo(0.25);
    await queue([entry("m1", "completed", 1)]);
    expect(screen.getByRole("menuitem", { name: "Remove from Local" })).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });

    fireEvent.click(row("m1"));
    fireEvent.click(row("m2"), { shiftKey: true });
    fireEvent.contextMenu(row("m2"), { clientX: 10, clientY: 10 });
    const labels = (await screen.findAllByRole("menuitem")).map((b) => b.textContent);
    expect(labels).toContain("Play 2 songs");
    expect(labels.filter((l) => DOWNLOAD_LABELS.has(l!))).toEqual([]);
  });
});

describe("Download all", () => {
  // m4 has no service address: it is not one of the list's downloadable songs
  const tracks = [song("m1"), song("m2"), song("m3"), song("m4", { downloadLink: "https://cdn.example/m4.mp3" })];
  const cases: { name: string; queue: Item[]; state: string; fraction?: number; adds: boolean }[] = [
    { name: "nothing queued: queues every downloadable song", queue: [], state: "idle", adds: true },
    {
      name: "paused and failed only: queues them all again",
      queue: [entry("m1", "paused", 0.5), entry("m2", "failed")],
      state: "idle",
      adds: true,
    },
    {
      name: "one running: the mean progress over the downloadable songs",
      queue: [entry("m1", "downloading", 0.5), entry("m2", "completed", 1), entry("m4", "completed", 1)],
      state: "running",
      fraction: 0.5,
      adds: false,
    },
    {
      name: "all completed: a check",
      queue: ["m1", "m2", "m3"].map((id) => entry(id, "completed", 1)),
      state: "done",
      adds: false,
    },
  ];
  it.each(cases)("$name", async ({ queue: items, state, fraction, adds }) => {
    await queue(items);
    render(
      <LocaleProvider locale="en">
        <DownloadAllButton tracks={tracks} />
      </LocaleProvider>,
    );
    const button = screen.getByRole("button", { name: "Download all" });
    expect(button.dataset.downloadState).toBe(state);
    if (fraction !== undefined) expect(circleFraction(button)).toBeCloseTo(fraction);
    fireEvent.click(button);
    await vi.waitFor(() => expect(location.pathname).toBe("/downloads"));
    const added = shell.calls("downloads_add");
    if (adds) expect((added[0].items as { id: string }[]).map((i) => i.id)).toEqual(["m1", "m2", "m3"]);
    else expect(added).toEqual([]);
  });

  it("is not shown for a list without downloadable songs; a refused queue stays on the page and says why", async () => {
    const view = render(
      <LocaleProvider locale="en">
        <DownloadAllButton tracks={[tracks[3]]} />
      </LocaleProvider>,
    );
    expect(screen.queryByRole("button")).toBeNull();
    shell.answer = (m) =>
      m.cmd === "downloads_add"
        ? { ok: false, error: "downloads are not available in this build" }
        : { ok: true, value: null };
    view.rerender(
      <LocaleProvider locale="fa">
        <Toaster />
        <DownloadAllButton tracks={tracks} />
      </LocaleProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "دانلود همه" }));
    await vi.waitFor(() => expect(shell.calls("downloads_add")).toHaveLength(1));
    expect(await screen.findByText("downloads are not available in this build")).toBeTruthy();
    expect(location.pathname).toBe("/");
  });
});

describe("the Downloaded mark", () => {
  it("stands beside completed songs only, in the interface's language", async () => {
    await queue([entry("m1", "completed", 1), entry("m2", "downloading", 0.9)]);
    const view = frame(<TrackList listId="l" name="List" tracks={[song("m1"), song("m2"), song("m3")]} />);
    const marked = () =>
      screen
        .queryAllByRole("img", { name: "Downloaded" })
        .map((m) => m.closest("[data-track-id]")!.getAttribute("data-track-id"));
    expect(marked()).toEqual(["m1"]);
    await queue([entry("m1", "completed", 1), entry("m2", "completed", 1)]);
    expect(marked()).toEqual(["m1", "m2"]);
    view.unmount();
    frame(<TrackList listId="l" name="List" tracks={[song("m1")]} />, "fa");
    expect(screen.getAllByRole("img", { name: "دانلود شده" })).toHaveLength(1);
  });
});

describe("the downloaded songs", () => {
  it("list the completed entries without sign-in and play as one list", async () => {
    const played: PlayableList[] = [];
    setCatalogPlayback({ playList: (l) => played.push(l), enqueue: () => {}, playNext: () => {} });
    await queue([
      entry("m1", "completed", 1, song("m1")),
      entry("m2", "downloading", 0.5, song("m2")),
      entry("m3", "completed", 1, song("m3", { images: [{ url: "/c3.jpg" }] })),
    ]);
    frame(<DownloadedSongsPage />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Downloaded Songs");
    const list = document.querySelector('[data-list-id="local-songs"]')!;
    expect([...list.querySelectorAll("[data-track-id]")].map((r) => r.getAttribute("data-track-id"))).toEqual([
      "m1",
      "m3",
    ]);
    fireEvent.click(document.querySelector("header [data-action=play]")!);
    expect(played).toHaveLength(1);
    expect(played[0]).toMatchObject({
      id: "local-songs",
      name: "Downloaded Songs",
      color: "#d1fe17",
      type: "playlist",
    });
    expect(played[0].tracks.map((t) => [t.id, t.image])).toEqual([
      ["m1", "/playlist/default-playlist.png"],
      ["m3", "/c3.jpg"],
    ]);
    await queue([]);
    expect(screen.getByText("Nothing saved yet")).toBeTruthy();
    setCatalogPlayback(null);
  });
});
