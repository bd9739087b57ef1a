// The crossfade controller of the web player: loads the incoming song into
// the spare media element, waits for the moment the outgoing song reaches
// its start point (natural transitions), ramps the two levels along the
// chosen curve through a gain bus, and tells the playback machine about
// readiness, handoff, completion and failure. Each start takes a new
// generation number; every later step of an older start returns silently.
// [main] Everything runs on the page's thread, on timers and media events.
// Failure reasons sent with AUDIO.CROSSFADE_ABORTED: "missing_deck",
// "crossfade_load_failed", "crossfade_load_timeout", "crossfade_window_missed",
// "Media play timed out", "crossfade_play_failed".
import { computeMixGains } from "./curves";
import type { GainCurve } from "./planner";

export const LOAD_TIMEOUT_MS = 15_000;
/** Loads tried again after an element error. */
export const LOAD_RETRIES = 2;
export const SYNC_WAIT_TIMEOUT_MS = 20_000;
export const CUE_BUFFER_TIMEOUT_MS = 2500;
export const MIN_MIX_SECONDS = 1;
export const DECK_RELEASE_DELAY_MS = 1000;
const PLAY_DEADLINE_MS = 3000;
// A media element left loaded and paused for several seconds while another
// plays may stall once played (seen in WebKitGTK), so a natural transition
// loads its incoming song only this long before the wait would end.
const LOAD_LEAD_SECONDS = 5;
const TICK_MS = 16;
const FLOW_LIMIT_MS = 2000;
const PRIME_LIMIT_MS = 3500;
const FLOW_POLL_MS = 20;
const HAVE_FUTURE_DATA = 3;

/** How the controller sets levels: the plain element volume, or the audio graph's gains. */
export interface GainBus {
  /** The element's level (0..1, the user volume included). */
  setGain(element: HTMLMediaElement, value: number): void;
  setUserGain?(element: HTMLMediaElement, value: number): void;
  cancelScheduled?(element: HTMLMediaElement): void;
  getContextTime?(): number;
  scheduleCrossfade?(
    outgoing: HTMLMediaElement,
    incoming: HTMLMediaElement,
    volume: number,
    seconds: number,
    curve: GainCurve,
  ): boolean;
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function createElementVolumeBus(): GainBus {
  return {
    setGain(element, value) {
      element.volume = clamp01(value);
    },
  };
}

export type CrossfadeEvent =
  | { type: "AUDIO.CROSSFADE_READY"; uri: string; targetTrackId?: string }
  | { type: "AUDIO.CROSSFADE_HANDOFF"; position: number; duration: number }
  | { type: "AUDIO.CROSSFADE_COMPLETE" }
  | { type: "AUDIO.CROSSFADE_ABORTED"; reason: string };

export interface CrossfadeRequest {
  targetTrackId?: string;
  durationSeconds: number;
  syncRemainingSeconds?: number;
  syncToOutgoing?: boolean;
  incomingStartPercent?: number;
  incomingStartSeconds?: number;
  resolveIncomingStartSeconds?: () => number | null | undefined | Promise<number | null | undefined>;
  resolveGainCurve?: () => GainCurve;
  /**
   * Whether the ramp waits for the incoming element's clock to move (by
   * default it does); a stretched mix, whose copy plays in its place, does not.
   */
  awaitFlow?: () => boolean;
  /** Called when the ramp starts; the callback it returns is told whether the mix completed. */
  onRampStart?: (outgoing: HTMLMediaElement, incoming: HTMLMediaElement) => ((completed: boolean) => void) | void;
  userVolume?: number;
}

export interface CrossfadeOptions {
  gainBus?: GainBus;
  prepareIncoming?: (uri: string) => HTMLMediaElement | null | undefined;
  onPromote?: () => void;
  onComplete?: () => void;
  onRetire?: (element: HTMLMediaElement) => void;
  releaseDeck?: (element: HTMLMediaElement) => void;
}

export type ReconcileResult = "idle" | "completed" | "resumed";

export interface CrossfadeController {
  startCrossfade(uri: string, request: CrossfadeRequest): Promise<void>;
  cancelCrossfade(options?: { restorePrimaryVolume?: boolean }): void;
  reconcile(): ReconcileResult;
  isCrossfading(): boolean;
  hasUiSwitched(): boolean;
  getIncomingPosition(): number;
  getIncomingDuration(): number;
  setUserVolume(volume: number): void;
  dispose(): void;
}

class Superseded extends Error {
  constructor() {
    super("Playback superseded");
  }
}

interface Ramp {
  uri: string;
  outgoing: HTMLMediaElement;
  incoming: HTMLMediaElement;
  volume: number;
  seconds: number;
  curve: GainCurve;
  scheduled: boolean;
  clockStart: number;
  handoff: boolean;
  finishing: ((completed: boolean) => void) | null;
  tick: ReturnType<typeof setInterval> | null;
  onEnded: () => void;
}

/** Plays an element, failing after `ms` or when `live` turns false. */
export async function playMediaWithDeadline(element: HTMLMediaElement, ms: number, live: () => boolean): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_ok, fail) => {
    timer = setTimeout(() => fail(new Error("Media play timed out")), ms);
  });
  try {
    await Promise.race([Promise.resolve(element.play()), deadline]);
  } finally {
    clearTimeout(timer);
  }
  if (!live()) throw new Superseded();
}

export function createHtmlCrossfadeController(
  getPrimary: () => HTMLMediaElement | null,
  getSecondary: () => HTMLMediaElement | null,
  send: (event: CrossfadeEvent) => void,
  options: CrossfadeOptions = {},
): CrossfadeController {
  const bus = options.gainBus ?? createElementVolumeBus();
  let generation = 0;
  let loading: { abort: () => void; incoming: HTMLMediaElement; outgoing: HTMLMediaElement | null } | null = null;
  let ramp: Ramp | null = null;
  let userVolume = 1;

  const clock = (r: Ramp) => (bus.getContextTime ? bus.getContextTime() : r.incoming.currentTime);
  const progressOf = (r: Ramp) => Math.min(1, Math.max(0, (clock(r) - r.clockStart) / Math.max(0.001, r.seconds)));
  const applyGains = (r: Ramp, p: number) => {
    const g = computeMixGains(r.volume, p, r.curve);
    bus.setGain(r.outgoing, g.outgoing);
    bus.setGain(r.incoming, g.incoming);
  };
  const sendHandoff = (r: Ramp) => {
    if (r.handoff) return;
    r.handoff = true;
    send({ type: "AUDIO.CROSSFADE_HANDOFF", position: r.incoming.currentTime, duration: r.incoming.duration });
  };
  const stopTick = (r: Ramp) => {
    if (r.tick !== null) clearInterval(r.tick);
    r.tick = null;
    r.outgoing.removeEventListener("ended", r.onEnded);
  };
  const silence = (el: HTMLMediaElement) => {
    bus.cancelScheduled?.(el);
    bus.setGain(el, 0);
    el.muted = true;
    el.pause();
  };
  const empty = (el: HTMLMediaElement) => {
    el.removeAttribute("src");
    el.load();
    options.releaseDeck?.(el);
  };

  function tick(r: Ramp): void {
    if (ramp !== r) return;
    const p = progressOf(r);
    if (!r.scheduled) applyGains(r, p);
    if (p >= 0.5) sendHandoff(r);
    if (p >= 1) finish(r);
  }

  function startTick(r: Ramp): void {
    if (r.tick !== null) clearInterval(r.tick);
    r.tick = setInterval(() => tick(r), TICK_MS);
  }

  function finish(r: Ramp): void {
    if (ramp !== r) return;
    stopTick(r);
    sendHandoff(r);
    ramp = null;
    bus.cancelScheduled?.(r.outgoing);
    bus.cancelScheduled?.(r.incoming);
    applyGains(r, 1);
    const done = r.finishing;
    r.finishing = null;
    done?.(true);
    options.onPromote?.();
    silence(r.outgoing);
    r.incoming.muted = false;
    bus.setGain(r.incoming, r.volume);
    const spare = r.outgoing;
    setTimeout(() => {
      // the spare may have been taken for a newer crossfade meanwhile
      if (ramp?.incoming === spare || loading?.incoming === spare) return;
      silence(spare);
      empty(spare);
      options.onRetire?.(spare);
    }, DECK_RELEASE_DELAY_MS);
    send({ type: "AUDIO.CROSSFADE_COMPLETE" });
    options.onComplete?.();
  }

  function cancelCrossfade({ restorePrimaryVolume = true }: { restorePrimaryVolume?: boolean } = {}): void {
    const r = ramp;
    if (r?.handoff) {
      finish(r);
      return;
    }
    generation++;
    const load = loading;
    loading = null;
    load?.abort();
    if (r) {
      stopTick(r);
      ramp = null;
      const done = r.finishing;
      r.finishing = null;
      done?.(false);
    }
    const incoming = r?.incoming ?? load?.incoming;
    const outgoing = r?.outgoing ?? load?.outgoing ?? getPrimary();
    if (incoming) {
      silence(incoming);
      empty(incoming);
    }
    if (outgoing) {
      bus.cancelScheduled?.(outgoing);
      if (restorePrimaryVolume) bus.setGain(outgoing, r?.volume ?? userVolume);
    }
  }

  // Resolves once the element can play; rejects on error, timeout or a newer start.
  function whenPlayable(el: HTMLMediaElement, ms: number, gen: number, timeoutReason: string | null): Promise<void> {
    return new Promise<void>((ok, fail) => {
      if (el.readyState >= HAVE_FUTURE_DATA && !el.seeking) return ok();
      const cleanup = () => {
        clearTimeout(timer);
        el.removeEventListener("canplay", onReady);
        el.removeEventListener("error", onError);
        if (loading?.abort === abort) loading.abort = () => {};
      };
      const onReady = () => {
        cleanup();
        ok();
      };
      const onError = () => {
        cleanup();
        fail(new Error("crossfade_load_failed"));
      };
      const abort = () => {
        cleanup();
        fail(new Superseded());
      };
      const timer = setTimeout(() => {
        cleanup();
        if (el.readyState >= HAVE_FUTURE_DATA || timeoutReason === null) ok();
        else fail(new Error(timeoutReason));
      }, ms);
      el.addEventListener("canplay", onReady);
      el.addEventListener("error", onError);
      if (loading && generation === gen) loading.abort = abort;
    });
  }

  const sleep = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));

  // Plays the element at level 0 until its clock moves, then pauses it
  // back where it was. The web view's media layer holds a freshly loaded
  // element's first play: its clock jumps about a second ahead and stands
  // still for up to a few seconds while its sound breaks off. Once played
  // through that and paused, its next play flows at once.
  async function prime(el: HTMLMediaElement, live: () => boolean): Promise<void> {
    const at = el.currentTime;
    bus.setGain(el, 0);
    el.muted = false;
    await playMediaWithDeadline(el, PLAY_DEADLINE_MS, live);
    await untilFlowing(el, live, PRIME_LIMIT_MS);
    el.pause();
    el.currentTime = at;
    if (el.seeking || el.readyState < HAVE_FUTURE_DATA) await whenPlayable(el, CUE_BUFFER_TIMEOUT_MS, generation, null);
    if (!live()) throw new Superseded();
  }

  // Sleeps until a playing element's clock moves at about the pace of time
  // (a jump ahead is not movement), or `limit` ms went by.
  async function untilFlowing(el: HTMLMediaElement, live: () => boolean, limit: number): Promise<void> {
    const started = Date.now();
    let last = { at: started, time: el.currentTime };
    while (!el.paused && Date.now() - started < limit) {
      await sleep(FLOW_POLL_MS);
      if (!live()) throw new Superseded();
      const now = { at: Date.now(), time: el.currentTime };
      const moved = now.time - last.time;
      if (moved > 0 && moved <= (3 * (now.at - last.at)) / 1000 + 0.05) return;
      last = now;
    }
  }

  async function startCrossfade(uri: string, request: CrossfadeRequest): Promise<void> {
    if (ramp || loading) cancelCrossfade({ restorePrimaryVolume: true });
    const gen = ++generation;
    const live = () => generation === gen;
    const volume = clamp01(request.userVolume ?? userVolume);
    userVolume = volume;
    let seconds = Math.max(0.5, Number.isFinite(request.durationSeconds) ? request.durationSeconds : 0.5);
    const waitLimit = Math.max(seconds, request.syncRemainingSeconds ?? 0);
    const percent = Math.min(50, Math.max(0, Math.round(request.incomingStartPercent ?? 0) || 0));
    const outgoing = getPrimary();
    const waitStart = Date.now();
    const remainingOf = () =>
      !outgoing || outgoing.ended
        ? 0
        : Number.isFinite(outgoing.duration)
          ? Math.max(0, outgoing.duration - outgoing.currentTime)
          : seconds;
    // sleeps until the outgoing song has at most `limit` seconds left (or ended, or the wait ran out)
    const waitForOutgoing = async (limit: number): Promise<number | null> => {
      let remaining = remainingOf();
      while (remaining > 0 && remaining > limit && Date.now() - waitStart < SYNC_WAIT_TIMEOUT_MS) {
        const left = SYNC_WAIT_TIMEOUT_MS - (Date.now() - waitStart);
        await sleep(Math.min(left, Math.max(20, (remaining - limit) * 1000)));
        if (!live()) return null;
        remaining = remainingOf();
      }
      return remaining;
    };
    try {
      if (request.syncToOutgoing && outgoing && (await waitForOutgoing(waitLimit + LOAD_LEAD_SECONDS)) === null) return;
      const incoming = options.prepareIncoming?.(uri) ?? getSecondary();
      if (!incoming || !outgoing) throw new Error("missing_deck");
      loading = { abort: () => {}, incoming, outgoing };
      incoming.pause();
      bus.setGain(incoming, 0);
      // The web view's media layer now and then fails a local song it plays
      // moments later: an element error is tried again (twice at most) within
      // the same load time.
      const loadStart = Date.now();
      for (let attempt = 0; ; attempt++) {
        incoming.src = uri;
        incoming.load();
        try {
          await whenPlayable(
            incoming,
            Math.max(0, LOAD_TIMEOUT_MS - (Date.now() - loadStart)),
            gen,
            "crossfade_load_timeout",
          );
          break;
        } catch (e) {
          const failed = e instanceof Error && e.message === "crossfade_load_failed";
          if (!failed || attempt >= LOAD_RETRIES || !live() || Date.now() - loadStart >= LOAD_TIMEOUT_MS) throw e;
        }
      }
      if (!live()) return;

      const resolved = request.resolveIncomingStartSeconds
        ? await request.resolveIncomingStartSeconds()
        : request.incomingStartSeconds;
      if (!live()) return;
      if (typeof resolved === "number" && Number.isFinite(resolved) && resolved >= 0) {
        const length = Number.isFinite(incoming.duration) ? incoming.duration : Infinity;
        incoming.currentTime = Math.min(resolved, Math.max(0, length - seconds));
        if (incoming.seeking || incoming.readyState < HAVE_FUTURE_DATA)
          await whenPlayable(incoming, CUE_BUFFER_TIMEOUT_MS, gen, null);
      } else if (percent > 0 && Number.isFinite(incoming.duration)) {
        incoming.currentTime = (percent / 100) * incoming.duration;
      }
      if (!live()) return;
      await prime(incoming, live);

      if (request.syncToOutgoing) {
        const remaining = await waitForOutgoing(waitLimit + 0.08);
        if (remaining === null) return;
        const minimumMix = Math.min(MIN_MIX_SECONDS, Math.max(0.25, seconds / 2));
        if (remaining < minimumMix || remaining > waitLimit + 1) throw new Error("crossfade_window_missed");
        seconds = Math.min(seconds, Math.max(0.5, remaining));
      }

      incoming.muted = false;
      await playMediaWithDeadline(incoming, PLAY_DEADLINE_MS, live);
      // (even a primed element's sound now and then starts a moment late,
      // its clock standing still: a fade begun then would fade into silence)
      if (request.awaitFlow?.() ?? true) {
        await untilFlowing(incoming, live, FLOW_LIMIT_MS);
        // a natural transition still ends with the outgoing song
        if (request.syncToOutgoing) seconds = Math.min(seconds, Math.max(0.5, remainingOf()));
      }
      loading = null;

      const r: Ramp = {
        uri,
        outgoing,
        incoming,
        volume,
        seconds,
        curve: request.resolveGainCurve?.() ?? "equal_power",
        scheduled: false,
        clockStart: 0,
        handoff: false,
        finishing: null,
        tick: null,
        onEnded: () => finish(r),
      };
      ramp = r;
      r.clockStart = clock(r);
      r.finishing = request.onRampStart?.(outgoing, incoming) ?? null;
      r.scheduled = bus.scheduleCrossfade?.(outgoing, incoming, volume, seconds, r.curve) ?? false;
      if (!r.scheduled) applyGains(r, 0);
      outgoing.addEventListener("ended", r.onEnded);
      send({
        type: "AUDIO.CROSSFADE_READY",
        uri,
        ...(request.targetTrackId ? { targetTrackId: request.targetTrackId } : {}),
      });
      startTick(r);
    } catch (e) {
      if (e instanceof Superseded || !live()) return;
      cancelCrossfade({ restorePrimaryVolume: true });
      send({ type: "AUDIO.CROSSFADE_ABORTED", reason: (e instanceof Error && e.message) || "crossfade_play_failed" });
    }
  }

  return {
    startCrossfade,
    cancelCrossfade,
    reconcile() {
      const r = ramp;
      if (!r) return "idle";
      const p = progressOf(r);
      if (p >= 1) {
        finish(r);
        return "completed";
      }
      if (p >= 0.5) sendHandoff(r);
      if (!r.scheduled) applyGains(r, p);
      startTick(r);
      return "resumed";
    },
    isCrossfading: () => ramp !== null,
    hasUiSwitched: () => ramp?.handoff ?? false,
    getIncomingPosition: () => ramp?.incoming.currentTime ?? 0,
    getIncomingDuration: () => ramp?.incoming.duration ?? 0,
    setUserVolume(v) {
      userVolume = clamp01(v);
      const r = ramp;
      if (!r) {
        const primary = getPrimary();
        if (primary) (bus.setUserGain ?? bus.setGain).call(bus, primary, userVolume);
        return;
      }
      r.volume = userVolume;
      if (r.scheduled && bus.setUserGain) {
        bus.setUserGain(r.outgoing, userVolume);
        bus.setUserGain(r.incoming, userVolume);
      } else applyGains(r, progressOf(r));
    },
    dispose() {
      cancelCrossfade({ restorePrimaryVolume: false });
    },
  };
}
