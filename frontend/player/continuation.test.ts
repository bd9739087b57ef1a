import { describe, expect, it } from "vitest";
import { applyContinuation, continuationRequest, queueKeyFor, shouldRequestTail } from "./continuation";
import { contextWith, list, song } from "./testing/fixture";

const ids = (tracks: { id: unknown }[]) => tracks.map((t) => t.id);

describe("continuation of a finished list", () => {
  const base = (currentIndex: number, extra = {}) =>
    contextWith({ playlist: list(["a", "b", "c", "d", "e", "f", "g", "h"]), currentIndex, ...extra });

  it("is due when three or fewer entries remain, once per key", () => {
    expect(shouldRequestTail(base(3))).toBe(false);
    expect(shouldRequestTail(base(4))).toBe(true);
    expect(shouldRequestTail(base(4, { repeatMode: "one" }))).toBe(false);
    expect(shouldRequestTail(base(4, { autoplayEnabled: false }))).toBe(false);
    const key = queueKeyFor(base(4).playlist);
    expect(key).toBe("list-1::a");
    expect(
      shouldRequestTail(base(4, { continuation: { queueKey: key, status: "pending", cursor: 0, appendedIds: [] } })),
    ).toBe(false);
    expect(
      shouldRequestTail(
        base(4, { continuation: { queueKey: "other::x", status: "exhausted", cursor: 0, appendedIds: [] } }),
      ),
    ).toBe(true);
    const ai = base(7, { playlist: list(["a"], { id: "morvink-ai-result:1" }), currentIndex: 0 });
    expect(shouldRequestTail(ai)).toBe(false);
    expect(shouldRequestTail({ ...ai, playlist: { ...ai.playlist!, aiContinuation: "tok" } })).toBe(true);
  });

  it("asks with six seeds ending on the current entry and the last 200 as exclusions", () => {
    const req = continuationRequest(base(7));
    expect(req!.seedIds).toEqual(["c", "d", "e", "f", "g", "h"]);
    expect(req!.excludeIds).toHaveLength(8);
    expect(req!.cursor).toBe(0);
  });

  it("appends, records the appended ids and stops on an exhausted answer", () => {
    const c = base(7);
    const out = applyContinuation(c, { tracks: [song("h"), song("n1"), song("n2")], nextCursor: 2, hasMore: false });
    expect(ids(out.playlist!.tracks).slice(-3)).toEqual(["h", "n1", "n2"]);
    expect(out.continuation).toEqual({
      queueKey: "list-1::a",
      status: "exhausted",
      cursor: 2,
      appendedIds: ["n1", "n2"],
    });
    expect(out.playlist!.anchorTrackId).toBe("a");
  });
});
