import { describe, expect, it } from "vitest";
import {
  createConfigStore,
  DEFAULT_PLAYBACK_CONFIG,
  fetchPlaybackConfig,
  pollPlaybackConfig,
  readPlaybackConfig,
  type PlaybackClientConfig,
} from "./clientConfig";
import { json, type TestServer } from "../testing/server";
import { useLoopbackService } from "./testing/loopback";

describe("the playback block of the client configuration", () => {
  it.each([
    [
      "all given",
      { playback: { adsEnabled: false, playAfterTracks: 0, playAdsAfterPodcastMinutes: 30, podcastSkipSeconds: 10 } },
      { adsEnabled: false, playAfterTracks: 0, playAdsAfterPodcastMinutes: 30, podcastSkipSeconds: 10 },
    ],
    ["no playback block", { update: { uptodate: true } }, DEFAULT_PLAYBACK_CONFIG],
    [
      "wrong kinds fall back field by field",
      { playback: { adsEnabled: "no", playAfterTracks: 2.5, playAdsAfterPodcastMinutes: -1, podcastSkipSeconds: 30 } },
      { ...DEFAULT_PLAYBACK_CONFIG, podcastSkipSeconds: 30 },
    ],
    ["a negative count", { playback: { playAfterTracks: -3, podcastSkipSeconds: 0 } }, DEFAULT_PLAYBACK_CONFIG],
    ["not an object", null, DEFAULT_PLAYBACK_CONFIG],
  ])("%s", (_n, body, want) => {
    expect(readPlaybackConfig(body)).toEqual(want);
  });
});

describe("asking the service", () => {
  const service = useLoopbackService();

  it("asks with the platform, version and token, and reads the block", async () => {
    service.server.handle = (_r, res) => json(res, 200, { playback: { podcastSkipSeconds: 20 } });
    await expect(fetchPlaybackConfig("tok")).resolves.toEqual({ ...DEFAULT_PLAYBACK_CONFIG, podcastSkipSeconds: 20 });
    expect(service.server.seen[0].url).toBe("/api/app/config?platform=web&userVersion=4.0.0");
    expect(service.server.seen[0].headers.authorization).toBe("tok");
    await fetchPlaybackConfig(undefined);
    expect(service.server.seen[1].headers.authorization).toBeUndefined();
  });

  it.each([
    [
      "a server error",
      (res: Parameters<TestServer["handle"]>[1]) => json(res, 500, {}),
      "Client configuration request failed with status 500",
    ],
    [
      "a body that is not JSON",
      (res: Parameters<TestServer["handle"]>[1]) => res.end("<html>"),
      "Invalid client configuration",
    ],
  ])("%s fails", async (_n, answer, message) => {
    service.server.handle = (_r, res) => answer(res);
    await expect(fetchPlaybackConfig("tok")).rejects.toThrow(message);
  });
});

describe("polling", () => {
  function rig(answers: (PlaybackClientConfig | Error)[]) {
    const doc = Object.assign(new EventTarget(), { visibilityState: "visible" });
    const store = createConfigStore();
    const heard: PlaybackClientConfig[] = [];
    store.subscribe(() => heard.push(store.get()));
    let tick: () => void = () => {};
    let every = 0;
    let asked = 0;
    const stop = pollPlaybackConfig({
      fetch: async () => {
        const a = answers[asked++] ?? DEFAULT_PLAYBACK_CONFIG;
        if (a instanceof Error) throw a;
        return a;
      },
      store,
      document: doc,
      every: (fn, ms) => ((tick = fn), (every = ms), () => (tick = () => {})),
    });
    return { doc, store, heard, stop, tick: () => tick(), every, asked: () => asked };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const ten = { ...DEFAULT_PLAYBACK_CONFIG, podcastSkipSeconds: 10 };

  it("asks at start, every minute and when the page becomes visible; a failure keeps the values; only changes are heard", async () => {
    const r = rig([ten, new Error("offline"), ten, { ...ten, adsEnabled: false }]);
    expect(r.every).toBe(60_000);
    await settle();
    expect(r.store.get()).toEqual(ten);
    r.tick();
    await settle();
    expect(r.store.get()).toEqual(ten);
    r.tick();
    await settle();
    r.doc.visibilityState = "hidden";
    r.doc.dispatchEvent(new Event("visibilitychange"));
    expect(r.asked()).toBe(3);
    r.doc.visibilityState = "visible";
    r.doc.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(r.asked()).toBe(4);
    expect(r.heard).toEqual([ten, { ...ten, adsEnabled: false }]);
    r.stop();
    r.tick();
    r.doc.dispatchEvent(new Event("visibilitychange"));
    expect(r.asked()).toBe(4);
  });

  it("an older answer arriving after a newer one does not replace it", async () => {
    const doc = Object.assign(new EventTarget(), { visibilityState: "visible" });
    const store = createConfigStore();
    const pending: ((c: PlaybackClientConfig) => void)[] = [];
    let tick: () => void = () => {};
    pollPlaybackConfig({
      fetch: () => new Promise((ok) => pending.push(ok)),
      store,
      document: doc,
      every: (fn) => ((tick = fn), () => {}),
    });
    tick();
    pending[1](ten);
    await settle();
    pending[0]({ ...ten, podcastSkipSeconds: 99 });
    await settle();
    expect(store.get()).toEqual(ten);
  });
});
