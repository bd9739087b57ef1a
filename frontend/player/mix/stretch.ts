// Tempo-matched playback of the incoming song: the stretch worklet plays a
// decoded window of it at the plan's rate while its real element plays at
// rate 1, glides back to rate 1 and hands the song back to the element once
// both meet. `prepareStretch` loads the module and the window ahead of time;
// `canStretch` says whether a plan can be rendered. [main]
import { splitPath, type ElementPath } from "./elementPath";
import { copyOf, measureLead, playOutgoingCopy, TAP_SEARCH_SECONDS, TAP_SECONDS } from "./outgoingCopy";
import type { MixPlan } from "./planner";
import { runStretch, type RunningStretch, type StretchStart } from "./runningStretch";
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
  solveGlideSeconds,
  STRETCH_EXTRA_SECONDS,
  STRETCH_LEAD_SECONDS,
  stretchTiming,
} from "./timing";
import { audioScriptUrl, WORKLET_FILES } from "./worklets";

export type { ElementPath } from "./elementPath";
export type { RunningStretch, StretchStart } from "./runningStretch";

/** How much longer than the mix the outgoing copy lasts. */
const COPY_MARGIN_SECONDS = 2;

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
    if (!ref || !outgoingPath) return runStretch(ctx, incoming, plan, split, w, first);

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
      running = runStretch(ctx, incoming, plan, split, w, s);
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
}
