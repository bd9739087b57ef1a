// A section page's record through the reading hook, against a loopback service.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { SWRConfig } from "swr";
import { AuthProvider } from "../core/session/AuthProvider";
import { SessionController } from "../core/session/session";
import { userKeyOf, useSectionsPage } from "./useSectionsPage";
import { desktopPage } from "../testing/fixture";
import { json } from "../testing/server";

let answer: unknown = { sections: [] };
const page = desktopPage((req, res) => {
  if (req.url.startsWith("/api/v3/sections/")) return void setTimeout(() => json(res, 200, answer), 30);
  json(res, 401, {});
});
afterEach(cleanup);

function Sections({ name, fallback }: { name: string; fallback?: unknown[] }) {
  const s = useSectionsPage(name, fallback);
  return (
    <p data-testid="out">
      {s.isLoading ? "loading" : (s.sections as string[]).join(",")} {s.degraded ? "degraded" : "fresh"}
    </p>
  );
}

function renderPage(name: string, fallback?: unknown[]) {
  render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <AuthProvider controller={new SessionController()}>
        <Sections name={name} fallback={fallback} />
      </AuthProvider>
    </SWRConfig>,
  );
  return () => screen.getByTestId("out").textContent;
}

describe("section pages", () => {
  it.each([
    [false, 7, "anon"],
    [true, undefined, "pending"],
    [true, 7, "7"],
  ])("signed in %s with id %j is scoped %s", (signedIn, id, key) => {
    expect(userKeyOf(signedIn, id)).toBe(key);
  });

  it("starts a guest from the fallback sections, then shows the service's", async () => {
    answer = { page: "new", revision: 2, degraded: false, sections: ["a", "b"] };
    const text = renderPage("new", ["local"]);
    expect(await screen.findByText(/local/)).toBeTruthy();
    expect(text()).toBe("local degraded");
    expect(await screen.findByText("a,b fresh")).toBeTruthy();
    const seen = page.server().seen.filter((s) => s.url.startsWith("/api/v3/sections/"));
    expect(seen.map((s) => [s.url, s.headers["content-type"]])).toEqual([["/api/v3/sections/new", "application/json"]]);
  });

  it("escapes the page name into one segment", async () => {
    answer = { sections: ["x"] };
    renderPage("a/b?c");
    expect(await screen.findByText("x fresh")).toBeTruthy();
    expect(page.server().seen.some((s) => s.url === "/api/v3/sections/a%2Fb%3Fc")).toBe(true);
  });
});
