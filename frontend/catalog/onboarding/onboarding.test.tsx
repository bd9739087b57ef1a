// The first-run artist picker against a loopback service, the feature
// introduction queue and the callout's placement.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { computeCalloutLayout, calloutDirection, IntroQueue, type FeatureIntro } from "./intros";
import { ArtistPicker, pickerVisible } from "./picker";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";

let selectStatus = 200;
const page = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: "New" }] });
  if (path === "/api/v3/user/library") return json(res, 200, {});
  if (path === "/api/onboarding/status") return json(res, 200, { completed: false });
  if (path === "/api/onboarding/artists")
    return json(res, 200, {
      groups: [
        { lang: "fa", artists: [{ artistId: "a1", displayName: "Hayedeh" }] },
        { lang: "en", artists: [{ artistId: "a2", displayName: "Blue" }] },
      ],
    });
  if (path === "/api/onboarding/artists/search")
    return json(res, 200, { artists: [{ artistId: "s1", displayName: "Found" }] });
  if (path === "/api/onboarding/select") return json(res, selectStatus, {});
  json(res, 200, {});
});
afterEach(cleanup);

describe("artist picker", () => {
  it.each([
    [true, false, true],
    [true, null, false],
    [true, true, false],
    [false, false, false],
  ])("signed in %s, completed %s: visible %s", (signedIn, completed, visible) => {
    expect(pickerVisible(signedIn, completed)).toBe(visible);
  });

  beforeEach(() => {
    Cookies.set("token", "tok");
    selectStatus = 200;
  });

  async function open() {
    const controller = new SessionController();
    render(
      <LocaleProvider locale="en">
        <AuthProvider controller={controller}>
          <ArtistPicker />
        </AuthProvider>
      </LocaleProvider>,
    );
    await screen.findByText("Hayedeh", {}, { timeout: 5000 });
    return controller;
  }

  it("needs a pick, reports a failed save, and closes once a pick is saved", async () => {
    const controller = await open();
    fireEvent.click(screen.getByText("Get started"));
    expect(screen.getByRole("alert").textContent).toBe("Pick at least one artist");
    expect(page.server().seen.some((s) => s.url.startsWith("/api/onboarding/select"))).toBe(false);
    fireEvent.click(screen.getByText("Hayedeh"));
    expect(screen.getByText("1 artist selected")).toBeTruthy();
    selectStatus = 500;
    fireEvent.click(screen.getByText("Get started"));
    await vi.waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Couldn't save your picks. Try again"), {
      timeout: 5000,
    });
    selectStatus = 200;
    fireEvent.click(screen.getByText("Get started"));
    await vi.waitFor(() => expect(screen.queryByText("Get started")).toBeNull(), { timeout: 5000 });
    expect(controller.snapshot.onboardingCompleted).toBe(true);
    const sent = page
      .server()
      .seen.filter((s) => s.url === "/api/onboarding/select")
      .pop()!;
    expect(JSON.parse(sent.body)).toEqual({ user_id: "7", artist_ids: ["a1"] });
  });

  it('"a", "ab", "abc" within 300 ms send one search; clearing returns to the groups', async () => {
    await open();
    const box = screen.getByPlaceholderText("Search artists...");
    for (const text of ["a", "ab", "abc"]) fireEvent.change(box, { target: { value: text } });
    await screen.findByText("Found", {}, { timeout: 2000 });
    const searches = page.server().seen.filter((s) => s.url.startsWith("/api/onboarding/artists/search"));
    expect(searches.map((s) => s.url)).toEqual(["/api/onboarding/artists/search?q=abc"]);
    expect(screen.queryByRole("tab")).toBeNull();
    fireEvent.change(box, { target: { value: "" } });
    await screen.findByText("Hayedeh", {}, { timeout: 2000 });
    expect(screen.getAllByRole("tab")).toHaveLength(2);
  });
});

const intro = (id: string, anchor: string, extra: Partial<FeatureIntro> = {}): FeatureIntro => ({
  id,
  anchor,
  title: id,
  ...extra,
});

describe("feature introductions", () => {
  const tick = (q: IntroQueue, now: number, visible: string[], held = false, playbackStartedAt: number | null = null) =>
    q.tick({ now, visible: new Set(visible), held, playbackStartedAt, nearEndAt: null });

  it("an anchor must be visible 1200 ms; nothing shows while held", () => {
    const reports: string[] = [];
    const q = new IntroQueue([intro("x", "player.crossfade")], (id, e) => reports.push(`${id}:${e}`));
    expect(tick(q, 0, ["player.crossfade"])).toBeNull();
    expect(tick(q, 1000, ["player.crossfade"], true)).toBeNull();
    expect(tick(q, 1000, ["player.crossfade"])).toBeNull();
    expect(tick(q, 1200, ["player.crossfade"])?.id).toBe("x");
    expect(reports).toEqual(["x:shown"]);
    q.click("player.crossfade");
    expect(reports).toEqual(["x:shown", "x:engaged"]);
    expect(q.ended).toBe(true);
  });

  it("three pending on one anchor: a click reports three already-used", () => {
    const reports: string[] = [];
    const q = new IntroQueue(
      [intro("a", "player.sing"), intro("b", "player.sing"), intro("c", "player.sing"), intro("d", "player.autoplay")],
      (id, e) => reports.push(`${id}:${e}`),
    );
    q.click("player.sing");
    expect(reports).toEqual(["a:already-used", "b:already-used", "c:already-used"]);
    expect(q.waiting.map((i) => i.id)).toEqual(["d"]);
  });

  it("playback triggers wait their delay; a lost anchor forgets its time", () => {
    const q = new IntroQueue(
      [intro("p", "player.autoplay", { trigger: "playback-started", delaySeconds: 5 })],
      () => {},
    );
    expect(tick(q, 0, ["player.autoplay"])).toBeNull();
    expect(tick(q, 3000, ["player.autoplay"], false, 1000)).toBeNull();
    expect(tick(q, 6000, [], false, 1000)).toBeNull();
    expect(tick(q, 7000, ["player.autoplay"], false, 1000)).toBeNull();
    expect(tick(q, 8200, ["player.autoplay"], false, 1000)?.id).toBe("p");
  });

  it("a closed callout reports dismissed and ends the load's introductions", () => {
    const reports: string[] = [];
    const q = new IntroQueue([intro("x", "a"), intro("y", "a")], (id, e) => reports.push(`${id}:${e}`));
    tick(q, 0, ["a"]);
    tick(q, 1500, ["a"]);
    q.dismiss();
    expect([reports, tick(q, 5000, ["a"])]).toEqual([["x:shown", "x:dismissed"], null]);
  });

  const viewport = { width: 1000, height: 800 };
  const size = { width: 200, height: 100 };
  it.each([
    [
      "left of a control near the left edge opens on the right",
      { left: 20, top: 300, width: 40, height: 40 },
      "left",
      false,
      "right",
      72,
    ],
    ["top with room", { left: 400, top: 300, width: 40, height: 40 }, "top", false, "top", 320],
    ["top without room goes below", { left: 400, top: 20, width: 40, height: 40 }, "top", false, "bottom", 320],
    [
      "right to left: a left request opens on the right of the anchor",
      { left: 500, top: 300, width: 40, height: 40 },
      "left",
      true,
      "right",
      552,
    ],
  ] as const)("%s", (_n, anchor, placement, rtl, side, left) => {
    const r = computeCalloutLayout(anchor, size, placement, "center", viewport, rtl);
    expect(r.placement).toBe(side);
    expect(r.left).toBe(left);
  });

  it("the arrow points at the anchor, kept 24 px from the ends; mirrored right to left", () => {
    const near = { left: 0, top: 300, width: 20, height: 20 };
    const ltr = computeCalloutLayout(near, size, "top", "center", viewport);
    expect([ltr.left, ltr.arrowOffset]).toEqual([16, 24]);
    const rtl = computeCalloutLayout({ ...near, left: 980 }, size, "top", "center", viewport, true);
    expect([rtl.left, rtl.arrowOffset]).toEqual([784, 176]);
  });

  it("callout text direction follows its script", () => {
    expect(calloutDirection("کراس‌فید")).toEqual({ dir: "rtl", lang: "fa" });
    expect(calloutDirection("Crossfade", "Blend songs")).toEqual({ dir: "ltr", lang: "en" });
  });
});
