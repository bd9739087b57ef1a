// The full-screen player's cover carries the current song's save control,
// against a loopback service that keeps the saved songs.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Cookies } from "../core/cookies";
import { LocaleProvider } from "../core/i18n";
import { AuthProvider } from "../core/session/AuthProvider";
import { SessionController } from "../core/session/session";
import { URLS } from "../core/urls";
import { createPlaybackMachine } from "./machine";
import { PlaybackActorContext, usePlaybackActor } from "./playbackContext";
import { FullScreenPlayer } from "./views";
import { desktopPage } from "../testing/fixture";
import { json } from "../testing/server";
import { list, quietDeps, song } from "./testing/fixture";

const saved = new Set<string>();
const service = desktopPage((req, res) => {
  const url = new URL(req.url, "http://x");
  const trackId = url.searchParams.get("trackId") ?? "";
  if (url.pathname === "/api/v3/user/validate")
    return json(res, 200, {
      user: [{ id: 7, name: "U", track: [...saved].map((id) => ({ trackId: id, track: { id } })) }],
    });
  if (url.pathname === "/api/onboarding/status") return json(res, 200, { completed: true });
  if (url.pathname === URLS.SAVE_TRACK) return (saved.add(trackId), json(res, 200, { success: true }));
  if (url.pathname === URLS.DELETE_TRACK) return (saved.delete(trackId), json(res, 200, { success: true }));
  json(res, 200, {});
});

let actor: ReturnType<typeof usePlaybackActor> | null = null;
function Probe() {
  const a = usePlaybackActor();
  useEffect(() => void (actor = a), [a]);
  return null;
}

async function open(entry: ReturnType<typeof song>) {
  render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <LocaleProvider locale="en">
        <AuthProvider controller={new SessionController()}>
          <PlaybackActorContext.Provider
            logic={createPlaybackMachine(quietDeps)}
            options={{ input: { authStatus: "authenticated" } }}
          >
            <Probe />
            <FullScreenPlayer onClose={() => {}} />
          </PlaybackActorContext.Provider>
        </AuthProvider>
      </LocaleProvider>
    </SWRConfig>,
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

const cover = () => document.querySelector(".fullscreen-cover")!;

describe("full-screen cover save control", () => {
  beforeEach(() => {
    Cookies.set("token", "tok");
    saved.clear();
  });
  afterEach(() => {
    cleanup();
    actor = null;
  });

  it("saves the current song, then removes it, each time following the service", async () => {
    await open(song("s1"));
    const save = await waitFor(() => {
      const b = cover().querySelector<HTMLButtonElement>("[data-action=save]");
      if (!b) throw new Error("no save control yet");
      return b;
    });
    expect(save.getAttribute("aria-label")).toBe("Save to Your Library");
    fireEvent.click(save);
    await waitFor(() => expect(save.getAttribute("aria-pressed")).toBe("true"));
    expect(saved.has("s1")).toBe(true);
    expect(service.server().seen.some((r) => r.url.startsWith(URLS.SAVE_TRACK) && r.url.includes("userId=7"))).toBe(
      true,
    );
    fireEvent.click(save);
    await waitFor(() => expect(saved.has("s1")).toBe(false));
    await waitFor(() => expect(save.getAttribute("aria-label")).toBe("Save to Your Library"));
  });

  it("a song already saved shows as saved; a podcast episode has no save control", async () => {
    saved.add("s2");
    await open(song("s2"));
    await waitFor(() => expect(cover().querySelector("[data-action=save]")?.getAttribute("aria-pressed")).toBe("true"));
    cleanup();
    const validations = () => service.server().seen.filter((r) => r.url.startsWith("/api/v3/user/validate")).length;
    const before = validations();
    await open(song("e1", { type: "podcast-episode" }));
    await screen.findByRole("dialog");
    // signed in again, and settled
    await waitFor(() => expect(validations()).toBeGreaterThan(before));
    await act(() => new Promise((r) => setTimeout(r, 100)));
    expect(cover().querySelector("[data-action=save]")).toBeNull();
  });
});
