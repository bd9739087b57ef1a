// Sign-in: the session check against a loopback service, the screen's
// rules, and where a finished sign-in lands.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ServerResponse } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Cookies, installCookieJar } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { installDesktopNet } from "../../core/net";
import { safeRedirect } from "../../core/router";
import { Auth } from "./Auth";
import { AuthProvider } from "../../core/session/AuthProvider";
import { checkPhone, formatPhone, maskPhone, phoneDigits, requestPhoneCode, validateCode } from "./login";
import { isRejectedSession, SessionController } from "../../core/session/session";
import { json, startServer, type Seen, type TestServer } from "../../testing/server";
import { installShell } from "../../testing/shell";

let server: TestServer;
type Route = (req: Seen, res: ServerResponse) => void;
let routes: Record<string, Route> = {};

const user = { id: 7, name: "Sara", family: "K" };

beforeAll(async () => {
  installShell();
  installCookieJar();
  window.matchMedia = (media: string) => ({ matches: false, media }) as MediaQueryList;
  server = await startServer((req, res) => {
    const path = req.url.split("?")[0];
    const r = routes[path];
    if (r) return r(req, res);
    json(res, 404, { error: "no route" });
  });
  installDesktopNet(server.base, true);
});
afterAll(() => server.close());
beforeEach(() => {
  localStorage.clear();
  server.seen = [];
  routes = {
    "/api/v3/user/library": (_q, res) => json(res, 200, { schemaVersion: 3, playlists: [1] }),
    "/api/onboarding/status": (_q, res) => json(res, 200, { completed: true }),
    "/api/events/batch": (_q, res) => json(res, 200, { accepted: [] }),
  };
  history.replaceState(null, "", "/");
});
afterEach(cleanup);

const validateWith = (status: number, body: unknown) => {
  routes["/api/v3/user/validate"] = (_q, res) => json(res, status, body);
};

describe("session check", () => {
  it.each([
    [401, {}, true],
    [400, { error: "Invalid token" }, true],
    [404, { error: "User not found" }, true],
    [400, { error: "other" }, false],
    [404, {}, false],
    [500, {}, false],
  ])("status %d with %j drops the token: %s", async (status, body, dropped) => {
    expect(isRejectedSession(status, (body as { error?: string }).error)).toBe(dropped);
    Cookies.set("token", "t1");
    validateWith(status, body);
    const s = new SessionController();
    await s.revalidateUserData();
    expect(Cookies.get("token")).toBe(dropped ? undefined : "t1");
    expect(s.snapshot.isAuthenticated).toBe(!dropped);
    expect(s.snapshot.isLoading).toBe(false);
  });

  it("keeps the user signed in when the service cannot be reached", async () => {
    Cookies.set("token", "t1");
    server.handle = (_req, res) => void res.socket?.destroy();
    const s = new SessionController();
    const quiet = console.warn;
    console.warn = () => {};
    await s.revalidateUserData();
    console.warn = quiet;
    server.handle = (req, res) => (routes[req.url.split("?")[0]] ?? ((_q, r) => json(r, 404, {})))(req, res);
    expect(s.snapshot).toMatchObject({ isAuthenticated: true, isLoading: false, userData: null });
    expect(Cookies.get("token")).toBe("t1");
  });

  it("ends loading and keeps the token when the check itself fails", async () => {
    Cookies.set("token", "t1");
    const own = window.matchMedia;
    window.matchMedia = () => {
      throw new TypeError("Attempted to assign to readonly property.");
    };
    const quiet = console.warn;
    console.warn = () => {};
    const s = new SessionController();
    await s.revalidateUserData();
    console.warn = quiet;
    window.matchMedia = own;
    expect(s.snapshot).toMatchObject({ isAuthenticated: true, isLoading: false });
    expect(Cookies.get("token")).toBe("t1");
  });

  it("merges the library, caches the user and sends the service headers", async () => {
    Cookies.set("token", "t1");
    validateWith(200, { user: [user] });
    const s = new SessionController();
    await s.revalidateUserData();
    expect(s.snapshot.userData).toEqual({ ...user, playlists: [1] });
    expect(JSON.parse(localStorage.getItem("morvink_web_session")!)).toEqual({
      token: "t1",
      user: { ...user, playlists: [1] },
    });
    const v = server.seen.find((r) => r.url === "/api/v3/user/validate")!;
    expect(v.headers.authorization).toBe("t1");
    expect(v.headers["x-morvink-token"]).toBe("t1");
    expect(v.headers.platform).toBe("Unknown Platform (PWA Mode)");
  });

  it("shows a matching cached user at once", async () => {
    Cookies.set("token", "t1");
    localStorage.setItem("morvink_web_session", JSON.stringify({ token: "t1", user }));
    validateWith(500, {});
    const s = new SessionController();
    const check = s.revalidateUserData();
    expect(s.snapshot).toMatchObject({ isAuthenticated: true, isLoading: false, userData: user });
    await check;
  });

  it("applies only the newest of two fast checks", async () => {
    Cookies.set("token", "t1");
    let n = 0;
    routes["/api/v3/user/validate"] = (_q, res) => {
      const mine = ++n;
      setTimeout(() => json(res, 200, { user: [{ id: mine, name: `check ${mine}` }] }), mine === 1 ? 120 : 10);
    };
    const s = new SessionController();
    const first = s.revalidateUserData();
    const second = s.revalidateUserData();
    await Promise.all([first, second]);
    expect(s.snapshot.userData?.name).toBe("check 2");
  });

  it("tells its readers only of checks that changed something, keeping the record otherwise", async () => {
    Cookies.set("token", "t1");
    validateWith(200, { user: [user] });
    const s = new SessionController();
    await s.revalidateUserData();
    const record = s.snapshot.userData;
    let told = 0;
    s.subscribe(() => told++);
    // the cached user shown again, then the same answer
    await s.revalidateUserData();
    expect([told, s.snapshot.userData]).toEqual([0, record]);
    expect(s.snapshot.userData).toBe(record);
    routes["/api/v3/user/library"] = (_q, res) => json(res, 200, { playlists: [1, 2] });
    await s.revalidateUserData();
    expect(told).toBe(1);
    expect(s.snapshot.userData).toEqual({ ...user, playlists: [1, 2] });
  });
});

describe("sign-in rules", () => {
  it("accepts a number typed in Persian digits", () => {
    const digits = phoneDigits("۰۹۱۲۳۴۵۶۷۸۹");
    expect(digits).toBe("09123456789");
    expect(checkPhone(digits)).toBeNull();
    expect(formatPhone(digits)).toBe("0912 345 6789");
    expect(phoneDigits("٠٩١٢ abc 3")).toBe("09123");
  });

  it.each([
    ["", "phoneRequired"],
    ["12345678901", "phoneStart"],
    ["0912345678", "phoneLength"],
  ])("phone %j fails with %s", (digits, rule) => {
    expect(checkPhone(digits)).toBe(rule);
  });

  it("masks the phone for the code step", () => {
    expect(maskPhone("09123456789", "en")).toBe("0912•••6789");
    expect(maskPhone("09123456789", "fa")).toBe("۰۹۱۲•••۶۷۸۹");
    expect(maskPhone("0912", "en")).toBe("0912");
  });

  it.each([
    ["fa", { sms: { message: "سقف ارسال پر شده" } }, "سقف ارسال پر شده"],
    ["en", { sms: { message: "سقف ارسال پر شده" } }, "Couldn't send the code. Try again."],
    ["fa", { sms: {} }, "کد ارسال نشد. دوباره تلاش کن."],
  ] as const)("a code answer in %s that is not a success shows its text", async (locale, body, text) => {
    routes["/api/user/otp"] = (_q, res) => json(res, 200, body);
    expect(await requestPhoneCode("09123456789", locale)).toEqual({ ok: false, error: text });
  });

  it("reads a new account from the code answer", async () => {
    routes["/api/user/otp"] = (_q, res) => json(res, 200, { sms: { message: "موفق" }, existingUser: 0, phone: "0912" });
    expect(await requestPhoneCode("09123456789", "en")).toEqual({
      ok: true,
      value: { target: "0912", newAccount: true },
    });
    expect(JSON.parse(server.seen.at(-1)!.body)).toEqual({ phone: "09123456789", includeSignupStatus: true });
  });

  it.each([
    [{ error: "code_expired" }, 400, "That code expired. Request a new one."],
    [{ error: "too_many_attempts" }, 429, "Too many attempts. Try again later."],
    [{ error: "nope" }, 400, "That code isn't right. Check and try again."],
    [{}, 200, "That code isn't right. Check and try again."],
  ])("a refused code %j reads as its text", async (body, status, text) => {
    routes["/api/user/otp/validate"] = (_q, res) => json(res, status, body);
    expect(await validateCode("phone", "0912", "12345", "en")).toEqual({ ok: false, error: text });
  });

  it.each([
    ["/album/5", "/album/5"],
    ["/album/5?x=1#y", "/album/5?x=1#y"],
    ["//evil.example/x", "/"],
    ["/\\evil.example/x", "/"],
    ["/\t/evil.example", "/"],
    ["https://evil.example/", "/"],
    ["javascript:alert(1)", "/"],
    ["album/5", "/"],
    ["", "/"],
    [null, "/"],
  ])("the redirect %j lands on %j", (value, want) => {
    expect(safeRedirect(value)).toBe(want);
  });
});

function renderAuth(search: string, locale: "en" | "fa" = "en") {
  history.replaceState(null, "", "/auth" + search);
  const s = new SessionController();
  render(
    <LocaleProvider locale={locale}>
      <AuthProvider controller={s}>
        <Auth />
      </AuthProvider>
    </LocaleProvider>,
  );
  return s;
}

describe("sign-in screen", () => {
  it("shows the phone rule only after Continue", async () => {
    validateWith(401, {});
    renderAuth("");
    const u = userEvent.setup();
    await u.type(screen.getByLabelText("Phone number"), "0912345678");
    expect(screen.queryByRole("alert")).toBeNull();
    await u.click(screen.getByRole("button", { name: "Continue" }));
    expect(screen.getByRole("alert").textContent).toBe("Phone number must be 11 digits");
    await u.type(screen.getByLabelText("Phone number"), "9");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("clears a wrong code, takes a new one, and lands on the redirect target", async () => {
    validateWith(401, {});
    routes["/api/user/otp"] = (_q, res) => json(res, 200, { sms: { message: "موفق" }, newSignup: false });
    let tries = 0;
    routes["/api/user/otp/validate"] = (req, res) => {
      tries++;
      if (JSON.parse(req.body).otp === "11111") return json(res, 400, { error: "bad" });
      validateWith(200, { user: [user] });
      json(res, 200, { token: "fresh" });
    };
    renderAuth("?redirect=%2Falbum%2F5");
    const u = userEvent.setup();
    await u.type(screen.getByLabelText("Phone number"), "09123456789");
    await u.click(screen.getByRole("button", { name: "Continue" }));
    const code = await screen.findByLabelText("Verification code");
    expect(screen.getByText("0912•••6789")).toBeTruthy();
    await u.type(code, "11111");
    expect((await screen.findByRole("alert")).textContent).toBe("That code isn't right. Check and try again.");
    await waitFor(() => expect((code as HTMLInputElement).value).toBe(""));
    await u.type(code, "22222");
    expect(await screen.findByText("You're verified")).toBeTruthy();
    await waitFor(() => expect(location.pathname).toBe("/album/5"), { timeout: 8000 });
    expect(tries).toBe(2);
    expect(Cookies.get("token")).toBe("fresh");
  }, 10000);
});
