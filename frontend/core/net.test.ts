// The desktop network bridge against a real loopback server standing in for
// the local API, with the shell's own page script installed.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Cookies, installCookieJar } from "./cookies";
import { FALLBACK_PICTURE, installDesktopNet, reportPath, route, schemeBody } from "./net";
import { json, startServer, type TestServer } from "../testing/server";
import { installShell, shell } from "../testing/shell";

const PAGE = { href: "morvink://localhost/home", protocol: "morvink:", host: "localhost" };
const BASE = "morvink-api://localhost/";
let api: TestServer;

const settle = () => new Promise((r) => setTimeout(r, 30));

beforeAll(async () => {
  installShell();
  installCookieJar();
  // the web view's answers carry read-only accessors; jsdom has none
  class Answer {
    constructor(private readonly query: string) {}
    get matches() {
      return false;
    }
    get media() {
      return this.query;
    }
  }
  window.matchMedia = (media: string) => new Answer(media) as unknown as MediaQueryList;
  api = await startServer((req, res) => {
    if (req.url.startsWith("/api/missing")) return json(res, 404, { error: "nope" });
    if (req.url.startsWith("/api/slow")) return void setTimeout(() => json(res, 200, {}), 2000);
    json(res, 200, { path: req.url });
  });
  installDesktopNet(api.base, true);
});
afterAll(() => api.close());
beforeEach(() => {
  shell.reset();
  api.seen = [];
  localStorage.clear();
});

describe("route", () => {
  it.each([
    ["/api/v3/search?q=music", BASE + "api/v3/search?q=music"],
    ["morvink://localhost/api/x?y=1#frag", BASE + "api/x?y=1"],
    ["https://morvink.app/api/v3/search?q=music#top", BASE + "api/v3/search?q=music"],
    ["https://www.morvink.app/api/v3/search?q=music", BASE + "api/v3/search?q=music"],
    ["https://example.com/api/v3/search", undefined],
    ["/apix/v3", undefined],
    ["/api", undefined],
    ["/playlist/default-playlist.png", undefined],
    ["http://[bad", undefined],
  ])("%s routes to %s", (address, want) => {
    expect(route(address, BASE, PAGE)).toBe(want);
  });

  it("reports the path only", () => {
    expect(reportPath("morvink-api://localhost/api/x?token=1")).toBe("/api/x");
    expect(reportPath("http://127.0.0.1:9/api/y")).toBe("/api/y");
  });
});

describe("requests", () => {
  it("keeps the caller's authorization and adds the token header", async () => {
    Cookies.set("token", "tok");
    const r = await fetch("/api/a", { headers: { authorization: "mine" } });
    expect(await r.json()).toEqual({ path: "/api/a" });
    expect(api.seen[0].headers.authorization).toBe("mine");
    expect(api.seen[0].headers["x-morvink-token"]).toBe("tok");
  });

  it("sends the token as authorization when the caller set none, and nothing without a token", async () => {
    Cookies.set("token", "tok");
    await fetch("/api/b");
    Cookies.remove("token");
    await fetch("/api/c");
    expect(api.seen[0].headers.authorization).toBe("tok");
    expect(api.seen[1].headers.authorization).toBeUndefined();
    expect(api.seen[1].headers["x-morvink-token"]).toBeUndefined();
  });

  it("copies a request object with its method and body", async () => {
    Cookies.set("token", "tok");
    const req = new Request(new URL("/api/post", location.href), {
      method: "POST",
      body: '{"a":1}',
      headers: { "content-type": "application/json" },
    });
    await fetch(req);
    expect(api.seen[0]).toMatchObject({ method: "POST", url: "/api/post", body: '{"a":1}' });
    expect(api.seen[0].headers["content-type"]).toBe("application/json");
    expect(api.seen[0].headers["x-morvink-token"]).toBe("tok");
  });

  it("returns a 404 to the caller and logs it; an abort is not logged", async () => {
    const r = await fetch("/api/missing?x=1", { method: "DELETE" });
    expect(r.status).toBe(404);
    const abort = new AbortController();
    const slow = fetch("/api/slow", { signal: abort.signal });
    abort.abort();
    await expect(slow).rejects.toThrow();
    await settle();
    expect(shell.logLines()).toEqual(["DELETE /api/missing 404"]);
  });

  it("leaves other addresses alone", async () => {
    const r = await fetch(api.base + "plain");
    expect(r.status).toBe(200);
    expect(api.seen[0].url).toBe("/plain");
    expect(api.seen[0].headers["x-morvink-token"]).toBeUndefined();
  });

  it("gives an XMLHttpRequest only the token header", async () => {
    Cookies.set("token", "tok");
    const xhr = new XMLHttpRequest();
    xhr.open("GET", "/api/xhr");
    const done = new Promise((r) => xhr.addEventListener("loadend", r));
    xhr.send();
    await done;
    expect(xhr.status).toBe(200);
    expect(api.seen[0].headers["x-morvink-token"]).toBe("tok");
    expect(api.seen[0].headers.authorization).toBeUndefined();
  });

  it("logs a failed XMLHttpRequest", async () => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/missing");
    const done = new Promise((r) => xhr.addEventListener("loadend", r));
    xhr.send("{}");
    await done;
    await settle();
    expect(shell.logLines()).toEqual(["POST /api/missing 404"]);
  });

  it("sends beacons for service paths only", async () => {
    Cookies.set("token", "tok");
    expect(navigator.sendBeacon("/elsewhere", "x")).toBe(false);
    expect(navigator.sendBeacon("/api/beacon", "data")).toBe(true);
    await settle();
    expect(api.seen.map((s) => [s.method, s.url, s.body])).toEqual([["POST", "/api/beacon", "data"]]);
  });

  it("sends Blob and FormData bodies as their bytes, with their content type", async () => {
    const form = new FormData();
    form.set("name", "Set 1");
    const cases: { name: string; init: RequestInit; text: RegExp; type: RegExp | null; same: boolean }[] = [
      {
        name: "blob",
        init: { method: "POST", body: new Blob(['{"a":1}'], { type: "application/json" }) },
        text: /^\{"a":1\}$/,
        type: /^application\/json$/,
        same: false,
      },
      {
        name: "blob, caller's type kept",
        init: {
          method: "POST",
          body: new Blob(["x"], { type: "text/plain" }),
          headers: { "content-type": "application/json" },
        },
        text: /^x$/,
        type: /^application\/json$/,
        same: false,
      },
      {
        name: "form",
        init: { method: "POST", body: form },
        text: /name="name"\r\n\r\nSet 1/,
        type: /^multipart\/form-data; boundary=/,
        same: false,
      },
      { name: "text", init: { method: "POST", body: "plain" }, text: /^plain$/, type: null, same: true },
    ];
    for (const c of cases) {
      const out = await schemeBody(c.init);
      expect(out === c.init, c.name).toBe(c.same);
      if (c.same) continue;
      expect(out?.body, c.name).toBeInstanceOf(ArrayBuffer);
      expect(new TextDecoder().decode(out?.body as ArrayBuffer), c.name).toMatch(c.text);
      expect(new Headers(out?.headers).get("content-type"), c.name).toMatch(c.type!);
    }
    expect(navigator.sendBeacon("/api/events", new Blob(['{"e":1}'], { type: "application/json" }))).toBe(true);
    await settle();
    expect(api.seen.map((s) => [s.url, s.body, s.headers["content-type"]])).toEqual([
      ["/api/events", '{"e":1}', "application/json"],
    ]);
  });
});

describe("media and pictures", () => {
  it("routes an image's address and reads back what was given", () => {
    const img = document.createElement("img");
    img.src = "/api/image?url=selftest";
    expect(img.getAttribute("src")).toBe("/api/image?url=selftest");
    expect(img.src).toBe(location.origin + "/api/image?url=selftest");
    const audio = document.createElement("audio");
    audio.setAttribute("SRC", "/api/mp3/selftest");
    expect(audio.getAttribute("src")).toBe("/api/mp3/selftest");
    audio.removeAttribute("src");
    audio.setAttribute("src", "/local.mp3");
    expect(audio.getAttribute("src")).toBe("/local.mp3");
  });

  it("puts the routed address on the element", () => {
    const img = document.createElement("img");
    img.src = "/api/image?url=x";
    const own = Object.getOwnPropertyDescriptor(Element.prototype, "outerHTML")!.get!.call(img) as string;
    expect(own).toContain(api.base + "api/image?url=x");
  });

  it("falls back to the default picture once", () => {
    const img = document.createElement("img");
    img.setAttribute("srcset", "a.png 2x");
    document.body.append(img);
    img.dispatchEvent(new Event("error"));
    expect(img.getAttribute("src")).toBe(FALLBACK_PICTURE);
    expect(img.hasAttribute("srcset")).toBe(false);
    img.src = "/other.png";
    img.dispatchEvent(new Event("error"));
    expect(img.getAttribute("src")).toBe("/other.png");
    img.remove();
  });
});

describe("page services", () => {
  it("opens an outside link in the system browser before the shell's link handler", async () => {
    const a = document.createElement("a");
    a.href = "https://example.com/page";
    a.target = "_blank";
    a.textContent = "x";
    document.body.append(a);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    a.dispatchEvent(click);
    a.remove();
    await settle();
    expect(click.defaultPrevented).toBe(true);
    expect(shell.calls("open_in_browser")).toEqual([{ url: "https://example.com/page" }]);
    expect(shell.calls("plugin:opener|open_url")).toEqual([]);
  });

  it("keeps in-app links with the page", () => {
    const a = document.createElement("a");
    a.href = "/album/5";
    document.body.append(a);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    a.dispatchEvent(click);
    a.remove();
    expect(shell.calls("open_in_browser")).toEqual([]);
  });

  it("answers the standalone display query and sends outside windows out", async () => {
    expect(window.matchMedia("(display-mode:  standalone)").matches).toBe(true);
    expect(window.matchMedia("(display-mode:  standalone)").media).toBe("(display-mode:  standalone)");
    expect(window.matchMedia("(min-width: 1px)").matches).toBe(false);
    expect(document.documentElement.classList.contains("standalone")).toBe(true);
    expect(window.open("https://example.com/x")).toBeNull();
    await settle();
    expect(shell.calls("open_in_browser")).toEqual([{ url: "https://example.com/x" }]);
  });

  it("logs console errors with the page path", async () => {
    const quiet = console.warn;
    console.error("[dj] broke", 42);
    console.warn = quiet;
    await settle();
    expect(shell.logLines()).toEqual([`console ${location.pathname} [dj] broke 42`]);
  });
});
