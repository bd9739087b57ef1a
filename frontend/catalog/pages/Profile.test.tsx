// Profile pages against a loopback service: the profile page, the profile
// picture, the feedback length rule, the devices list and the import requests.
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { addDesktopNavigation } from "../../core/nav";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { descriptionProblem, FeedbackPage } from "./Feedback";
import { DevicesPage, requestSummary, RequestsPage } from "./Profile";
import { AvatarSettings, ProfileHome } from "./ProfileHome";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";

// jsdom's Blob has no readers (a web view's has), and encoding a form that
// carries a file reads the file through them.
if (!Blob.prototype.arrayBuffer)
  Blob.prototype.arrayBuffer = function (this: Blob) {
    return new Promise<ArrayBuffer>((ok, fail) => {
      const reader = new FileReader();
      reader.onload = () => ok(reader.result as ArrayBuffer);
      reader.onerror = () => fail(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
if (!Blob.prototype.stream)
  Blob.prototype.stream = function (this: Blob) {
    const blob = this;
    return new ReadableStream({
      async start(c) {
        c.enqueue(new Uint8Array(await blob.arrayBuffer()));
        c.close();
      },
    });
  };

let user: Record<string, unknown> = {};
let avatarStatus = 200;
const page = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [user] });
  if (path === "/api/user/profile/avatar")
    return json(
      res,
      avatarStatus,
      avatarStatus === 200 ? { avatarUrl: req.method === "POST" ? "http://pictures.test/new.webp" : null } : {},
    );
  if (path === "/api/user/feedback")
    return json(res, 200, { success: true, items: req.method === "POST" ? undefined : [] });
  if (path === "/api/v3/user/devices")
    return json(res, 200, {
      devices: [{ id: "d1", deviceName: "", platform: "linux", lastSeenAt: "2026-01-01T00:00:00Z", current: true }],
    });
  if (path === "/api/user/download-requests") return json(res, 500, {});
  json(res, 404, {});
});
afterEach(cleanup);
beforeEach(() => {
  Cookies.set("token", "tok");
  user = { id: 5, name: "Sara", family: "Karimi", avatarUrl: "http://pictures.test/sara.webp" };
  avatarStatus = 200;
});

const en = (node: React.ReactNode) => render(<LocaleProvider locale="en">{node}</LocaleProvider>);

describe("profile pages", () => {
  it.each([
    ["x".repeat(19), "short"],
    [" " + "x".repeat(20) + " ", null],
    ["x".repeat(4001), "long"],
  ])("a description of %#: %s", (text, problem) => {
    expect(descriptionProblem(text)).toBe(problem);
  });

  it("a short report is refused before sending; a long enough one is sent", async () => {
    en(<FeedbackPage />);
    const box = screen.getByPlaceholderText("Description");
    fireEvent.change(box, { target: { value: "too short" } });
    fireEvent.click(screen.getByText("Send report"));
    expect(screen.getByRole("status").textContent).toBe("Write at least 20 characters.");
    expect(page.server().seen.some((s) => s.method === "POST")).toBe(false);
    fireEvent.change(box, { target: { value: "The song stops after ten seconds." } });
    fireEvent.click(screen.getByText("Send report"));
    await vi.waitFor(() => expect(screen.getByRole("status").textContent).toBe("Report sent"), { timeout: 5000 });
    const sent = page.server().seen.find((s) => s.method === "POST")!;
    expect(JSON.parse(sent.body)).toMatchObject({ category: "BUG", description: "The song stops after ten seconds." });
  });

  it("devices show the platform for a nameless device and mark the current one", async () => {
    en(<DevicesPage />);
    expect(await screen.findByText("This device")).toBeTruthy();
    expect(screen.getAllByText("linux")).toHaveLength(1);
  });

  it("requests: a failed load says so; progress and failure reasons", async () => {
    en(<RequestsPage />);
    expect((await screen.findByRole("alert")).textContent).toBe("Requests could not be loaded. Please try again.");
    expect(requestSummary({ status: "downloading", done: 1, total: 3 })).toEqual({ percent: 33, reason: null });
    expect(
      requestSummary({ status: "failed", total: 0, trackErrors: [{ code: "X" }, { code: "TRACK_FILE_MISSING" }] }),
    ).toEqual({
      percent: 0,
      reason: "TRACK_FILE_MISSING",
    });
    expect(requestSummary({ status: "failed" }).reason).toBe("incomplete");
  });
});

describe("profile page and picture", () => {
  const signedIn = (locale: "en" | "fa", node: React.ReactNode) =>
    render(
      <LocaleProvider locale={locale}>
        <AuthProvider controller={new SessionController()}>{node}</AuthProvider>
      </LocaleProvider>,
    );

  it.each([
    [
      "en",
      "Account",
      "Listening",
      ["Account", "General", "Notifications", "Devices"],
      ["Playback", "Requests", "Feedback", "Storage"],
    ],
    [
      "fa",
      "حساب",
      "گوش دادن",
      ["حساب کاربری", "عمومی", "اعلان‌ها", "دستگاه‌ها"],
      ["پخش", "درخواست‌ها", "بازخورد", "فضای ذخیره‌سازی"],
    ],
  ] as const)(
    "in %s shows the picture, the name and every settings page",
    async (locale, account, listening, accountPages, listeningPages) => {
      addDesktopNavigation();
      signedIn(locale, <ProfileHome />);
      expect(await screen.findByRole("heading", { level: 1, name: "Sara Karimi" })).toBeTruthy();
      expect(screen.getByAltText("Sara Karimi").getAttribute("src")).toBe("http://pictures.test/sara.webp");
      const links = (group: string) =>
        within(screen.getByRole("navigation", { name: group }))
          .getAllByRole("link")
          .map((a) => [a.querySelector(".font-semibold")!.textContent, a.getAttribute("href")]);
      expect(links(account)).toEqual(
        accountPages.map((title, i) => [
          title,
          ["/profile/account", "/profile/general", "/profile/notifications", "/profile/devices"][i],
        ]),
      );
      expect(links(listening)).toEqual(
        listeningPages.map((title, i) => [
          title,
          ["/profile/playback", "/profile/requests", "/profile/feedback", "/profile/storage"][i],
        ]),
      );
    },
  );

  it("without a picture shows the name's initial", async () => {
    user = { id: 5, name: "Sara" };
    signedIn("en", <ProfileHome />);
    expect((await screen.findByRole("img", { name: "Sara" })).textContent).toBe("S");
  });

  it("uploads a new picture as avatar.webp, shows the answer's address and removes it again", async () => {
    signedIn("en", <AvatarSettings />);
    const u = userEvent.setup();
    expect((await screen.findByAltText("Sara Karimi")).getAttribute("src")).toBe("http://pictures.test/sara.webp");
    await u.upload(
      screen.getByLabelText("Change picture"),
      new File([new Uint8Array([1, 2, 3])], "me.png", { type: "image/png" }),
    );
    await vi.waitFor(
      () => expect(screen.getByAltText("Sara Karimi").getAttribute("src")).toBe("http://pictures.test/new.webp"),
      { timeout: 5000 },
    );
    const sent = page.server().seen.find((s) => s.method === "POST" && s.url === "/api/user/profile/avatar")!;
    expect(sent.headers.authorization).toBe("tok");
    expect(sent.body).toMatch(/name="image"; filename="avatar\.webp"/);
    await u.click(screen.getByRole("button", { name: "Remove picture" }));
    expect(await screen.findByRole("img", { name: "Sara Karimi" })).toBeTruthy();
    expect(page.server().seen.some((s) => s.method === "DELETE" && s.url === "/api/user/profile/avatar")).toBe(true);
    expect(screen.queryByRole("button", { name: "Remove picture" })).toBeNull();
  });

  it.each([
    [429, "Too many picture changes. Try again later."],
    [500, "The picture could not be saved. Try again."],
  ])("a %i answer keeps the picture and says so", async (status, text) => {
    avatarStatus = status;
    signedIn("en", <AvatarSettings />);
    const u = userEvent.setup();
    await screen.findByAltText("Sara Karimi");
    await u.upload(
      screen.getByLabelText("Change picture"),
      new File([new Uint8Array([1])], "me.png", { type: "image/png" }),
    );
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.getByAltText("Sara Karimi").getAttribute("src")).toBe("http://pictures.test/sara.webp");
  });
});
