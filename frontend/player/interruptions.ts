// The signals that interrupt the web player's output and ask for its
// recovery: the system audio session (where the browser offers one), the
// audio context's own state, and the page coming back (visible, focused,
// shown). Everything runs on the page's main thread; the browser pieces come
// in through `InterruptionEnv` so the rules run against hand fakes in tests.
// Nothing here throws: an absent audio session simply gives no signals.
import type { PlaybackContext } from "./context";
import type { PlaybackEvent } from "./machine";

/** The system audio session as far as the player uses it. */
export interface AudioSessionLike extends EventTarget {
  type: string;
  state?: string;
}

export interface InterruptionEnv {
  window: EventTarget;
  document: EventTarget & { visibilityState: string };
  audioSession: AudioSessionLike | null;
  /** Calls back with the audio context's state whenever it changes; returns the unsubscribe. */
  subscribeContextState(listener: (state: string) => void): () => void;
  resumeContext(): void;
  snapshot(): { state: string; context: PlaybackContext };
  send(e: PlaybackEvent): void;
  /** Publishes the media session again (after the session type had to be restored). */
  republish(): void;
}

/** Whether a recovery may be asked for now. */
export function canRequestRecovery(state: string, c: PlaybackContext): boolean {
  return (
    !c.crossfadeSession &&
    (state === "interrupted" || state === "playing") &&
    c.desiredTransport === "playing" &&
    c.recovery.status === "idle" &&
    !!c.resolvedPrimarySource
  );
}

/** A microphone user holds the session: its type is left alone. */
const heldByMicrophone = (type: string) => type === "play-and-record";

export function bindInterruptionRecoverySignals(env: InterruptionEnv): { restoreSessionType(): void; dispose(): void } {
  const offs: (() => void)[] = [];
  const on = (t: EventTarget, type: string, fn: () => void) => {
    t.addEventListener(type, fn);
    offs.push(() => t.removeEventListener(type, fn));
  };

  const request = (cause: "platform" | "lifecycle") => {
    const s = env.snapshot();
    if (canRequestRecovery(s.state, s.context)) env.send({ type: "AUDIO.RECOVERY_REQUESTED", cause });
  };
  const interrupted = () => {
    if (env.snapshot().context.crossfadeSession) env.send({ type: "AUDIO.CROSSFADE_CANCELLED" });
    env.send({ type: "AUDIO.INTERRUPTED" });
  };
  const restoreSessionType = () => {
    const session = env.audioSession;
    if (!session || session.type === "playback" || heldByMicrophone(session.type)) return;
    try {
      session.type = "playback";
    } catch {
      return;
    }
    env.republish();
  };

  const session = env.audioSession;
  if (session) {
    let last = session.state;
    on(session, "statechange", () => {
      const now = session.state;
      if (now === last) return;
      const was = last;
      last = now;
      if (now === "interrupted") return interrupted();
      restoreSessionType();
      if (was === "interrupted") request("platform");
    });
  }

  offs.push(
    env.subscribeContextState((state) => {
      if (state === "interrupted") interrupted();
      else if (state === "running") {
        if (env.snapshot().state === "interrupted") request("platform");
      } else if (state === "suspended") env.resumeContext();
    }),
  );

  const back = () => {
    restoreSessionType();
    request("lifecycle");
  };
  on(env.document, "visibilitychange", () => env.document.visibilityState === "visible" && back());
  on(env.window, "focus", back);
  on(env.window, "pageshow", back);

  return { restoreSessionType, dispose: () => offs.splice(0).forEach((off) => off()) };
}
