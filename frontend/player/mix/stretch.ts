// Tempo-matched playback of the incoming song: the stretch worklet plays a
// decoded window of it at the plan's rate while its real element plays at
// rate 1, glides back to rate 1 and hands the song back to the element once
// both meet. `prepareStretch` loads the module and the window ahead of time;
// `canStretch` says whether a plan can be rendered. [main]
import { locateCapture } from "./alignment";
import type { MixPlan } from "./planner";
import { loadStretchWindow, StretchWindowStore, type StretchWindow } from "./stretchWindow";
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
import { audioScriptUrl, STRETCH_PROCESSOR, TAP_PROCESSOR, WORKLET_FILES } from "./worklets";

const DECK_POST_MS = 200;
const RESEEK_DELAY_SECONDS = 0.13;
const ALIGNED_HANDBACK_MS = 100;
/** The recording of the outgoing element located in its song's window. */
const TAP_SECONDS = 0.5;
const TAP_SEARCH_SECONDS = 0.3;
const TAP_TIMEOUT_MS = 1500;
const FOLLOW_EVERY_MS = 700;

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
  /** The outgoing element's graph source, where its sound can be recorded. */
  outgoingSource?: AudioNode;
}

export interface RunningStretch {
  stop(): void;
  handBackNow(): void;
  shift(seconds: number): void;
}

/**
 * Records TAP_SECONDS of what `source` feeds the graph and locates it in the
 * song's window: `done` gets the window time less the context time (null
 * when not found or after TAP_TIMEOUT_MS). `guessLead` is that difference
 * as far as it is known. Returns a cancel function.
 */
function measureLead(
  ctx: AudioContext,
  source: AudioNode,
  window: StretchWindow,
  guessLead: () => number,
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
    const found = locateCapture(d.samples, window.left, (startTime + guessLead()) * sr, TAP_SEARCH_SECONDS * sr);
    finish(found ? found.frame / sr - startTime : null);
  };
  source.connect(tap);
  tap.connect(mute).connect(ctx.destination);
  return cancel;
}

export class MixStretcher {
  private readonly windows = new StretchWindowStore();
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
    const held = this.windows.get(trackId);
    // held again: the most recent, so that the other song's window is the one to go
    if (held) return this.windows.put(trackId, held), ready;
    let window: StretchWindow | null = null;
    try {
      window = await loadStretchWindow(address, this.ctx, signal, this.fetcher);
    } catch {
      window = null;
    }
    if (window) this.windows.put(trackId, window);
    return (await ready) && window !== null;
  }

  canStretch(plan: MixPlan | null | undefined): boolean {
    if (!planNeedsStretch(plan)) return true;
    const w = this.windows.get(plan.toTrackId);
    return !!w && this.moduleReady && stretchTiming(plan).endSeconds + 1 < w.seconds;
  }

  /**
   * Starts the stretched copy of the incoming song; null when it cannot be
   * rendered. When the outgoing song's window holds its position, the copy
   * waits until a short recording of what the outgoing element feeds the
   * graph was located in that window: its reported position can be off by
   * more than a beat's tenth.
   */
  startStretch(outgoing: HTMLMediaElement, incoming: HTMLMediaElement, plan: MixPlan, path: ElementPath): RunningStretch | null {
    const w = this.windows.get(plan.toTrackId);
    if (!planNeedsStretch(plan) || !w || !this.moduleReady) return null;
    const ctx = this.ctx;
    const first = planStretchStart(plan, outgoing.currentTime, incoming.currentTime, ctx.currentTime, w.seconds);
    if (!first) return null;
    const from = this.windows.get(plan.fromTrackId);
    const source = path.outgoingSource;
    // whether the window still holds a recording made `lead` after the context time now
    const held = (lead: number) => !!from && ctx.currentTime + lead + TAP_SECONDS + TAP_SEARCH_SECONDS < from.seconds;
    if (!from || !source || !held(outgoing.currentTime - ctx.currentTime))
      return this.begin(outgoing, incoming, plan, path, w, first, null);

    let running: RunningStretch | null = null;
    let cancelled = false;
    let cancelMeasure = measureLead(ctx, source, from, () => outgoing.currentTime - ctx.currentTime, (lead) => {
      if (cancelled) return;
      const now = ctx.currentTime;
      // where the outgoing element is found, else its reported position
      const at = lead === null ? outgoing.currentTime : now + lead;
      const s = planStretchStart(plan, at, incoming.currentTime, now, w.seconds);
      running = s ? this.begin(outgoing, incoming, plan, path, w, s, lead) : null;
      if (running && lead !== null) follow(lead, lead, s!.T0 + plan.durationSeconds);
    });
    // during the mix the outgoing element's sound slips against the context
    // clock: it is located again now and then and the copy follows it
    const follow = (lead0: number, last: number, until: number) => {
      const timer = setTimeout(() => {
        if (cancelled || ctx.currentTime + TAP_SECONDS > until || !held(last)) return;
        cancelMeasure = measureLead(ctx, source, from, () => last, (lead) => {
          if (cancelled) return;
          if (lead !== null) running?.shift(lead - lead0);
          follow(lead0, lead ?? last, until);
        });
      }, FOLLOW_EVERY_MS);
      cancelMeasure = () => clearTimeout(timer);
    };
    return {
      stop() {
        cancelled = true;
        cancelMeasure();
        running?.stop();
      },
      handBackNow() {
        running?.handBackNow();
      },
      shift() {},
    };
  }

  private begin(
    outgoing: HTMLMediaElement,
    incoming: HTMLMediaElement,
    plan: MixPlan,
    path: ElementPath,
    w: StretchWindow,
    s: StretchStart,
    lead: number | null,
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
    const direct = ctx.createGain();
    const stretched = ctx.createGain();
    path.source.disconnect(path.loudness);
    path.source.connect(direct).connect(path.loudness);
    node.connect(stretched).connect(path.loudness);
    const swap = (from: AudioParam, to: AudioParam, at: number) => {
      from.cancelScheduledValues(at);
      to.cancelScheduledValues(at);
      from.setValueAtTime(1, at);
      to.setValueAtTime(0, at);
      from.linearRampToValueAtTime(0, at + SEAM_SECONDS);
      to.linearRampToValueAtTime(1, at + SEAM_SECONDS);
    };
    direct.gain.value = 1;
    stretched.gain.value = 0;
    swap(direct.gain, stretched.gain, s.T0);
    swap(stretched.gain, direct.gain, s.T1);
    let handedBack = false;
    const handBackNow = () => {
      const at = ctx.currentTime + 0.005;
      if (handedBack || at >= s.T1) return;
      handedBack = true;
      swap(stretched.gain, direct.gain, Math.max(at, s.T0 + SEAM_SECONDS));
    };

    let stopped = false;
    let ignoreSeeking = false;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const post = setInterval(() => {
      if (!incoming.paused && incoming.readyState >= 3) node.port.postMessage({ deckSeconds: incoming.currentTime });
    }, DECK_POST_MS);
    const events = ["pause", "seeking", "emptied", "ended"] as const;
    const onEvent = (e: Event) => {
      if (e.type === "seeking" && ignoreSeeking) {
        ignoreSeeking = false;
        return;
      }
      stop();
    };
    const stop = () => {
      if (stopped) return;
      stopped = true;
      clearInterval(post);
      timers.forEach(clearTimeout);
      for (const t of events) incoming.removeEventListener(t, onEvent);
      node.port.postMessage("stop");
      node.disconnect();
      stretched.disconnect();
      direct.disconnect();
      try {
        path.source.disconnect();
      } catch {
        // already apart
      }
      path.source.connect(path.loudness);
    };
    for (const t of events) incoming.addEventListener(t, onEvent);
    node.port.onmessage = (e: MessageEvent) => {
      if ((e.data as { type?: string } | null)?.type !== "aligned") return;
      handBackNow();
      timers.push(setTimeout(stop, ALIGNED_HANDBACK_MS));
    };
    if (s.reseek)
      timers.push(
        setTimeout(() => {
          if (stopped) return;
          ignoreSeeking = true;
          incoming.currentTime = s.L + (ctx.currentTime - s.T0);
        }, RESEEK_DELAY_SECONDS * 1000),
      );
    timers.push(setTimeout(stop, Math.max(0, (s.T1 + 0.1 - ctx.currentTime) * 1000)));
    // the outgoing element's sound moved by `seconds` since the copy started
    const shift = (seconds: number) => {
      if (!stopped && lead !== null) node.port.postMessage({ shiftSeconds: seconds });
    };
    return { stop, handBackNow, shift };
  }
}
