// The language switch of the general settings, and hooks outside their providers.
import { cleanup, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { installCookieJar } from "../core/cookies";
import { LocaleProvider } from "../core/i18n";
import { LanguageRow } from "../core/LanguageRow";
import { useNotifications } from "../catalog/notifications/notifications";
import { useAuth } from "../core/session/AuthProvider";

beforeAll(() => installCookieJar());
afterEach(cleanup);

describe("language row", () => {
  it.each([
    ["en", "English", "فا", "Switch language: فارسی", "fa"],
    ["fa", "فارسی", "EN", "تغییر زبان: English", "en"],
  ] as const)("in %s shows %s and switches with %s", async (locale, own, label, name, other) => {
    let reloads = 0;
    render(
      <LocaleProvider locale={locale}>
        <LanguageRow reload={() => reloads++} />
      </LocaleProvider>,
    );
    expect(screen.getByText(own)).toBeTruthy();
    const button = screen.getByRole("button", { name });
    expect(button.textContent).toBe(label);
    expect(button.getAttribute("lang")).toBe(other);
    await userEvent.click(button);
    expect(localStorage.getItem("cookie:morvink-locale")).toBe(other);
    expect(reloads).toBe(1);
  });
});

describe("providers", () => {
  it.each([
    ["useAuth", useAuth, "useAuth must be used within an AuthProvider"],
    ["useNotifications", useNotifications, "useNotifications outside its provider"],
  ] as const)("%s outside its provider throws", (_name, hook, text) => {
    const quiet = console.error;
    console.error = () => {};
    expect(() => renderHook(() => hook())).toThrow(text);
    console.error = quiet;
  });
});
