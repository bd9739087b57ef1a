import { describe, expect, it } from "vitest";
import type { PlaybackContext } from "./context";
import { bindInterruptionRecoverySignals, canRequestRecovery, type AudioSessionLike } from "./interruptions";
import type { PlaybackEvent } from "./machine";
import { contextWith, crossfadeSession, list } from "./testing/fixture";

const crossfade = crossfadeSession(1, "b");
const playing = (over: Partial<PlaybackContext> = {}) =>
  contextWith({
    playlist: list(["a", "b"]),
    currentIndex: 0,
    resolvedPrimarySource: "/api/mp3/a.mp3",
    desiredTransport: "playing",
    ...over,
  });

function rig(state = "playing", context = playing(), withSession = true) {
  const sent: PlaybackEvent[] = [];
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: "visible" });
  const session = withSession
    ? (Object.assign(new EventTarget(), { type: "auto", state: "active" }) as AudioSessionLike)
    : null;
  let contextListener: (s: string) => void = () => {};
  let resumed = 0;
  let republished = 0;
  const view = { state, context };
  const signals = bindInterruptionRecoverySignals({
    window: win,
    document: doc,
    audioSession: session,
    subscribeContextState: (fn) => ((contextListener = fn), () => (contextListener = () => {})),
    resumeContext: () => void resumed++,
    snapshot: () => view,
    send: (e) => void sent.push(e),
    republish: () => void republished++,
  });
  const sessionState = (s: string) => {
    session!.state = s;
    session!.dispatchEvent(new Event("statechange"));
  };
  return {
    sent,
    win,
    doc,
    session,
    view,
    signals,
    sessionState,
    contextState: (s: string) => contextListener(s),
    counts: () => ({ resumed, republished }),
    types: () => sent.map((e) => (e.type === "AUDIO.RECOVERY_REQUESTED" ? `${e.type}:${e.cause}` : e.type)),
  };
}

describe("when a recovery may be asked for", () => {
  it.each([
    ["playing, transport playing", "playing", {}, true],
    ["interrupted, transport playing", "interrupted", {}, true],
    ["paused", "paused", { desiredTransport: "paused" as const }, false],
    ["interrupted but paused by the user", "interrupted", { desiredTransport: "paused" as const }, false],
    [
      "a recovery already under way",
      "interrupted",
      { recovery: { status: "requested" as const, requestId: 2, cause: "platform" } },
      false,
    ],
    ["during a crossfade", "playing", { crossfadeSession: crossfade }, false],
    ["without a source", "playing", { resolvedPrimarySource: null }, false],
    ["resolving a source", "resolvingSource", {}, false],
  ])("%s: %s", (_n, state, over, want) => {
    expect(canRequestRecovery(state, playing(over))).toBe(want);
  });
});

describe("interruption signals", () => {
  it("the system session interrupts, and leaving the interruption asks for recovery (platform)", () => {
    const r = rig();
    r.sessionState("interrupted");
    expect(r.types()).toEqual(["AUDIO.INTERRUPTED"]);
    r.view.state = "interrupted";
    r.sessionState("active");
    expect(r.types()).toEqual(["AUDIO.INTERRUPTED", "AUDIO.RECOVERY_REQUESTED:platform"]);
    // The same state again is no change.
    r.sessionState("active");
    expect(r.sent).toHaveLength(2);
  });

  it("an interruption during a crossfade cancels it first", () => {
    const r = rig("playing", playing({ crossfadeSession: crossfade }));
    r.contextState("interrupted");
    expect(r.types()).toEqual(["AUDIO.CROSSFADE_CANCELLED", "AUDIO.INTERRUPTED"]);
  });

  it("the audio context: interrupted interrupts, running while interrupted asks for recovery, suspended is resumed", () => {
    const r = rig();
    r.contextState("running");
    expect(r.sent).toEqual([]); // playing: nothing to recover
    r.contextState("interrupted");
    r.view.state = "interrupted";
    r.contextState("running");
    r.contextState("suspended");
    expect(r.types()).toEqual(["AUDIO.INTERRUPTED", "AUDIO.RECOVERY_REQUESTED:platform"]);
    expect(r.counts().resumed).toBe(1);
  });

  it.each([
    ["the page becoming visible", (r: ReturnType<typeof rig>) => r.doc.dispatchEvent(new Event("visibilitychange"))],
    ["focus", (r: ReturnType<typeof rig>) => r.win.dispatchEvent(new Event("focus"))],
    ["the page shown again", (r: ReturnType<typeof rig>) => r.win.dispatchEvent(new Event("pageshow"))],
  ])("%s asks for recovery (lifecycle) only when one may be asked for", (_n, fire) => {
    const r = rig("interrupted");
    fire(r);
    expect(r.types()).toEqual(["AUDIO.RECOVERY_REQUESTED:lifecycle"]);
    const paused = rig("paused", playing({ desiredTransport: "paused" }));
    fire(paused);
    expect(paused.sent).toEqual([]);
  });

  it("a hidden page asks for nothing", () => {
    const r = rig("interrupted");
    r.doc.visibilityState = "hidden";
    r.doc.dispatchEvent(new Event("visibilitychange"));
    expect(r.sent).toEqual([]);
  });

  it("the session type becomes playback (and the media session is published again) unless a microphone user holds it", () => {
    const r = rig();
    r.signals.restoreSessionType();
    expect(r.session!.type).toBe("playback");
    expect(r.counts().republished).toBe(1);
    r.signals.restoreSessionType();
    expect(r.counts().republished).toBe(1);
    r.session!.type = "play-and-record";
    r.win.dispatchEvent(new Event("focus"));
    expect(r.session!.type).toBe("play-and-record");
    expect(r.counts().republished).toBe(1);
  });

  it("without a system session only the page and context signals count; dispose unbinds everything", () => {
    const r = rig("interrupted", playing(), false);
    r.win.dispatchEvent(new Event("focus"));
    r.signals.restoreSessionType();
    expect(r.types()).toEqual(["AUDIO.RECOVERY_REQUESTED:lifecycle"]);
    r.signals.dispose();
    r.win.dispatchEvent(new Event("focus"));
    r.contextState("interrupted");
    expect(r.sent).toHaveLength(1);
  });
});
