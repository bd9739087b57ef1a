// The crossfade session as a machine of its own: what one session holds
// (its target, the incoming list, lengths and plan, the incoming address)
// and the two things the engine's reports move on, each its own region.
// `incoming` is `pending` until READY says the incoming song sounds, then
// `active`; `bar` shows the outgoing song until HANDOFF, half way, hands it
// to the incoming one. The regions are apart because the engine may report
// them in either order. COMPLETE, CANCELLED and ABORTED end the session: the
// chart then drops its snapshot, so they are not the session's events.
//
// The chart keeps the session's snapshot in its record and steps it inside
// its own actions with the pure `transition` (see crossfade.ts for why).
// Pure stepping returns the actions it did not run, so this machine has
// none with effects: only assignments to its own record, which `transition`
// applies. Its effects on the queue and on the engine are the chart's.
import { assign, initialTransition, setup, transition, type SnapshotFrom } from "xstate";
import type { CrossfadeRecord, CrossfadeSession, TrackId } from "../context";

export type CrossfadeSessionEvent =
  /** The incoming song sounds; a report for another target is not this session's. */
  | { type: "READY"; uri: string; targetTrackId?: TrackId; at: number }
  | { type: "HANDOFF" }
  /** The queue moved the target's entry. */
  | { type: "RETARGET"; index: number };

type Ready = Extract<CrossfadeSessionEvent, { type: "READY" }>;

export const crossfadeSessionMachine = setup({
  types: {
    context: {} as CrossfadeRecord,
    input: {} as CrossfadeRecord,
    events: {} as CrossfadeSessionEvent,
  },
  guards: {
    forThisTarget: ({ context, event }) => {
      const id = (event as Ready).targetTrackId;
      return id === undefined || id === context.targetTrackId;
    },
  },
  actions: {
    takeIncoming: assign(({ event }) => ({ incomingUri: (event as Ready).uri, startedAtMs: (event as Ready).at })),
    // after the handoff the incoming list is the queue: the chart has taken it
    releaseIncomingList: assign({ incomingPlaylist: null }),
    retarget: assign(({ event }) => ({ targetIndex: (event as { index: number }).index })),
  },
}).createMachine({
  id: "crossfadeSession",
  context: ({ input }) => input,
  type: "parallel",
  on: { RETARGET: { actions: "retarget" } },
  states: {
    incoming: {
      initial: "pending",
      states: {
        pending: { on: { READY: { guard: "forThisTarget", target: "active", actions: "takeIncoming" } } },
        active: { on: { READY: { guard: "forThisTarget", actions: "takeIncoming" } } },
      },
    },
    bar: {
      initial: "outgoing",
      states: {
        outgoing: { on: { HANDOFF: { target: "handedOff", actions: "releaseIncomingList" } } },
        handedOff: {},
      },
    },
  },
});

export type CrossfadeSnapshot = SnapshotFrom<typeof crossfadeSessionMachine>;

export const openCrossfadeSession = (record: CrossfadeRecord): CrossfadeSnapshot =>
  initialTransition(crossfadeSessionMachine, record)[0];

export const stepCrossfadeSession = (s: CrossfadeSnapshot, event: CrossfadeSessionEvent): CrossfadeSnapshot =>
  transition(crossfadeSessionMachine, s, event)[0];

export const sessionStarted = (s: CrossfadeSnapshot) => s.matches({ incoming: "active" });
export const sessionHandedOff = (s: CrossfadeSnapshot) => s.matches({ bar: "handedOff" });

const records = new WeakMap<CrossfadeSnapshot, CrossfadeSession>();

/** The session as one record, as its readers take it; the same object for the same snapshot. */
export function crossfadeRecordOf(s: CrossfadeSnapshot | null): CrossfadeSession | null {
  if (!s) return null;
  let r = records.get(s);
  if (!r) {
    const handedOff = sessionHandedOff(s);
    r = {
      ...s.context,
      status: sessionStarted(s) ? "active" : "pending",
      progress: handedOff ? 0.5 : 0,
      uiSwitched: handedOff,
    };
    records.set(s, r);
  }
  return r;
}
