// The notification prompt for a signed-in user of the installed application.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { EnableNotifications, STANDALONE_NOTIFICATION_SNOOZE_KEY } from "./NotificationPrompt";
import { NotificationProvider } from "./notifications";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";
import { shell } from "../../testing/shell";

desktopPage((req, res) => {
  if (req.url.startsWith("/api/v3/user/validate")) return json(res, 200, { user: [{ id: 5 }] });
  if (req.url.startsWith("/api/onboarding/status")) return json(res, 200, { completed: true });
  json(res, 200, {});
});

beforeEach(() => {
  Cookies.set("token", "tok");
  window.matchMedia = (media: string) => ({ matches: media.includes("standalone"), media }) as MediaQueryList;
});
afterEach(cleanup);

function app() {
  return render(
    <LocaleProvider locale="fa">
      <AuthProvider controller={new SessionController()}>
        <NotificationProvider>
          <EnableNotifications />
        </NotificationProvider>
      </AuthProvider>
    </LocaleProvider>,
  );
}

describe("notification prompt", () => {
  it("opens with the primary button focused; Not now keeps it away for 7 days, also after a restart", async () => {
    const first = app();
    expect(await screen.findByText("از Morvink باخبر بمون")).toBeTruthy();
    const primary = screen.getByRole("button", { name: "فعال کردن اعلان‌ها" });
    expect(document.activeElement).toBe(primary);
    const before = Date.now();
    await userEvent.click(screen.getByRole("button", { name: "فعلاً نه" }));
    expect(screen.queryByText("از Morvink باخبر بمون")).toBeNull();
    const until = Number(localStorage.getItem(STANDALONE_NOTIFICATION_SNOOZE_KEY));
    expect(until - before).toBeGreaterThanOrEqual(10080 * 60000);
    expect(until - Date.now()).toBeLessThanOrEqual(10080 * 60000);
    first.unmount();
    app();
    await act(() => new Promise((r) => setTimeout(r, 100)));
    expect(screen.queryByText("از Morvink باخبر بمون")).toBeNull();
  });

  it("turns the inbox on and closes when permission is granted", async () => {
    shell.answer = (m) =>
      m.cmd === "plugin:notification|request_permission" ? { ok: true, value: "granted" } : { ok: true, value: null };
    app();
    await userEvent.click(await screen.findByRole("button", { name: "فعال کردن اعلان‌ها" }));
    await waitFor(() => expect(screen.queryByText("از Morvink باخبر بمون")).toBeNull());
    expect(localStorage.getItem("morvink:inbox-enabled")).toBe("1");
  });
});
