// The notification inbox against a loopback service, and its settings page.
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Cookies } from "../app/cookies";
import { LocaleProvider } from "../app/i18n";
import { ADDRESS_KEY, address, forgetInboxOnSignOut, pull, setInboxEnabled } from "../app/inbox";
import { NotificationSettings } from "../app/NotificationSettings";
import { NotificationProvider } from "../app/notifications";
import { inAudience } from "../app/NotificationPrompt";
import { AuthProvider } from "../catalog/auth/AuthProvider";
import { SessionController } from "../catalog/auth/session";
import { desktopPage } from "./fixture";
import { json, type Seen } from "./server";
import { shell } from "./shell";

let inbox: (req: Seen, n: number) => { status: number; body: unknown };
let pulls = 0;

const page = desktopPage((req, res) => {
    if (req.url === "/api/notifications/inbox") {
      const a = inbox(req, pulls++);
      return void setTimeout(() => json(res, a.status, a.body), 15);
    }
    if (req.url === "/api/notifications/endpoints") return json(res, 200, {});
    json(res, 401, {});
  });
beforeEach(() => {
  pulls = 0;
  Cookies.set("token", "tok");
  inbox = (_r, n) => ({ status: 200, body: { notifications: [{ payload: { title: `t${n}`, body: "b" } }], hasMore: false } });
});
afterEach(cleanup);

const paths = () => page.server().seen.map((s) => `${s.method} ${s.url}`);

describe("inbox pull", () => {
  it("sends nothing while the switch is off, whatever the token", async () => {
    await pull();
    expect(page.server().seen).toEqual([]);
  });

  it("registers the endpoint after a failed pull and pulls once more", async () => {
    localStorage.setItem("morvink:inbox-enabled", "1");
    inbox = () => ({ status: 500, body: {} });
    await pull();
    expect(paths()).toEqual([
      "POST /api/notifications/inbox",
      "POST /api/notifications/endpoints",
      "POST /api/notifications/inbox",
    ]);
    expect(JSON.parse(page.server().seen[1].body)).toEqual({ platform: "ANDROID", provider: "INBOX", address: address() });
    expect(page.server().seen[1].headers.authorization).toBe("tok");
  });

  it("shows at most five pages", async () => {
    localStorage.setItem("morvink:inbox-enabled", "1");
    inbox = (_r, n) => ({ status: 200, body: { notifications: [{ payload: { title: `p${n}`, body: "b" } }], hasMore: true } });
    await pull();
    expect(shell.calls("notify").map((c) => c.title)).toEqual(["p0", "p1", "p2", "p3", "p4"]);
  });

  it("runs one pull at a time, so a page is shown once", async () => {
    localStorage.setItem("morvink:inbox-enabled", "1");
    await Promise.all([pull(), pull(), pull()]);
    expect(shell.calls("notify")).toEqual([{ title: "t0", body: "b" }]);
  });

  it("pulls at once when turned on", async () => {
    setInboxEnabled(true);
    await pull();
    expect(shell.calls("notify")).toHaveLength(1);
  });

  it("ends a pull when notify fails", async () => {
    localStorage.setItem("morvink:inbox-enabled", "1");
    inbox = () => ({ status: 200, body: { notifications: [{ payload: { title: "a" } }, { payload: { title: "b" } }], hasMore: true } });
    shell.answer = (m) => (m.cmd === "notify" ? { ok: false, error: "no notifications" } : { ok: true, value: null });
    await pull();
    expect(shell.calls("notify")).toHaveLength(1);
    expect(pulls).toBe(1);
  });

  it("unregisters at sign-out with the token and takes a new address next time", async () => {
    const before = address();
    await forgetInboxOnSignOut();
    expect(paths()).toEqual(["DELETE /api/notifications/endpoints"]);
    expect(JSON.parse(page.server().seen[0].body)).toEqual({ provider: "INBOX", address: before });
    expect(page.server().seen[0].headers["x-morvink-token"]).toBe("tok");
    expect(localStorage.getItem(ADDRESS_KEY)).toBeNull();
    expect(address()).not.toBe(before);
  });
});

describe("notification prompt audience", () => {
  const base = { standalone: true, signedIn: true, loading: false, onboarded: true, snoozeRead: true, dismissed: false, snoozedUntil: null };
  it.each([
    [{}, true],
    [{ standalone: false }, false],
    [{ loading: true }, false],
    [{ onboarded: false }, false],
    [{ dismissed: true }, false],
    [{ snoozedUntil: Date.now() + 7 * 86400000 }, false],
    [{ snoozedUntil: Date.now() - 1 }, true],
  ])("%j opens it: %s", (patch, want) => {
    expect(inAudience({ ...base, ...patch })).toBe(want);
  });
});

describe("notification settings", () => {
  function page() {
    const s = new SessionController();
    render(
      <LocaleProvider locale="en">
        <AuthProvider controller={s}>
          <NotificationProvider>
            <NotificationSettings />
          </NotificationProvider>
        </AuthProvider>
      </LocaleProvider>,
    );
  }

  it("offers no button after a denial", async () => {
    shell.answer = (m) =>
      m.cmd === "plugin:notification|request_permission" ? { ok: true, value: "denied" } : { ok: true, value: null };
    page();
    expect(screen.getByText("Get updates from Morvink on this device.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Enable notifications" }));
    expect(await screen.findByText("Notifications are blocked. Allow them in your browser settings to continue.")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    expect(localStorage.getItem("morvink:inbox-enabled")).toBeNull();
  });

  it("turns on and off", async () => {
    shell.answer = (m) =>
      m.cmd === "plugin:notification|request_permission" ? { ok: true, value: "granted" } : { ok: true, value: null };
    page();
    await userEvent.click(screen.getByRole("button", { name: "Enable notifications" }));
    expect(await screen.findByText("Notifications are enabled on this device.")).toBeTruthy();
    expect(localStorage.getItem("morvink:inbox-enabled")).toBe("1");
    await userEvent.click(screen.getByRole("button", { name: "Disable notifications" }));
    expect(await screen.findByText("Get updates from Morvink on this device.")).toBeTruthy();
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(paths()).toContain("DELETE /api/notifications/endpoints");
  });
});
