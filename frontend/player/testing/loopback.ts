// Same-origin requests of the code under test go to a loopback server for the
// tests of one describe block; the server's record starts empty for each test.
import { afterAll, beforeAll, beforeEach, vi } from "vitest";
import { startServer, type TestServer } from "../../testing/server";

export function useLoopbackService(): { readonly server: TestServer } {
  const box = {} as { server: TestServer };
  const realFetch = globalThis.fetch;
  beforeAll(async () => {
    box.server = await startServer();
    vi.stubGlobal("fetch", (u: string, o?: RequestInit) =>
      realFetch(new URL(String(u).replace(/^\//, ""), box.server.base), o),
    );
  });
  afterAll(async () => {
    vi.unstubAllGlobals();
    await box.server.close();
  });
  beforeEach(() => (box.server.seen.length = 0));
  return box;
}
