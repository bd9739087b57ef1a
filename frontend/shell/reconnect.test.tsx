// The pages when the service goes and comes back, against a loopback local
// API that answers 502 while the service is out of reach: what the home says
// offline, that the session and the failed sections are fetched again once
// the connectivity guard finds the service back, and that a return while a
// sheet is open refreshes the data under it without resetting it.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SWRConfig } from "swr";
import { App } from "./App";
import { ConnectivityGuard as Guard } from "../core/connectivity";
import { ConnectivityGuard } from "./ConnectivityNotice";
import { Cookies } from "../core/cookies";
import { LocaleProvider } from "../core/i18n";
import { STANDALONE_NOTIFICATION_SNOOZE_KEY } from "../catalog/notifications/NotificationPrompt";
import { NotificationProvider } from "../catalog/notifications/notifications";
import { AuthProvider } from "../core/session/AuthProvider";
import { SessionController } from "../core/session/session";
import { SectionsPage } from "../catalog/pages/SectionsPage";
import { desktopPage } from "../testing/fixture";
import { json } from "../testing/server";

// `down`: every path fails as when the local API cannot reach the service;
// `probeFails`: only the reachability probe does, as when it timed out under load.
let down = true;
let probeFails = false;
let liked = ["l1"];
const page = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (down || (probeFails && path === "/api/network/origin")) return json(res, 502, { error: "service unreachable" });
  if (path === "/api/network/origin") return json(res, 200, { ok: true, vpnLikely: false });
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: "Sara" }] });
  if (path === "/api/v3/user/library")
    return json(res, 200, { track: liked.map((id) => ({ trackId: id, track: { id, name: "Liked " + id } })) });
  if (path === "/api/onboarding/status") return json(res, 200, { completed: true });
  if (path === "/api/v3/sections/home")
    return json(res, 200, {
      page: "home",
      degraded: false,
      sections: [{ id: "s1", title: "Fresh picks", items: [{ kind: "album", id: "a1", name: "Album One" }] }],
    });
  if (path === "/api/morvink/playlist/get")
    return json(res, 200, {
      playlist: { id: "spotify:playlistMorvink:7_p1", name: "Road" },
      tracks: [{ id: "t1", name: "Harbour" }],
      totalCount: 1,
    });
  if (path === "/api/morvink/tracks/search")
    return json(res, 200, {
      tracks: [{ id: "q1", name: "Found " + new URL(req.url, "http://x").searchParams.get("query") }],
    });
  json(res, 404, {});
});

beforeEach(() => {
  down = true;
  probeFails = false;
  liked = ["l1"];
  Cookies.set("token", "tok");
  localStorage.setItem(STANDALONE_NOTIFICATION_SNOOZE_KEY, String(Date.now() + 86400000));
});
afterEach(cleanup);

function home(locale: "en" | "fa" = "en") {
  const guard = new Guard();
  render(
    <LocaleProvider locale={locale}>
      <SWRConfig value={{ provider: () => new Map() }}>
        <AuthProvider controller={new SessionController()}>
          <SectionsPage page="home" />
          <ConnectivityGuard guard={guard} />
        </AuthProvider>
      </SWRConfig>
    </LocaleProvider>,
  );
  return guard;
}

const asked = (path: string) => page.server().seen.filter((s) => s.url.split("?")[0] === path).length;

describe("home after an offline start", () => {
  it.each([
    [
      "en",
      "Offline, your downloads still play, and the DJ page works with your music folders.",
      "Downloads",
      "DJ page",
    ],
    ["fa", "آفلاین هم دانلودهات پخش می‌شن و صفحه‌ی DJ با پوشه‌های موسیقیت کار می‌کنه.", "دانلودها", "صفحه‌ی DJ"],
  ] as const)("in %s says what still works, with links there", async (locale, text, downloads, dj) => {
    home(locale);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole("link", { name: downloads }).getAttribute("href")).toBe("/downloads");
    expect(screen.getByRole("link", { name: dj }).getAttribute("href")).toBe("/dj");
  });

  it.each([
    ["without a stored session", null],
    ["with the stored session of the token", { token: "tok", user: { id: 7, name: "Sara" } }],
  ])("%s: validates the session and fetches the sections once the service is back", async (_name, stored) => {
    if (stored) localStorage.setItem("morvink_web_session", JSON.stringify(stored));
    home();
    expect(await screen.findByText("You’re offline")).toBeTruthy();
    await vi.waitFor(() => expect(asked("/api/network/origin")).toBeGreaterThan(0));
    const validations = asked("/api/v3/user/validate");
    const sections = asked("/api/v3/sections/home");
    down = false;
    // the guard's next probe (2 s after the first) finds the service
    await vi.waitFor(() => expect(screen.queryByText("You’re offline")).toBeNull(), { timeout: 10000 });
    expect(await screen.findByText("Fresh picks", {}, { timeout: 10000 })).toBeTruthy();
    expect(screen.getByText("Album One")).toBeTruthy();
    expect(screen.queryByText(/^Offline, your downloads/)).toBeNull();
    expect(asked("/api/v3/user/validate")).toBeGreaterThan(validations);
    expect(asked("/api/v3/sections/home")).toBeGreaterThan(sections);
  });

  it("keeps sections that arrived whole through a lost probe and its return", async () => {
    down = false;
    const guard = home();
    expect(await screen.findByText("Fresh picks")).toBeTruthy();
    const shelf = screen.getByText("Fresh picks");
    const sections = asked("/api/v3/sections/home");
    const validations = asked("/api/v3/user/validate");
    probeFails = true;
    await guard.run();
    expect(screen.getByText("You’re offline")).toBeTruthy();
    probeFails = false;
    await guard.run();
    expect(screen.queryByText("You’re offline")).toBeNull();
    await vi.waitFor(() => expect(asked("/api/v3/user/validate")).toBeGreaterThan(validations));
    expect(asked("/api/v3/sections/home")).toBe(sections);
    expect(screen.getByText("Fresh picks")).toBe(shelf);
  });
});

describe("a return while a sheet is open", () => {
  it.each([
    ["the same records", ["l1"]],
    ["a library changed meanwhile", ["l1", "l2"]],
  ])("keeps the add sheet, its focus and its text (%s)", async (_name, after) => {
    down = false;
    history.replaceState(null, "", "/playlistMorvink/7_p1");
    const guard = new Guard();
    const session = new SessionController();
    const checks: Promise<void>[] = [];
    const check = session.revalidateUserData;
    session.revalidateUserData = () => {
      const done = check();
      checks.push(done);
      return done;
    };
    render(
      <LocaleProvider locale="en">
        <AuthProvider controller={session}>
          <NotificationProvider>
            <App />
            <ConnectivityGuard guard={guard} />
          </NotificationProvider>
        </AuthProvider>
      </LocaleProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Add" }, { timeout: 5000 }));
    const tab = await screen.findByRole("tab", { name: "Search" });
    tab.focus();
    fireEvent.click(tab);
    const field = (await screen.findByRole("textbox", { name: "Search" })) as HTMLInputElement;
    field.focus();
    fireEvent.change(field, { target: { value: "night" } });
    expect(await screen.findByText("Found night")).toBeTruthy();
    const sheet = document.querySelector(".add-songs");
    const before = checks.length;

    probeFails = true;
    await guard.run();
    expect(screen.getByText("You’re offline")).toBeTruthy();
    liked = after;
    probeFails = false;
    await guard.run();
    expect(screen.queryByText("You’re offline")).toBeNull();
    // the session is checked again, and its answers are applied
    expect(checks.length).toBe(before + 1);
    await Promise.all(checks);
    expect((session.snapshot.userData?.track as unknown[]).length).toBe(after.length);

    expect(document.querySelector(".add-songs")).toBe(sheet);
    expect(document.activeElement).toBe(field);
    expect(field.value).toBe("night");
    expect(screen.getByText("Found night")).toBeTruthy();
    // the refreshed library is what the sheet lists from then on
    fireEvent.click(screen.getByRole("tab", { name: "Liked Songs" }));
    for (const id of after) expect(await screen.findByText("Liked " + id)).toBeTruthy();
  });
});
