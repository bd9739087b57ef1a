import { describe, expect, it } from "vitest";
import { createListeningSegments } from "./PlaybackProvider";

describe("listening segments", () => {
  it("reports unreported seconds on pause, every 30 s, and when the entry changes", () => {
    const sent: Record<string, unknown>[] = [];
    let n = 0;
    const seg = createListeningSegments(
      (f) => void sent.push(f),
      () => `p${++n}`,
    );
    seg.update("a", 0.5, 0.5, 200, false);
    seg.update("a", 12, 12, 200, true);
    seg.update("a", 12, 12, 200, true);
    seg.update("a", 43, 43, 200, false);
    seg.update("b", 2, 2, 100, false);
    seg.flush("exit");
    expect(sent.map((s) => [s.targetId, s.playbackId, s.sequence, s.listenedSeconds, s.reason])).toEqual([
      ["a", "p1", 1, 12, "pause"],
      ["a", "p1", 2, 31, "heartbeat"],
      ["b", "p2", 1, 2, "exit"],
    ]);
  });

  it("a listened time going back starts a new segment; an ad (no id) ends one", () => {
    const sent: Record<string, unknown>[] = [];
    const seg = createListeningSegments(
      (f) => void sent.push(f),
      () => "p",
    );
    seg.update("a", 20, 20, 200, false);
    seg.update("a", 3, 3, 200, false);
    seg.update(undefined, 0, 0, 0, false);
    expect(sent.map((s) => [s.listenedSeconds, s.reason])).toEqual([
      [20, "track_changed"],
      [3, "track_changed"],
    ]);
  });
});
