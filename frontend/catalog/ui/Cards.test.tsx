// Playlist cards' context menus against a loopback service: the owner's items
// and another playlist's, playing from the menu, the armed delete, and one
// menu at a time.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SWRConfig } from "swr";
import { Toaster } from "sonner";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { CatalogFrame } from "../CatalogFrame";
import { setCatalogPlayback, type PlayableList } from "../playback";
import { Card } from "./Cards";
import { URLS } from "../../core/urls";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";

const OWN = { kind: "playlistMorvink", id: "spotify:playlistMorvink:7_p1", name: "Mine", imageUrl: "" };
const OTHER = { kind: "playlist", id: "pl9", name: "Theirs", imageUrl: "" };
const service = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: "U" }] });
  if (path === "/api/onboarding/status") return json(res, 200, { completed: true });
  if (path === URLS.DELETE_OWNED_PLAYLIST) return json(res, 200, { success: true });
  if (path.startsWith(URLS.PLAYLIST_V3 + "/"))
    return json(res, 200, {
      tracks: [
        { id: "t1", name: "One" },
        { id: "t2", name: "Two" },
      ],
    });
  json(res, 200, {});
});

const played: [PlayableList, number][] = [];
beforeEach(() => {
  Cookies.set("token", "tok");
  played.length = 0;
  setCatalogPlayback({ playList: (l, i) => played.push([l, i]), enqueue: () => {}, playNext: () => {} });
});
afterEach(() => {
  cleanup();
  setCatalogPlayback(null);
});

function cards() {
  render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <LocaleProvider locale="en">
        <AuthProvider controller={new SessionController()}>
          <CatalogFrame>
            <Card item={OWN} />
            <Card item={OTHER} />
          </CatalogFrame>
        </AuthProvider>
        <Toaster />
      </LocaleProvider>
    </SWRConfig>,
  );
}

const card = (name: string) => screen.getByText(name).closest(".card")!;
const menuItems = () => [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((b) => b.textContent);
async function openMenu(name: string) {
  // the owner is known once the user record has arrived
  await waitFor(() => expect(service.server().seen.some((r) => r.url.startsWith("/api/v3/user/validate"))).toBe(true));
  fireEvent.contextMenu(card(name), { clientX: 10, clientY: 10 });
  await waitFor(() => expect(menuItems().length).toBeGreaterThan(0));
}

describe("playlist card menus", () => {
  it.each([
    ["Mine", ["Add More Songs", "Rename / Edit Details", "Delete Playlist"], ["Add to Library"]],
    ["Theirs", ["Add to Library"], ["Add More Songs", "Rename / Edit Details", "Delete Playlist"]],
  ])("%s offers its own items", async (name, shown, hidden) => {
    cards();
    await openMenu(name);
    await waitFor(() =>
      expect(menuItems()).toEqual(
        expect.arrayContaining([...shown, "Play", "Shuffle", "Add to Queue", "Go to Playlist"]),
      ),
    );
    for (const h of hidden) expect(menuItems()).not.toContain(h);
  });

  it("Play reads the playlist's songs and plays them from the first", async () => {
    cards();
    await openMenu("Theirs");
    fireEvent.click(screen.getByRole("menuitem", { name: "Play" }));
    await waitFor(() => expect(played).toHaveLength(1));
    expect(played[0][0]).toMatchObject({ name: "Theirs", tracks: [{ id: "t1" }, { id: "t2" }] });
    expect(played[0][1]).toBe(0);
  });

  it("Delete Playlist asks for a second press, then deletes", async () => {
    cards();
    await openMenu("Mine");
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete Playlist" }));
    expect(service.server().seen.some((r) => r.url.startsWith(URLS.DELETE_OWNED_PLAYLIST))).toBe(false);
    fireEvent.click(screen.getByRole("menuitem", { name: "Tap again to delete" }));
    await screen.findByText("Playlist deleted");
    const sent = service.server().seen.find((r) => r.url.startsWith(URLS.DELETE_OWNED_PLAYLIST))!;
    expect(JSON.parse(sent.body)).toMatchObject({ id: OWN.id });
    await waitFor(() => expect(document.querySelector("[role=menu]")).toBeNull());
  });

  it("opening a second card's menu closes the first", async () => {
    cards();
    await openMenu("Mine");
    fireEvent.contextMenu(card("Theirs"), { clientX: 20, clientY: 20 });
    await waitFor(() => expect(menuItems()).toContain("Add to Library"));
    expect(document.querySelectorAll("[role=menu]")).toHaveLength(1);
  });
});
