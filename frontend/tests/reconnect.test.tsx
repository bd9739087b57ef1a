// The home after a start without the service, against a loopback local API
// that answers 502 while the service is out of reach: what it says offline,
// and that the session and the sections are fetched again once the
// connectivity guard finds the service back.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SWRConfig } from "swr";
import { ConnectivityGuard as Guard } from "../app/connectivity";
import { ConnectivityGuard } from "../app/ConnectivityNotice";
import { Cookies } from "../app/cookies";
import { LocaleProvider } from "../app/i18n";
import { AuthProvider } from "../catalog/auth/AuthProvider";
import { SessionController } from "../catalog/auth/session";
import { SectionsPage } from "../catalog/pages/SectionsPage";
import { desktopPage } from "./fixture";
import { json } from "./server";

let down = true;
const page = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (down) return json(res, 502, { error: "service unreachable" });
  if (path === "/api/network/origin") return json(res, 200, { ok: true, vpnLikely: false });
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: "Sara" }] });
  if (path === "/api/v3/sections/home")
    return json(res, 200, { page: "home", degraded: false, sections: [{ id: "s1", title: "Fresh picks", items: [{ kind: "album", id: "a1", name: "Album One" }] }] });
  json(res, 404, {});
});

beforeEach(() => {
  down = true;
  Cookies.set("token", "tok");
});
afterEach(cleanup);

function home(locale: "en" | "fa" = "en") {
  render(
    <LocaleProvider locale={locale}>
      <SWRConfig value={{ provider: () => new Map() }}>
        <AuthProvider controller={new SessionController()}>
          <SectionsPage page="home" />
          <ConnectivityGuard guard={new Guard()} />
        </AuthProvider>
      </SWRConfig>
    </LocaleProvider>,
  );
}

const asked = (path: string) => page.server().seen.filter((s) => s.url.split("?")[0] === path).length;

describe("home after an offline start", () => {
  it.each([
    ["en", "Offline, your downloads still play, and the DJ page works with your music folders.", "Downloads", "DJ page"],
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
});
