// The account page's sign-in settings and the signed-in user of pages that
// load before they render, against a loopback service.
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ServerResponse } from "node:http";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { accountMessages } from "./accountMessages";
import { refusalText, settingsRequest } from "./accountSettings";
import { AuthProvider } from "../../core/session/AuthProvider";
import { getCurrentUser, requireUser } from "../../core/session/current";
import { SessionController } from "../../core/session/session";
import { SignInSettings } from "./SignInSettings";
import { desktopPage } from "../../testing/fixture";
import { json, type Seen } from "../../testing/server";

type Route = (req: Seen, res: ServerResponse) => void;
let routes: Record<string, Route> = {};
const page = desktopPage((req, res) => (routes[req.url.split("?")[0]] ?? ((_q, r) => json(r, 404, {})))(req, res));
const en = accountMessages.en;

beforeEach(() => {
  routes = {};
  Cookies.set("token", "tok");
});
afterEach(cleanup);

describe("refusals", () => {
  it.each([
    ["invalid_email", undefined, en.invalidEmail],
    ["email_in_use", undefined, en.emailInUse],
    ["phone_in_use", undefined, en.phoneInUse],
    ["code_expired", undefined, en.codeExpired],
    ["too_many_attempts", undefined, en.tooMany],
    ["rate_limited", "Wait a minute", "Wait a minute"],
    ["rate_limited", undefined, "the previous text"],
    ["password_too_short", undefined, en.tooShort],
    ["send_failed", undefined, en.sendFailed],
    ["timeout", undefined, en.timeout],
    ["whatever", undefined, en.failed],
  ])("%s reads as its text", (error, message, want) => {
    expect(refusalText(error, en, message, "the previous text")).toBe(want);
  });

  it("sends the token and maps the service's refusal", async () => {
    routes["/api/user/email/link/otp"] = (_q, res) => json(res, 409, { error: "email_in_use" });
    expect(await settingsRequest("/api/user/email/link/otp", { email: "a@b.co" }, "en")).toEqual({
      ok: false,
      error: en.emailInUse,
    });
    expect(page.server().seen[0].headers.authorization).toBe("tok");
  });
});

describe("sign-in rows", () => {
  function rows() {
    render(
      <LocaleProvider locale="en">
        <AuthProvider controller={new SessionController()}>
          <SignInSettings />
        </AuthProvider>
      </LocaleProvider>,
    );
  }

  it("shows the status and links a phone, taking the new session token", async () => {
    let phone: string | null = null;
    routes["/api/user/email/status"] = (_q, res) => json(res, 200, { phone, loginEmail: null, hasPassword: false });
    routes["/api/user/phone/otp"] = (_q, res) => json(res, 200, {});
    routes["/api/user/phone/validate"] = (req, res) => {
      phone = JSON.parse(req.body).phone;
      json(res, 200, { token: "new-token" });
    };
    routes["/api/v3/user/validate"] = (_q, res) => json(res, 200, { user: [{ id: 1 }] });
    rows();
    expect(await screen.findByText("Not verified")).toBeTruthy();
    expect(screen.getByText("Add and verify an email first.")).toBeTruthy();
    const u = userEvent.setup();
    await u.click(screen.getByRole("button", { name: "Verify phone" }));
    await u.type(screen.getByLabelText("Phone"), "۰۹۱۲۳۴۵۶۷۸۹");
    await u.click(screen.getByRole("button", { name: "Send code" }));
    expect(await screen.findByText("Code sent to 09123456789")).toBeTruthy();
    await u.type(screen.getByLabelText("Code"), "12a3456789");
    expect((screen.getByLabelText("Code") as HTMLInputElement).value).toBe("123456");
    await u.click(screen.getByRole("button", { name: "Confirm" }));
    expect(await screen.findByText("09123456789")).toBeTruthy();
    expect(Cookies.get("token")).toBe("new-token");
  });

  it("asks for at least 8 characters before setting a password", async () => {
    routes["/api/user/email/status"] = (_q, res) => json(res, 200, { loginEmail: "a@b.co", hasPassword: false });
    routes["/api/user/email/password"] = (_q, res) => json(res, 200, {});
    rows();
    const u = userEvent.setup();
    await u.click(await screen.findByRole("button", { name: "Set password" }));
    await u.type(screen.getByLabelText("Password"), "short");
    await u.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("At least 8 characters.");
    expect(page.server().seen.some((s) => s.url === "/api/user/email/password")).toBe(false);
  });
});

describe("current user", () => {
  it("shares one answer per token, turns dates into dates and requires a user", async () => {
    routes["/api/v3/user/validate"] = (_q, res) =>
      json(res, 200, { user: [{ id: 3, dateCreated: "2024-01-02T00:00:00Z" }] });
    const [a, b] = await Promise.all([getCurrentUser(1000), getCurrentUser(2000)]);
    expect(a?.dateCreated).toBeInstanceOf(Date);
    expect(b?.id).toBe(3);
    expect(page.server().seen).toHaveLength(1);
    expect((await requireUser()).id).toBe(3);
  });

  it("drops a rejected token and sends the page to sign-in", async () => {
    Cookies.set("token", "bad");
    routes["/api/v3/user/validate"] = (_q, res) => json(res, 401, {});
    await expect(requireUser("/profile/account")).rejects.toMatchObject({ to: "/auth?redirect=%2Fprofile%2Faccount" });
    expect(Cookies.get("token")).toBeUndefined();
  });

  it("falls back to the cached user of the same token when the service is unavailable", async () => {
    Cookies.set("token", "cached");
    localStorage.setItem("morvink_web_session", JSON.stringify({ token: "cached", user: { id: 9 } }));
    routes["/api/v3/user/validate"] = (_q, res) => void res.socket?.destroy();
    expect((await getCurrentUser())?.id).toBe(9);
  });
});
