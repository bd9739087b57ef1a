// Routes, navigation, the gate and the connectivity guard.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import {
  ConnectivityGuard,
  offlineRetryDelay,
  selectNotice,
  VPN_NOTICE_SNOOZE_KEY,
  type Probe,
} from "../core/connectivity";
import { Cookies, installCookieJar } from "../core/cookies";
import { LocaleProvider } from "../core/i18n";
import { filterNavItems, isNavItemActive, NAV_ITEMS, routes as links, toGuestNavItems } from "../core/nav";
import { installDesktopNet } from "../core/net";
import { NotificationProvider } from "../catalog/notifications/notifications";
import { Boundary, Page } from "./Page";
import { buildRoutes, go, installRouterHistory, matchRoute, Navigation } from "../core/router";
import { match } from "./routes";
import { AuthProvider } from "../core/session/AuthProvider";
import { SessionController } from "../core/session/session";
import { startServer, type TestServer } from "../testing/server";
import { installShell } from "../testing/shell";

let server: TestServer;
beforeAll(async () => {
  installShell();
  installCookieJar();
  installRouterHistory();
  window.matchMedia = (media: string) => ({ matches: false, media }) as MediaQueryList;
  server = await startServer((_req, res) => void res.socket?.destroy());
  installDesktopNet(server.base, true);
});
afterAll(() => server.close());
beforeEach(() => {
  localStorage.clear();
  history.replaceState(null, "", "/home");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("route table", () => {
  it.each([
    ["/artist/abc/", "/artist/[id]", { id: "abc" }],
    ["/artist/abc", "/artist/[id]", { id: "abc" }],
    ["/album/spotify%3Aalbum%3A1", "/album/[id]", { id: "spotify:album:1" }],
    ["/artist/a%2Fb/all-songs", "/artist/[id]/all-songs", { id: "a/b" }],
    ["/", "/", {}],
    ["/profile/storage", "/profile/storage", {}],
    ["/search/hello%20world/tracks", "/search/[searchTerm]/tracks", { searchTerm: "hello world" }],
  ])("%s matches %s", (path, route, params) => {
    const m = match(path);
    expect(m?.route.path).toBe(route);
    expect(m?.params).toEqual(params);
  });

  it.each(["/artist/abc/def", "/admin", "/nowhere", "/artist/%E0", "/album/%"])("%s matches nothing", (path) => {
    expect(match(path)).toBeNull();
  });

  it("orders folders lexically and appends desktop pages", () => {
    const load = () => Promise.resolve({ default: () => null });
    const table = buildRoutes(
      { "x/(app)/b/page.tsx": load, "x/(app)/page.tsx": load, "x/(app)/a/[id]/page.tsx": load },
      "(app)",
      {
        "/z": load,
      },
    );
    expect(table.map((r) => r.path)).toEqual(["/", "/a/[id]", "/b", "/z"]);
    expect(matchRoute(table, "/a/1")?.params).toEqual({ id: "1" });
  });

  it("builds links with one escaped segment per id", () => {
    expect(links.album("5")).toBe("/album/5");
    expect(links.artistAllSongs("a/b")).toBe("/artist/a%2Fb/all-songs");
    expect(links.playlist("../x")).toBe("/playlist/..%2Fx");
  });
});

describe("go", () => {
  const nav = () => ({ open: vi.fn(), assign: vi.fn() });

  it.each([
    ["/home", "/dj", "assign"],
    ["/dj", "/home?x=1", "assign"],
    ["/home", "/search", "push"],
    ["/home", "https://example.com/x", "open"],
  ])("from %s to %s: %s", (from, to, how) => {
    history.replaceState(null, "", from);
    const n = nav();
    const before = history.length;
    go(to, false, n);
    expect(n.assign.mock.calls.length > 0).toBe(how === "assign");
    expect(n.open.mock.calls.length > 0).toBe(how === "open");
    if (how === "push") {
      expect(location.pathname).toBe("/search");
      expect(history.length).toBe(before + 1);
    }
  });
});

describe("navigation items", () => {
  const hrefs = NAV_ITEMS.map((i) => i.href);
  it.each([
    ["/my-library/albums", "/my-library/albums", true],
    ["/my-library/albums", "/my-library", false],
    ["/my-library/x", "/my-library", true],
    ["/home", "/", false],
    ["/", "/", true],
    ["", "/home", false],
  ])("path %s lights %s: %s", (path, href, want) => {
    expect(isNavItemActive(path, href, hrefs)).toBe(want);
  });

  it("hides signed-in items from guests and turns the narrow library into a log-in link", () => {
    const wide = filterNavItems(NAV_ITEMS, false).map((i) => i.id);
    expect(wide).toEqual(["new", "search", "application"]);
    const narrow = toGuestNavItems(filterNavItems(NAV_ITEMS, false, true), false);
    expect(narrow.find((i) => i.id === "library")).toMatchObject({
      href: "/auth?redirect=%2Fmy-library",
      label: "Log in",
    });
  });
});

describe("pages", () => {
  it("sends a path with a broken escape to /home, replacing it", async () => {
    history.pushState(null, "", "/artist/%E0");
    const before = history.length;
    render(<Page href="/artist/%E0" />);
    await act(() => Promise.resolve());
    expect(location.pathname).toBe("/home");
    expect(history.length).toBe(before);
  });

  it("follows a navigation thrown while a page renders, without a history entry", () => {
    function Thrower(): never {
      throw new Navigation("/search");
    }
    const before = history.length;
    const quiet = console.error;
    console.error = () => {};
    render(
      <Boundary>
        <Thrower />
      </Boundary>,
    );
    console.error = quiet;
    expect(location.pathname).toBe("/search");
    expect(history.length).toBe(before);
  });
});

function renderApp(controller: SessionController) {
  return render(
    <LocaleProvider locale="en">
      <AuthProvider controller={controller}>
        <NotificationProvider>
          <App />
        </NotificationProvider>
      </AuthProvider>
    </LocaleProvider>,
  );
}

describe("gate", () => {
  it("opens the frame for a kept token when the service cannot be reached", async () => {
    Cookies.set("token", "kept");
    const quiet = console.warn;
    console.warn = () => {};
    const { container } = renderApp(new SessionController());
    expect(container.querySelector("#main-scroll")).toBeNull();
    await screen.findByRole("navigation", {}, { timeout: 3000 });
    console.warn = quiet;
    expect(container.querySelector("#main-scroll")).not.toBeNull();
    expect(location.pathname).toBe("/home");
  });

  it("sends a guest to /auth", async () => {
    renderApp(new SessionController());
    await screen.findByLabelText("Phone number");
    expect(location.pathname).toBe("/auth");
  });
});

describe("connectivity", () => {
  it("retries after 2, 4, 8, 15 and 30 seconds, then every 30", () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(offlineRetryDelay)).toEqual([2000, 4000, 8000, 15000, 30000, 30000, 30000]);
  });

  // a probe that takes 500 ms to fail keeps the same pace from start to start
  it.each([0, 500])(
    "shows the offline notice while the probe fails and probes on the retry schedule (failing after %i ms)",
    async (failsAfter) => {
      vi.useFakeTimers();
      const times: number[] = [];
      const start = Date.now();
      const probe = vi.fn(async (): Promise<Probe> => {
        times.push(Date.now() - start);
        await new Promise((ok) => setTimeout(ok, failsAfter));
        return { reachable: false };
      });
      const g = new ConnectivityGuard(probe);
      g.start();
      await vi.advanceTimersByTimeAsync(2000 + 4000 + 8000 + 15000 + 30000 + 30000);
      g.stop();
      expect(times).toEqual([0, 2000, 6000, 14000, 29000, 59000, 89000]);
      expect(g.notice()).toBe("offline");
      g.dismissOffline();
      expect(g.notice()).toBeNull();
    },
  );

  it("snoozes the VPN notice for six hours, also after a restart", async () => {
    const ten = new Date("2026-05-01T10:00:00").getTime();
    const g = new ConnectivityGuard(async () => ({ reachable: true, report: { ok: true, vpnLikely: true } }));
    await g.run();
    expect(g.notice(ten)).toBe("vpn");
    g.dismissVpn(ten);
    const again = new ConnectivityGuard(async () => ({ reachable: true, report: { ok: true, vpnLikely: true } }));
    await again.run();
    expect(again.notice(ten + 6 * 3600000 - 1)).toBeNull();
    expect(again.notice(ten + 6 * 3600000)).toBe("vpn");
    localStorage.setItem(VPN_NOTICE_SNOOZE_KEY, "later");
    expect(new ConnectivityGuard().state.snoozedUntil).toBeNull();
  });

  it("puts offline before the VPN notice", () => {
    const s = {
      online: false,
      probeReachable: true,
      report: { ok: true as const, vpnLikely: true },
      snoozedUntil: null,
      offlineDismissed: false,
      lastProbeAt: 0,
    };
    expect(selectNotice(s)).toBe("offline");
    expect(selectNotice({ ...s, online: true })).toBe("vpn");
  });
});
