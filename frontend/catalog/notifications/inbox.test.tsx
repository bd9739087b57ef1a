// The notification inbox against a loopback service, and its settings page.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { ADDRESS_KEY, address, forgetInboxOnSignOut, pull, registerInboxOnSignIn, setInboxEnabled } from "./inbox";
import { NotificationSettings } from "./NotificationSettings";
import { NotificationProvider } from "./notifications";
import { inAudience } from "./NotificationPrompt";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { desktopPage } from "../../testing/fixture";
import { json, type Seen } from "../../testing/server";
import { shell } from "../../testing/shell";

let inbox: (req: Seen, n: number) => { status: number; body: unknown };
let pulls = 0;
// The next DELETEs the service drops without an answer, as a closed connection does.
let dropDeletes = 0;
// The registered inbox addresses, and the signed-in user of each token.
const registered = new Set<string>();
const USERS: Record<string, number> = { tokA: 1, tokB: 2 };

const page = desktopPage((req, res) => {
  if (req.url === "/api/notifications/inbox") {
    const a = inbox(req, pulls++);
    return void setTimeout(() => json(res, a.status, a.body), 15);
  }
  if (req.url === "/api/notifications/endpoints") {
    const { address } = JSON.parse(req.body) as { address: string };
    if (req.method === "DELETE" && dropDeletes > 0) {
      dropDeletes--;
      return void res.socket?.destroy();
    }
    if (req.method === "DELETE") registered.delete(address);
    else registered.add(address);
    return json(res, 200, {});
  }
  const user = USERS[String(req.headers.authorization)];
  if (req.url === "/api/v3/user/validate" && user) return json(res, 200, { user: [{ id: user }] });
  json(res, 401, {});
});
beforeEach(() => {
  pulls = 0;
  dropDeletes = 0;
  registered.clear();
  Cookies.set("token", "tok");
  inbox = (_r, n) => ({
    status: 200,
    body: { notifications: [{ payload: { title: `t${n}`, body: "b" } }], hasMore: false },
  });
});
afterEach(cleanup);

/** The notification settings page under its providers. */
function showSettings(s: SessionController): void {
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
    expect(JSON.parse(page.server().seen[1].body)).toEqual({
      platform: "ANDROID",
      provider: "INBOX",
      address: address(),
    });
    expect(page.server().seen[1].headers.authorization).toBe("tok");
  });

  it("shows at most five pages", async () => {
    localStorage.setItem("morvink:inbox-enabled", "1");
    inbox = (_r, n) => ({
      status: 200,
      body: { notifications: [{ payload: { title: `p${n}`, body: "b" } }], hasMore: true },
    });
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
    inbox = () => ({
      status: 200,
      body: { notifications: [{ payload: { title: "a" } }, { payload: { title: "b" } }], hasMore: true },
    });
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

  it("asks once more when the connection drops before the unregistration is answered", async () => {
    const a = address();
    registered.add(a);
    dropDeletes = 1;
    await forgetInboxOnSignOut();
    expect(paths()).toEqual(["DELETE /api/notifications/endpoints", "DELETE /api/notifications/endpoints"]);
    expect(registered).toEqual(new Set());
  });
});

describe("another account after a sign-out", () => {
  const addressOf = (r: Seen) => (JSON.parse(r.body) as { address?: string }).address;

  it("registers the new account's endpoint at its sign-in and pulls its inbox at once", async () => {
    localStorage.setItem("morvink:inbox-enabled", "1");
    Cookies.set("token", "tokA");
    inbox = (req) =>
      registered.has(addressOf(req)!)
        ? {
            status: 200,
            body: {
              notifications: [{ payload: { title: "for " + req.headers.authorization, body: "b" } }],
              hasMore: false,
            },
          }
        : { status: 404, body: { error: "unknown endpoint" } };
    const s = new SessionController();
    s.onSignOut(() => forgetInboxOnSignOut());
    s.onSignIn(() => void registerInboxOnSignIn());
    showSettings(s);
    await waitFor(() => expect(s.snapshot.userData?.id).toBe(1));
    // The account the page started with waits for the pull timer.
    expect(paths().filter((p) => p.includes("/notifications/"))).toEqual([]);
    await pull();
    const first = address();
    expect(registered).toEqual(new Set([first]));

    await act(() => s.logout());
    expect(registered).toEqual(new Set());
    page.server().seen = [];
    Cookies.set("token", "tokB");
    await act(() => s.revalidateUserData());
    await waitFor(() => expect(shell.calls("notify").map((c) => c.title)).toEqual(["for tokA", "for tokB"]));
    const endpoint = page.server().seen.find((r) => r.url === "/api/notifications/endpoints")!;
    expect(endpoint.method).toBe("POST");
    expect(endpoint.headers.authorization).toBe("tokB");
    const second = addressOf(endpoint)!;
    expect(second).not.toBe(first);
    expect(registered).toEqual(new Set([second]));
    expect(screen.getByText("Notifications are enabled on this device.")).toBeTruthy();
  });

  it("registers nothing at sign-in while notifications are off", async () => {
    Cookies.set("token", "tokB");
    await registerInboxOnSignIn();
    expect(page.server().seen).toEqual([]);
  });
});

describe("notification prompt audience", () => {
  const base = {
    standalone: true,
    signedIn: true,
    loading: false,
    onboarded: true,
    snoozeRead: true,
    dismissed: false,
    snoozedUntil: null,
  };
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
  const page = () => showSettings(new SessionController());

  it("offers no button after a denial", async () => {
    shell.answer = (m) =>
      m.cmd === "plugin:notification|request_permission" ? { ok: true, value: "denied" } : { ok: true, value: null };
    page();
    expect(screen.getByText("Get updates from Morvink on this device.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Enable notifications" }));
    expect(
      await screen.findByText("Notifications are blocked. Allow them in your browser settings to continue."),
    ).toBeTruthy();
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
    await waitFor(() => expect(paths()).toContain("DELETE /api/notifications/endpoints"));
  });
});
