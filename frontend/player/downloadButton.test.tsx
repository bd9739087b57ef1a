// The player bar: its buttons are named in the interface language, and its
// download button follows the desktop downloads queue (a download button, a
// progress circle while the song downloads, a check that removes it once
// completed, and nothing for an entry without a download address).
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, type ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { LocaleProvider } from "../core/i18n";
import type { Locale } from "../core/locale";
import { AuthProvider } from "../core/session/AuthProvider";
import { SessionController } from "../core/session/session";
import type { Item } from "../desktop/downloads";
import { createPlaybackMachine } from "./machine";
import { PlaybackActorContext, usePlaybackActor } from "./playbackContext";
import type { Track } from "./context";
import { DownloadButton, PlayerBar } from "./views";
import { installShell, shell } from "../testing/shell";
import { list, quietDeps, song } from "./testing/fixture";

beforeAll(installShell);
beforeEach(() => shell.reset());

let actor: ReturnType<typeof usePlaybackActor> | null = null;
function Probe() {
  const a = usePlaybackActor();
  useEffect(() => void (actor = a), [a]);
  return null;
}

async function open(entry: Track, shown: ReactNode = <DownloadButton />, locale: Locale = "en") {
  render(
    <LocaleProvider locale={locale}>
      <AuthProvider controller={new SessionController()}>
        <PlaybackActorContext.Provider
          logic={createPlaybackMachine(quietDeps)}
          options={{ input: { authStatus: "authenticated" } }}
        >
          <Probe />
          {shown}
        </PlaybackActorContext.Provider>
      </AuthProvider>
    </LocaleProvider>,
  );
  await act(async () =>
    actor!.send({
      type: "SELECT_TRACK",
      playlist: { ...list([]), tracks: [entry] },
      index: 0,
      autoplay: false,
      source: "queue",
    }),
  );
}

const entry = (id: string, status: Item["status"], progress = 0): Item => ({
  id,
  title: "Song " + id,
  artist: "",
  source: "/api/mp3/" + id,
  track: {},
  status,
  progress,
  error: null,
  has_art: false,
});
const button = () => document.querySelector<HTMLButtonElement>(".player-download");

describe("the bar's download button", () => {
  afterEach(() => {
    cleanup();
    actor = null;
  });

  it("queues the song, shows its progress, and removes it once downloaded", async () => {
    await open(song("s1"));
    expect(button()?.getAttribute("aria-label")).toBe("Download");
    await act(async () => fireEvent.click(button()!));
    expect(shell.calls("downloads_add")).toEqual([
      { items: [expect.objectContaining({ id: "s1", source: "/api/mp3/s1.mp3" })] },
    ]);
    await act(async () => shell.event("downloads", [entry("s1", "downloading", 0.4)]));
    expect(button()?.getAttribute("aria-label")).toBe("Downloading");
    await act(async () => fireEvent.click(button()!));
    expect(shell.calls("downloads_add")).toHaveLength(1);
    await act(async () => shell.event("downloads", [entry("s1", "completed", 1)]));
    expect(button()?.getAttribute("aria-label")).toBe("Remove download");
    await act(async () => fireEvent.click(button()!));
    expect(shell.calls("downloads_remove")).toEqual([{ ids: ["s1"] }]);
  });

  it("is absent without a download address, and present for a downloaded song without one", async () => {
    await open(song("s2", { downloadLink: undefined }));
    expect(button()).toBeNull();
    await act(async () => shell.event("downloads", [entry("s2", "completed", 1)]));
    expect(button()?.getAttribute("aria-label")).toBe("Remove download");
  });
});

describe("the player bar", () => {
  // the time toggle keeps its choice in local storage
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    cleanup();
    actor = null;
  });

  it.each([
    ["en", "Show time remaining", "Show total duration"],
    ["fa", "نمایش زمان باقی\u200cمانده", "نمایش مدت کل"],
  ] as const)(
    "in %s every button is named in words; the time toggle reads %j, then %j",
    async (locale, remaining, total) => {
      await open(song("s3"), <PlayerBar queueOpen={false} onQueue={() => {}} onFullscreen={() => {}} />, locale);
      const bar = document.querySelector<HTMLElement>(".player-bar")!;
      const unnamed = [...bar.querySelectorAll("button")].filter(
        (b) => !/\p{L}/u.test(b.getAttribute("aria-label") ?? ""),
      );
      expect(unnamed.map((b) => b.outerHTML)).toEqual([]);
      fireEvent.click(screen.getByRole("button", { name: remaining }));
      expect(screen.getByRole("button", { name: total }).textContent).toMatch(/^-/);
    },
  );

  it.each([
    ["en", "Back 15 seconds", "Forward 15 seconds"],
    ["fa", "۱۵ ثانیه عقب", "۱۵ ثانیه جلو"],
  ] as const)("in %s a podcast episode's skip buttons read %j and %j", async (locale, back, forward) => {
    await open(
      song("p1", { type: "persianPodcast" }),
      <PlayerBar queueOpen={false} onQueue={() => {}} onFullscreen={() => {}} />,
      locale,
    );
    expect(screen.getByRole("button", { name: back })).toBeTruthy();
    expect(screen.getByRole("button", { name: forward })).toBeTruthy();
  });
});
