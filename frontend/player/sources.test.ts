import { describe, expect, it } from "vitest";
import { createInitialPlaybackContext } from "./context";
import {
  checkTrackAvailability,
  createSourceResolver,
  getTrackPreloadThreshold,
  planTrackPreloadFromContext,
  type FromWorker,
  type ToWorker,
  type WorkerLike,
} from "./sources";
import { useLoopbackService } from "./testing/loopback";
import { contextWith, song } from "./testing/fixture";

describe("availability against a loopback server", () => {
  const service = useLoopbackService();

  it.each([
    { name: "404 is unavailable", answer: 404, timeout: 4000, want: { status: "unavailable" } },
    { name: "200 is available", answer: 200, timeout: 4000, want: { status: "available" } },
    { name: "a time-out counts as failed", answer: -1, timeout: 200, want: { status: "failed" } },
  ])("HEAD: $name", async ({ answer, timeout, want }) => {
    service.server.handle = (_r, res) => {
      if (answer < 0) return void setTimeout(() => res.end(), 1500);
      res.writeHead(answer);
      res.end();
    };
    expect(await checkTrackAvailability("/api/mp3/1.mp3", timeout)).toMatchObject(want);
    // An aborted request may not have reached the server under load.
    if (answer >= 0) expect(service.server.seen[0].method).toBe("HEAD");
  });
});

/** A worker stand-in that answers `get` as the test says. */
function fakeWorker(answer: (m: ToWorker) => FromWorker | null) {
  const listeners = new Set<(e: MessageEvent<FromWorker>) => void>();
  const posted: ToWorker[] = [];
  const worker: WorkerLike = {
    postMessage(m) {
      posted.push(m);
      const reply = answer(m);
      if (reply) queueMicrotask(() => listeners.forEach((l) => l({ data: reply } as MessageEvent<FromWorker>)));
    },
    addEventListener: (_t, l) => void listeners.add(l),
    removeEventListener: (_t, l) => void listeners.delete(l),
  };
  return {
    worker,
    posted,
    emit: (m: FromWorker) => listeners.forEach((l) => l({ data: m } as MessageEvent<FromWorker>)),
  };
}

describe("source resolver", () => {
  const options = (over = {}) => {
    let n = 0;
    const revoked: string[] = [];
    return {
      revoked,
      opts: {
        preloadBaseUrl: "http://app.localhost/",
        createObjectURL: () => `blob:${++n}`,
        revokeObjectURL: (u: string) => void revoked.push(u),
        checkAvailability: async () => ({ status: "available" as const }),
        ...over,
      },
    };
  };

  it("a stored song becomes an object address; more than six live ones revoke the oldest", async () => {
    const { worker, posted } = fakeWorker((m) =>
      m.type === "get" ? { blob: new Blob(["x"]), trackId: m.fileName } : null,
    );
    const { opts, revoked } = options();
    const r = createSourceResolver(worker, opts);
    expect(await r.resolve(song(1))).toBe("blob:1");
    expect(await r.resolve(song(1))).toBe("blob:1");
    expect(posted.filter((m) => m.type === "get")).toHaveLength(1);
    for (let i = 2; i <= 7; i++) await r.resolve(song(i));
    expect(revoked).toEqual(["blob:1"]);
  });

  it.each([
    { name: "not stored and available: the stream route", check: { status: "available" }, want: "/api/mp3/9.mp3" },
    {
      name: "the direct address a HEAD names",
      check: { status: "available", audioUrl: "https://cdn/9.mp3" },
      want: "https://cdn/9.mp3",
    },
    { name: "a failed check: the stream route", check: { status: "failed" }, want: "/api/mp3/9.mp3" },
    { name: "HEAD 404", check: { status: "unavailable" }, error: "Track unavailable: 9" },
  ])("$name", async ({ check, want, error }) => {
    const { worker } = fakeWorker((m) => (m.type === "get" ? { error: "File not found", trackId: m.fileName } : null));
    const r = createSourceResolver(worker, options({ checkAvailability: async () => check }).opts);
    const got = r.resolve(song(9));
    if (error) await expect(got).rejects.toMatchObject({ message: error, name: "TrackUnavailableError", status: 404 });
    else await expect(got).resolves.toBe(want);
  });

  it("a silent worker gives the stream after the time-out; ads and keyless entries never ask", async () => {
    const { worker, posted } = fakeWorker(() => null);
    const r = createSourceResolver(worker, options({ resolveTimeoutMs: 20 }).opts);
    await expect(r.resolve(song(3))).resolves.toBe("/api/mp3/3.mp3");
    await expect(r.resolve({ ...song("ad"), type: "ad", downloadLink: "https://ads/x.mp3" })).resolves.toBe(
      "https://ads/x.mp3",
    );
    await expect(r.resolve({ ...song(""), downloadLink: "https://morvink.app/api/mp3/z.mp3" })).resolves.toBe(
      "/api/mp3/z.mp3",
    );
    expect(posted).toHaveLength(1);
  });

  it("one post per window key, with routed absolute targets and the token", () => {
    const { worker, posted, emit } = fakeWorker(() => null);
    const r = createSourceResolver(worker, {
      ...options().opts,
      routeTarget: (a) => a.replace("http://app.localhost/", "morvink-api://localhost/"),
      token: () => "tok",
    });
    const gone: unknown[] = [];
    r.subscribeUnavailable((id) => gone.push(id));
    const window = { key: "k1", keepIds: ["a", "b"], targets: [{ id: "b", url: "/api/mp3/b.mp3" }] };
    r.updatePreloadWindow(window);
    r.updatePreloadWindow({ ...window });
    expect(posted).toEqual([
      {
        type: "preload-window",
        token: "tok",
        window: { ...window, targets: [{ id: "b", url: "morvink-api://localhost/api/mp3/b.mp3" }] },
      },
    ]);
    emit({ type: "preload-unavailable", trackId: "b" });
    expect(gone).toEqual(["b"]);
  });
});

describe("preload planning", () => {
  it.each([
    [240, 48],
    [60, 20],
    [600, 60],
    [0, 30],
  ])("a %i-s song preloads after %i s", (duration, want) => {
    expect(getTrackPreloadThreshold(duration)).toBe(want);
  });

  it("the window keeps the current and next two songs and targets them once the threshold is reached", () => {
    const tracks = [song("a"), { ...song("p"), type: "persianPodcast" }, song("b"), song("c"), song("d")];
    const c = contextWith({ playlist: { id: "l", tracks }, currentIndex: 0, duration: 240 });
    const before = planTrackPreloadFromContext({ ...c, listenedSeconds: 47 })!;
    expect(before.keepIds).toEqual(["a", "b", "c"]);
    expect(before.targets).toEqual([]);
    expect(planTrackPreloadFromContext({ ...c, listenedSeconds: 10 })!.key).toBe(before.key);
    const after = planTrackPreloadFromContext({ ...c, listenedSeconds: 48 })!;
    expect(after.targets.map((t) => t.url)).toEqual(["/api/mp3/b.mp3", "/api/mp3/c.mp3"]);
    expect(planTrackPreloadFromContext({ ...c, listenedSeconds: 200 })!.key).toBe(after.key);
    expect(planTrackPreloadFromContext({ ...c, contentMode: "ad" })).toBeNull();
    expect(planTrackPreloadFromContext(createInitialPlaybackContext())!.key).toBe("empty");
  });
});
