// One page set-up for tests of the desktop front end: the shell's page
// script, the cookie store, and the network bridge sending service paths to
// a loopback server. Storage, recorded requests and commands start empty
// for every test.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { installCookieJar } from "../core/cookies";
import { installDesktopNet } from "../core/net";
import { startServer, type Handler, type TestServer } from "./server";
import { installShell, shell } from "./shell";

export function desktopPage(handler: Handler): { server: () => TestServer } {
  let server: TestServer;
  beforeAll(async () => {
    installShell();
    installCookieJar();
    // the web view answers media queries; jsdom has none
    window.matchMedia = (media: string) => ({ matches: false, media }) as MediaQueryList;
    server = await startServer(handler);
    installDesktopNet(server.base, true);
  });
  afterAll(() => server.close());
  beforeEach(() => {
    localStorage.clear();
    server.seen = [];
    shell.reset();
  });
  return { server: () => server };
}
