// Profile pages against a loopback service: the feedback length rule, the
// devices list and the import requests.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Cookies } from "../app/cookies";
import { LocaleProvider } from "../app/i18n";
import { descriptionProblem, FeedbackPage } from "../catalog/pages/Feedback";
import { DevicesPage, requestSummary, RequestsPage } from "../catalog/pages/Profile";
import { desktopPage } from "./fixture";
import { json } from "./server";

const page = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/user/feedback") return json(res, 200, { success: true, items: req.method === "POST" ? undefined : [] });
  if (path === "/api/v3/user/devices")
    return json(res, 200, { devices: [{ id: "d1", deviceName: "", platform: "linux", lastSeenAt: "2026-01-01T00:00:00Z", current: true }] });
  if (path === "/api/user/download-requests") return json(res, 500, {});
  json(res, 404, {});
});
afterEach(cleanup);
beforeEach(() => Cookies.set("token", "tok"));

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
    expect(requestSummary({ status: "failed", total: 0, trackErrors: [{ code: "X" }, { code: "TRACK_FILE_MISSING" }] })).toEqual({
      percent: 0,
      reason: "TRACK_FILE_MISSING",
    });
    expect(requestSummary({ status: "failed" }).reason).toBe("incomplete");
  });
});
