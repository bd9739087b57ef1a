// Tempo-matched playback of the incoming song: the stretch worklet plays a
// decoded window of it at the plan's rate while its real element plays at
// rate 1, glides back to rate 1 and hands the song back to the element once
// both meet. `prepareStretch` loads the module and the window ahead of time;
// `canStretch` says whether a plan can be rendered. [main]
import { locateCapture } from "./alignment";
import type { MixPlan } from "./planner";
import {
  loadSoundReference,
  loadStretchWindow,
  referenceEnd,
  StretchWindowStore,
  windowReference,
  type SoundReference,
  type StretchWindow,
} from "./stretchWindow";
import {
  DECK_RESYNC_SECONDS,
  deckSecondsForGlide,
  planNeedsStretch,
  SEAM_SECONDS,
  solveGlideSeconds,
  STRETCH_EXTRA_SECONDS,
  STRETCH_LEAD_SECONDS,
  stretchTiming,
} from "./timing";
import { report } from "../../core/net";
import { playsNow, watchStall } from "./stall";
import { audioScriptUrl, STRETCH_PROCESSOR, TAP_PROCESSOR, WORKLET_FILES } from "./worklets";

const DECK_POST_MS = 200;
const RESEEK_DELAY_SECONDS = 0.13;
const ALIGNED_HANDBACK_MS = 100;
/**
 * How far from where it should be an element counts as run away (well past
 * the second or so by which a seek in a compressed song can land off), and
 * how often it is put back.
 */
const RUNAWAY_SECONDS = 3;
const MAX_RESYNCS = 3;
/** How often a frozen element is paused and played again, and how long after the hand-back it is watched. */
const MAX_RECOVERIES = 3;
const TAIL_WATCH_MS = 6000;
/** The recording of the outgoing element located in its song's window. */
const TAP_SECONDS = 0.5;
const TAP_SEARCH_SECONDS = 0.3;
const TAP_TIMEOUT_MS = 1500;
/** How much longer than the mix the outgoing copy lasts. */
const COPY_MARGIN_SECONDS = 2;

export interface StretchStart {
  T0: number;
  T1: number;
  B: number;
  L: number;
  E: number;
  G: number;
  reseek: boolean;
}

/**
 * Where and how long the stretched copy plays, given the outgoing and
 * incoming elements' positions and the context time; null when the window
 * does not hold it.
 */
export function planStretchStart(
  plan: MixPlan,
  outgoingSeconds: number,
  incomingSeconds: number,
  contextTime: number,
  windowSeconds: number,
): StretchStart | null {
  const r = plan.incomingRate;
  const D = plan.durationSeconds;
  const T0 = contextTime + STRETCH_LEAD_SECONDS;
  const I = outgoingSeconds + STRETCH_LEAD_SECONDS - plan.outgoingCueMs / 1000;
  const B = Math.max(0, stretchTiming(plan).cueSeconds + I * r);
  const L = deckSecondsForGlide(r, B, D);
  const reseek = Math.abs(incomingSeconds - L) > DECK_RESYNC_SECONDS;
  const E = reseek ? L : incomingSeconds + STRETCH_LEAD_SECONDS;
  const G = solveGlideSeconds(r, B, E, D);
  if (B + D * r + (G * (r + 1)) / 2 + STRETCH_EXTRA_SECONDS + 1 > windowSeconds) return null;
  return { T0, T1: T0 + D + G + STRETCH_EXTRA_SECONDS, B, L, E, G, reseek };
}

/** The graph nodes of one element: its source normally feeds its loudness gain. */
export interface ElementPath {
  source: AudioNode;
  loudness: AudioNode;
}

export interface RunningStretch {
  /** Ends the stretch at once and gives both elements their own sound back. */
  stop(): void;
  /**
   * The mix completed: the outgoing song's copy ends, the incoming copy
   * finishes its glide and hands the song back to its element by itself.
   */
  finish(): void;
  handBackNow(): void;
}

/**
 * Records TAP_SECONDS of what `source` feeds the graph and locates it in the
 * song's reference: `done` gets the song time less the context time (null
 * when not found or after TAP_TIMEOUT_MS). `guessLead` is that difference
 * as far as it is known. Returns a cancel function.
 */
function measureLead(
  ctx: AudioContext,
  source: AudioNode,
  ref: SoundReference,
  guessLead: number,
  done: (lead: number | null) => void,
): () => void {
  const sr = ctx.sampleRate;
  const tap = new AudioWorkletNode(ctx, TAP_PROCESSOR, {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [1],
    processorOptions: { frames: Math.round(TAP_SECONDS * sr) },
  });
  // pulled by the graph through a silent gain, whatever the processor outputs
  const mute = ctx.createGain();
  mute.gain.value = 0;
  let over = false;
  const finish = (lead: number | null) => {
    if (over) return;
    cancel();
    done(lead);
  };
  const cancel = () => {
    over = true;
    clearTimeout(timer);
    tap.port.onmessage = null;
    try {
      source.disconnect(tap);
      tap.disconnect();
      mute.disconnect();
    } catch {
      // already apart
    }
  };
  const timer = setTimeout(() => finish(null), TAP_TIMEOUT_MS);
  tap.port.onmessage = (e: MessageEvent) => {
    const d = e.data as { frame?: number; samples?: Float32Array } | null;
    if (!d || typeof d.frame !== "number" || !(d.samples instanceof Float32Array)) return finish(null);
    const startTime = d.frame / sr;
    const rs = ref.sampleRate;
    const guess = (startTime + guessLead - ref.fromSeconds) * rs;
    const found = locateCapture(d.samples, ref.left, ref.right, guess, TAP_SEARCH_SECONDS * rs);
    finish(found ? ref.fromSeconds + found.frame / rs - startTime : null);
  };
  source.connect(tap);
  tap.connect(mute).connect(ctx.destination);
  return cancel;
}

/** Two gains that hand a graph input over from one path (at `level` until then) to another over the seam. */
function swapGains(from: AudioParam, to: AudioParam, at: number, level = 1): void {
  from.cancelScheduledValues(at);
  to.cancelScheduledValues(at);
  from.setValueAtTime(level, at);
  to.setValueAtTime(0, at);
  from.linearRampToValueAtTime(0, at + SEAM_SECONDS);
  to.linearRampToValueAtTime(1, at + SEAM_SECONDS);
}

/**
 * An element's source re-routed through a gain (`direct`) beside a second
 * input (`other`) into its loudness gain; `restore` wires it back as it was.
 */
function splitPath(ctx: AudioContext, path: ElementPath) {
  const direct = ctx.createGain();
  const other = ctx.createGain();
  path.source.disconnect(path.loudness);
  path.source.connect(direct).connect(path.loudness);
  other.connect(path.loudness);
  direct.gain.value = 1;
  other.gain.value = 0;
  let restored = false;
  return {
    direct,
    other,
    restore() {
      if (restored) return;
      restored = true;
      other.disconnect();
      direct.disconnect();
      try {
        path.source.disconnect();
      } catch {
        // already apart
      }
      path.source.connect(path.loudness);
    },
  };
}

/** A stretch of a reference as an audio buffer, and the song time its first frame holds. */
interface ReferenceCopy {
  buffer: AudioBuffer;
  fromSeconds: number;
}

function copyOf(ctx: AudioContext, ref: SoundReference, songSeconds: number, seconds: number): ReferenceCopy | null {
  const sr = ref.sampleRate;
  const from = Math.max(0, Math.floor((songSeconds - ref.fromSeconds) * sr));
  const frames = Math.min(ref.left.length - from, Math.ceil(seconds * sr));
  if (frames <= Math.round(SEAM_SECONDS * sr)) return null;
  const buffer = ctx.createBuffer(2, frames, sr);
  for (const [c, samples] of [ref.left, ref.right].entries()) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < frames; i++) data[i] = samples[from + i] / 32768;
  }
  return { buffer, fromSeconds: ref.fromSeconds + from / sr };
}

/**
 * Plays the outgoing song from a copy of its reference on the context's
 * clock: from context time `at` (still to come) the element's graph sound
 * is replaced by the copy, playing song time `songSeconds` then. The
 * element's own sound slips against the context clock and now and then
 * skips; the copy does neither, so the incoming copy stays on its beat.
 * Ends (the element's sound back) on the element's pause, seeking, emptied
 * or ended, at the copy's end or on the returned stop.
 */
function playOutgoingCopy(
  ctx: AudioContext,
  element: HTMLMediaElement,
  path: ElementPath,
  copy: ReferenceCopy,
  at: number,
  songSeconds: number,
): () => void {
  const split = splitPath(ctx, path);
  const node = ctx.createBufferSource();
  node.buffer = copy.buffer;
  node.connect(split.other);
  swapGains(split.direct.gain, split.other.gain, at);
  node.start(at, Math.max(0, songSeconds - copy.fromSeconds));
  const events = ["pause", "seeking", "emptied", "ended"] as const;
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    for (const t of events) element.removeEventListener(t, stop);
    node.onended = null;
    try {
      node.stop();
    } catch {
      // never started
    }
    node.disconnect();
    split.restore();
  };
  for (const t of events) element.addEventListener(t, stop);
  node.onended = stop;
  return stop;
}

export class MixStretcher {
  private readonly windows = new StretchWindowStore();
  /** The outgoing song's sound around its mix, by track id. */
  private reference: { trackId: string; ref: SoundReference } | null = null;
  private module: Promise<boolean> | null = null;
  private moduleReady = false;

  constructor(
    private readonly ctx: AudioContext,
    private readonly fetcher?: typeof fetch,
  ) {}

  private loadModule(): Promise<boolean> {
    this.module ??= this.ctx.audioWorklet.addModule(audioScriptUrl(WORKLET_FILES.stretch)).then(
      () => (this.moduleReady = true),
      () => ((this.module = null), false),
    );
    return this.module;
  }

  /** Loads the module and the song's window; false when either fails. */
  async prepareStretch(trackId: string, address: string, signal?: AbortSignal): Promise<boolean> {
    const ready = this.loadModule();
    if (this.windows.get(trackId)) return ready;
    let window: StretchWindow | null = null;
    try {
      window = await loadStretchWindow(address, this.ctx, signal, this.fetcher);
    } catch {
      window = null;
    }
    if (window) this.windows.put(trackId, window);
    return (await ready) && window !== null;
  }

  /**
   * Decodes `seconds` of the song from `fromSeconds` as the reference its
   * element's sound is located in while it mixes out; false when the file
   * does not decode or is over 15 MiB (the mix then trusts the element's
   * reported position).
   */
  async prepareReference(
    trackId: string,
    address: string,
    fromSeconds: number,
    seconds: number,
    signal?: AbortSignal,
  ): Promise<boolean> {
    const held = this.reference;
    if (
      held?.trackId === trackId &&
      held.ref.fromSeconds <= fromSeconds &&
      referenceEnd(held.ref) >= fromSeconds + seconds
    )
      return true;
    let ref: SoundReference | null = null;
    try {
      ref = await loadSoundReference(address, this.ctx, fromSeconds, seconds, signal, this.fetcher);
    } catch {
      ref = null;
    }
    if (ref) this.reference = { trackId, ref };
    return ref !== null;
  }

  // what holds the outgoing song's sound from `at` to `to` (song seconds), or
  // from `at` to the song's end when that comes first; a recording must fit before `tapTo`
  private referenceFor(trackId: string, at: number, tapTo: number, to: number): SoundReference | null {
    const w = this.windows.get(trackId);
    const held = [
      this.reference?.trackId === trackId ? this.reference.ref : null,
      w ? windowReference(w, this.ctx.sampleRate) : null,
    ];
    return (
      held.find((r) => !!r && r.fromSeconds <= at && referenceEnd(r) >= tapTo && (r.toEnd || referenceEnd(r) >= to)) ??
      null
    );
  }

  canStretch(plan: MixPlan | null | undefined): boolean {
    if (!planNeedsStretch(plan)) return true;
    const w = this.windows.get(plan.toTrackId);
    return !!w && this.moduleReady && stretchTiming(plan).endSeconds + 1 < w.seconds;
  }

  /**
   * Starts the stretched copy of the incoming song; null when it cannot be
   * rendered. When a reference of the outgoing song holds its whole mix,
   * the outgoing element's graph sound is first recorded for a moment and
   * located in it (its reported position can be off by more than a beat's
   * tenth), and the outgoing song then plays from the reference too, so
   * both copies keep to the context's clock. Without one, the copy starts
   * from the outgoing element's reported position. Until it starts the
   * incoming element is kept out of the graph.
   */
  startStretch(
    outgoing: HTMLMediaElement,
    incoming: HTMLMediaElement,
    plan: MixPlan,
    path: ElementPath,
    outgoingPath?: ElementPath,
  ): RunningStretch | null {
    const w = this.windows.get(plan.toTrackId);
    if (!planNeedsStretch(plan) || !w || !this.moduleReady) return null;
    const ctx = this.ctx;
    const first = planStretchStart(plan, outgoing.currentTime, incoming.currentTime, ctx.currentTime, w.seconds);
    if (!first) return null;
    const near = outgoing.currentTime;
    const D = plan.durationSeconds;
    const tapTo = near + TAP_SECONDS + 2 * TAP_SEARCH_SECONDS;
    const ref = this.referenceFor(
      plan.fromTrackId,
      near - TAP_SEARCH_SECONDS,
      tapTo,
      near + D + TAP_SEARCH_SECONDS + 1,
    );
    const split = splitPath(ctx, path);
    if (!ref || !outgoingPath) return this.begin(incoming, plan, split, w, first);

    split.direct.gain.value = 0;
    let running: RunningStretch | null = null;
    let stopCopy: (() => void) | null = null;
    let over = false;
    const cancelMeasure = measureLead(ctx, outgoingPath.source, ref, near - ctx.currentTime, (lead) => {
      if (over) return;
      // the copy is made before the start is fixed, so that its start is still to come when it is scheduled
      const made = lead === null ? null : copyOf(ctx, ref, ctx.currentTime + lead, D + COPY_MARGIN_SECONDS);
      const now = ctx.currentTime;
      // where the outgoing element is heard, else its reported position
      const at = lead === null ? outgoing.currentTime : now + lead;
      const s = planStretchStart(plan, at, incoming.currentTime, now, w.seconds);
      if (!s) {
        split.direct.gain.value = 1;
        return;
      }
      if (made && lead !== null) stopCopy = playOutgoingCopy(ctx, outgoing, outgoingPath, made, s.T0, s.T0 + lead);
      running = this.begin(incoming, plan, split, w, s);
    });
    const end = (all: boolean) => {
      over = true;
      cancelMeasure();
      stopCopy?.();
      const r = running as RunningStretch | null;
      if (!r) split.restore();
      else if (all) r.stop();
      else r.finish();
    };
    return {
      stop: () => end(true),
      finish: () => end(false),
      handBackNow: () => running?.handBackNow(),
    };
  }

  private begin(
    incoming: HTMLMediaElement,
    plan: MixPlan,
    split: ReturnType<typeof splitPath>,
    w: StretchWindow,
    s: StretchStart,
  ): RunningStretch {
    const ctx = this.ctx;
    const sr = ctx.sampleRate;
    const node = new AudioWorkletNode(ctx, STRETCH_PROCESSOR, {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: {
        left: w.left,
        right: w.right,
        startSeconds: s.B,
        rate: plan.incomingRate,
        startFrame: Math.round(s.T0 * sr),
        mixFrames: Math.round(plan.durationSeconds * sr),
        glideFrames: Math.round(s.G * sr),
      },
    });
    // connectStretch: the element's path and the worklet's swap at T0 and swap back at T1
    const { direct, other: stretched } = split;
    node.connect(stretched);
    // (the element may already be kept out while the outgoing song was located)
    swapGains(direct.gain, stretched.gain, s.T0, direct.gain.value);
    swapGains(stretched.gain, direct.gain, s.T1);
    let handedBack = false;
    const handBackNow = () => {
      const at = ctx.currentTime + 0.005;
      if (handedBack || at >= s.T1) return;
      handedBack = true;
      swapGains(stretched.gain, direct.gain, Math.max(at, s.T0 + SEAM_SECONDS));
    };

    let stopped = false;
    let ignoreSeeking = false;
    const timers: ReturnType<typeof setTimeout>[] = [];
    // where the element should be now
    const due = () => s.L + (ctx.currentTime - s.T0);
    // The web view now and then races a sought element on to its end in a
    // second or so while it is kept out of the graph. The copy does not need
    // it until the hand-back, so the element is put back where it should be
    // (a few times at most) instead of ending the stretch and leaving the
    // incoming song at its own tempo.
    let resyncs = 0;
    const runaway = () =>
      !stopped &&
      resyncs < MAX_RESYNCS &&
      // (only while the copy sounds in its place)
      ctx.currentTime > s.T0 + SEAM_SECONDS &&
      ctx.currentTime < s.T1 - SEAM_SECONDS &&
      !incoming.seeking &&
      Math.abs(incoming.currentTime - due()) > RUNAWAY_SECONDS &&
      due() + 1 < (Number.isFinite(incoming.duration) ? incoming.duration : Infinity);
    const resync = () => {
      resyncs++;
      ignoreSeeking = true;
      incoming.currentTime = due();
      if (incoming.paused) void incoming.play().catch(() => {});
    };
    // The web view now and then also freezes a sought element: it says it
    // plays, but its time stands still (after a jump of a second or so
    // ahead), and would stay so after the hand-back, leaving the song
    // silent. Paused, put where it should be and played again, it flows.
    const stall = watchStall();
    let recoveries = 0;
    let recovering = false;
    const recoverIfFrozen = () => {
      const sample = { time: incoming.currentTime, playing: playsNow(incoming), now: performance.now() };
      if (recovering || !stall.frozen(sample) || recoveries >= MAX_RECOVERIES) return false;
      recoveries++;
      recovering = true;
      stall.reset();
      const at = due();
      report(
        "mix",
        "incoming",
        `stood still at ${sample.time.toFixed(2)} s while playing; played again at ${at.toFixed(2)} s`,
      );
      // (played again only once the seek is done, as a freshly primed element is: played at once, it froze again)
      const playAgain = () =>
        void incoming
          .play()
          .catch(() => {})
          .finally(() => (recovering = false));
      incoming.pause();
      incoming.addEventListener("seeked", playAgain, { once: true });
      incoming.currentTime = at;
      return true;
    };
    const post = setInterval(() => {
      if (recoverIfFrozen() || incoming.paused || incoming.readyState < 3) return;
      if (runaway()) resync();
      else node.port.postMessage({ deckSeconds: incoming.currentTime });
    }, DECK_POST_MS);
    const events = ["pause", "seeking", "emptied", "ended"] as const;
    // After the hand-back the element is heard: it is watched a little longer.
    let tail: ReturnType<typeof setInterval> | undefined;
    const endTail = () => {
      clearInterval(tail);
      for (const t of events) incoming.removeEventListener(t, onTailEvent);
    };
    const onTailEvent = () => {
      if (!recovering) endTail();
    };
    const watchTail = () => {
      for (const t of events) incoming.addEventListener(t, onTailEvent);
      tail = setInterval(recoverIfFrozen, DECK_POST_MS);
      setTimeout(endTail, TAIL_WATCH_MS);
    };
    const onEvent = (e: Event) => {
      if (recovering && (e.type === "pause" || e.type === "seeking")) return;
      if (e.type === "seeking" && ignoreSeeking) {
        ignoreSeeking = false;
        return;
      }
      if (e.type === "pause" || e.type === "ended") {
        // (an element that ends fires "pause" first, "ended" after it, both before the seek they set off)
        if (ignoreSeeking && incoming.seeking) return;
        if (incoming.ended && runaway()) {
          resync();
          return;
        }
      }
      stop();
    };
    const stop = (handedOver = false) => {
      if (stopped) return;
      stopped = true;
      clearInterval(post);
      timers.forEach(clearTimeout);
      for (const t of events) incoming.removeEventListener(t, onEvent);
      node.port.postMessage("stop");
      node.disconnect();
      split.restore();
      if (handedOver) watchTail();
    };
    const handOver = () => stop(true);
    for (const t of events) incoming.addEventListener(t, onEvent);
    node.port.onmessage = (e: MessageEvent) => {
      if ((e.data as { type?: string } | null)?.type !== "aligned") return;
      handBackNow();
      timers.push(setTimeout(handOver, ALIGNED_HANDBACK_MS));
    };
    if (s.reseek)
      timers.push(
        setTimeout(() => {
          if (stopped) return;
          ignoreSeeking = true;
          incoming.currentTime = due();
        }, RESEEK_DELAY_SECONDS * 1000),
      );
    timers.push(setTimeout(handOver, Math.max(0, (s.T1 + 0.1 - ctx.currentTime) * 1000)));
    // After the mix the copy glides back to the element's tempo and hands
    // over once the two meet; an element that is not where it should be
    // (the web view now and then holds a sought element for seconds) takes
    // over at once instead, at its own tempo.
    const finish = () => {
      const tracking =
        !incoming.paused && !incoming.seeking && Math.abs(incoming.currentTime - due()) <= DECK_RESYNC_SECONDS;
      if (!tracking) handOver();
    };
    return { stop: () => stop(), finish, handBackNow };
  }
}
