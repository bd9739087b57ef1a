import { describe, expect, it } from "vitest";
import { initialTransition, transition } from "xstate";
import type { CrossfadeRecord } from "../context";
import { list } from "../testing/fixture";
import {
  crossfadeRecordOf,
  crossfadeSessionMachine,
  openCrossfadeSession,
  stepCrossfadeSession,
  type CrossfadeSessionEvent,
  type CrossfadeSnapshot,
} from "./crossfadeSession";

const record: CrossfadeRecord = {
  mixPlan: null,
  direction: "select",
  targetIndex: 2,
  targetTrackId: "c",
  incomingPlaylist: list(["x", "y", "c"], { id: "other" }),
  durationSeconds: 8,
  syncRemainingSeconds: 8,
  incomingUri: null,
  startedAtMs: null,
};

const ready = (targetTrackId?: string, uri = "blob:c"): CrossfadeSessionEvent => ({
  type: "READY",
  uri,
  targetTrackId,
  at: 1234,
});
const handoff: CrossfadeSessionEvent = { type: "HANDOFF" };

/** The fields that the session's states and reports move, as readers see them. */
function seen(s: CrossfadeSnapshot) {
  const r = crossfadeRecordOf(s)!;
  return {
    status: r.status,
    uiSwitched: r.uiSwitched,
    progress: r.progress,
    uri: r.incomingUri,
    at: r.startedAtMs,
    index: r.targetIndex,
    list: r.incomingPlaylist?.id ?? null,
  };
}

const opened = { status: "pending", uiSwitched: false, progress: 0, uri: null, at: null, index: 2, list: "other" };
const sounding = { ...opened, status: "active", uri: "blob:c", at: 1234 };
const handedOff = { uiSwitched: true, progress: 0.5, list: null };

describe("the crossfade session machine", () => {
  it.each([
    {
      name: "the usual run: ready, then the handoff",
      events: [ready("c"), handoff],
      want: { ...sounding, ...handedOff },
    },
    { name: "a ready naming no target is this session's", events: [ready()], want: sounding },
    { name: "a ready for another target is ignored", events: [ready("b")], want: opened },
    {
      name: "a later ready takes the newer address",
      events: [ready("c"), ready("c", "blob:c2")],
      want: { ...sounding, uri: "blob:c2" },
    },
    // the two reports are apart: a handoff before any ready leaves the session pending
    { name: "a handoff before the ready", events: [handoff], want: { ...opened, ...handedOff } },
    {
      name: "a ready after the handoff",
      events: [handoff, ready("c")],
      want: { ...sounding, ...handedOff },
    },
    {
      name: "a second handoff changes nothing",
      events: [ready("c"), handoff, handoff],
      want: { ...sounding, ...handedOff },
    },
    {
      name: "the queue moving the target",
      events: [ready("c"), { type: "RETARGET", index: 0 } as const],
      want: { ...sounding, index: 0 },
    },
  ])("$name", ({ events, want }) => {
    const s = events.reduce(stepCrossfadeSession, openCrossfadeSession(record));
    expect(seen(s)).toEqual(want);
  });

  // The chart steps the session with the pure transition, which runs no
  // action: one with an effect would be lost, so the session has none.
  it("leaves no action unrun on any step", () => {
    const [first, initial] = initialTransition(crossfadeSessionMachine, record);
    const left = [...initial];
    const events: CrossfadeSessionEvent[] = [ready("b"), ready(), ready("c"), { type: "RETARGET", index: 1 }, handoff];
    // every event in every state the session reaches
    const reached: CrossfadeSnapshot[] = [first];
    for (let i = 0; i < reached.length; i++)
      for (const e of events) {
        const [next, actions] = transition(crossfadeSessionMachine, reached[i], e);
        left.push(...actions);
        if (!reached.some((s) => JSON.stringify(s) === JSON.stringify(next))) reached.push(next);
      }
    expect(left).toEqual([]);
    const states = new Set(reached.map((s) => JSON.stringify(s.value)));
    expect(states.size).toBe(4);
  });

  it("gives its readers one record per snapshot, and none without a session", () => {
    const s = stepCrossfadeSession(openCrossfadeSession(record), ready("c"));
    expect(crossfadeRecordOf(s)).toBe(crossfadeRecordOf(s));
    expect(crossfadeRecordOf(s)).toEqual({
      ...record,
      incomingUri: "blob:c",
      startedAtMs: 1234,
      status: "active",
      progress: 0,
      uiSwitched: false,
    });
    expect(crossfadeRecordOf(null)).toBeNull();
  });
});
