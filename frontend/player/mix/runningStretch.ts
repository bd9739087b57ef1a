// The stretched copy of the incoming song while it plays: the stretch
// worklet in the element's place from T0, the element kept where it should
// be (put back when it runs away, played again when it freezes), and the
// hand-back to the element once the two meet or at T1.
import type { SplitPath } from "./elementPath";
import { swapGains } from "./elementPath";
import type { MixPlan } from "./planner";
import { playsNow, thaw, watchStall } from "./stall";
import type { StretchWindow } from "./stretchWindow";
import { DECK_RESYNC_SECONDS, SEAM_SECONDS } from "./timing";
import { report } from "../../core/net";
import { STRETCH_PROCESSOR } from "./worklets";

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

export interface StretchStart {
  T0: number;
  T1: number;
  B: number;
  L: number;
  E: number;
  G: number;
  reseek: boolean;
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

/** Starts the stretch worklet on `split`'s second input as `s` places it and watches the incoming element until it ends. */
export function runStretch(
  ctx: AudioContext,
  incoming: HTMLMediaElement,
  plan: MixPlan,
  split: SplitPath,
  w: StretchWindow,
  s: StretchStart,
): RunningStretch {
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
    thaw(incoming, at, () => (recovering = false));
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
