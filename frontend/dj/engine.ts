// The conductor of the DJ page: owns both decks and the sample bank, runs the
// 20 ms control tick (decks, crossfader glide, return to tempo, automatic
// mix), chooses the outputs, hands the engine's reports to the decks and
// releases the native engine when the page closes. Native calls other than
// message batches go through one promise queue.
import { Channel, invoke } from "../core/bridge";
import { Changes } from "../core/store";
import { audio, clamp, finite, inOrder, now, PeakMeter } from "./audio";
import { DjDeck, type DeckReport } from "./deck";
import { crossfaderGains, planMix, type MixPlan, type PlanOptions } from "./mix";
import { phaseCorrection, syncRate } from "./rules";
import {
  latencyOfStatus,
  messageTransit,
  noteRoundTrip,
  outputLatency,
  setOutputLatency,
  type LatencyStatus,
} from "./sampler/latency";
import { SilentSampleBank, type SampleBank } from "./samples";
import type { DjSettings } from "./settings";
import type { DjTrack } from "./tracks";

export const TICK_MS = 20;
export const GLIDE_MS = 600;
export const RETURN_MS = 8000;
export const REPLAN_MS = 1000;
/**
 * How far ahead of the planned bar, in the outgoing song's rendered ms, a transition is sent: the incoming
 * deck's start waits in the renderer for the bar (a cued "play"), so a late tick or a slow message only has
 * to arrive within this much.
 */
export const CUE_AHEAD_MS = 500;
export const MAX_TEMPO_CHANGE = 0.12;
/** How often the renderer's lead over the audible position is read again, ms. */
export const LATENCY_READ_MS = 2000;

export interface AutoMixState {
  enabled: boolean;
  mixing: boolean;
  progress: number;
  outgoing: number | null;
  plan: MixPlan | null;
}

export interface EngineState {
  masterDeck: number;
  crossfader: number;
  volume: number;
  headsetVolume: number;
  headsetMix: number;
  settings: DjSettings;
  auto: AutoMixState;
}

export interface OutputChoice {
  id: string;
  label: string;
}

interface MeterReport {
  decks: DeckReport[];
  master_peak: number;
}

interface Transition {
  out: DjDeck;
  inc: DjDeck;
  plan: MixPlan;
  from: number;
  to: number;
  startedAt: number;
}

/** The output devices in the native order; none when the call fails. */
export async function listOutputs(): Promise<OutputChoice[]> {
  try {
    const outputs = await invoke<{ id: string; name: string }[]>("audio_list_outputs");
    return (outputs ?? []).map((o) => ({ id: String(o.id), label: String(o.name) }));
  } catch {
    return [];
  }
}

/** The desktop lists device names without asking. */
export function revealOutputs(): Promise<boolean> {
  return Promise.resolve(true);
}

declare global {
  interface Window {
    __MORVINK_SELFTEST__?: unknown;
  }
}

export class DjEngine extends Changes {
  readonly decks: [DjDeck, DjDeck];
  readonly samples: SampleBank;
  readonly masterMeter = new PeakMeter();
  nextTrack: ((deck: number) => DjTrack | null | Promise<DjTrack | null>) | null = null;
  state: EngineState;
  private faderGlide: { from: number; to: number; start: number; ms: number } | null = null;
  private mix: Transition | null = null;
  private returning: { deck: DjDeck; left: number } | null = null;
  private requestingNext = false;
  private manualPending = false;
  private lastPlanAt = -Infinity;
  private latencyReadAt = -Infinity;
  private readingLatency = false;
  private lastTick: number;
  private timer: ReturnType<typeof setInterval> | null = null;
  private reports: Channel<MeterReport>;

  constructor(settings: DjSettings, samples: SampleBank = new SilentSampleBank()) {
    super();
    this.decks = [new DjDeck(0, () => this.replan(true)), new DjDeck(1, () => this.replan(true))];
    this.samples = samples;
    for (const deck of this.decks) deck.samples = samples;
    this.decks[0].peer = this.decks[1];
    this.decks[1].peer = this.decks[0];
    this.state = {
      masterDeck: 0,
      crossfader: 0,
      volume: 0.9,
      headsetVolume: 0.8,
      headsetMix: 0,
      settings,
      auto: { enabled: false, mixing: false, progress: 0, outgoing: null, plan: null },
    };
    if (typeof window !== "undefined" && window.__MORVINK_SELFTEST__)
      (window as unknown as { __MORVINK_ENGINE__: unknown }).__MORVINK_ENGINE__ = this;
    this.applyOutputs();
    audio({ type: "limiter", on: settings.limiter });
    audio({ type: "volume", value: 0.81 });
    audio({ type: "headsetVolume", value: 0.64 });
    this.reports = new Channel<MeterReport>((r) => this.onReport(r));
    inOrder(() => invoke("audio_subscribe", { onReport: this.reports })).catch(() => {});
    this.readLatency(now() * 1000);
    for (const deck of this.decks) {
      deck.applySettings(settings);
      deck.setKeyLock(settings.keyLock);
    }
    this.updateFader();
    this.lastTick = now() * 1000;
    this.timer = setInterval(() => this.tick(), TICK_MS);
  }

  private patch(partial: Partial<EngineState>): void {
    this.state = { ...this.state, ...partial };
    this.emit();
  }

  private patchAuto(partial: Partial<AutoMixState>): void {
    this.patch({ auto: { ...this.state.auto, ...partial } });
  }

  private onReport(r: MeterReport): void {
    this.masterMeter.peak = finite(r?.master_peak) ?? 0;
    r?.decks?.forEach((d, i) => this.decks[i]?.report(d));
  }

  private applyOutputs(): void {
    const { masterDevice, headsetDevice } = this.state.settings;
    inOrder(() => invoke("audio_set_devices", { master: masterDevice, headset: headsetDevice })).catch(
      (error: unknown) => console.error("[dj] outputs", error),
    );
  }

  // ---- crossfader, master and headset -------------------------------------------------

  private updateFader(): void {
    const [a, b] = crossfaderGains(this.state.crossfader, this.state.settings.crossfaderCurve);
    audio({ type: "faderCurve", curve: this.state.settings.crossfaderCurve });
    audio({ type: "output", deck: 0, gain: a });
    audio({ type: "output", deck: 1, gain: b });
  }

  moveFader(position: number): void {
    if (!Number.isFinite(position)) return;
    this.patch({ crossfader: clamp(position, -1, 1) });
    this.updateFader();
  }

  setCrossfader(position: number): void {
    this.faderGlide = null;
    if (this.mix) this.finishMix(false);
    this.moveFader(position);
  }

  glideCrossfader(position: number): void {
    if (!Number.isFinite(position)) return;
    if (this.mix) this.finishMix(false);
    this.faderGlide = { from: this.state.crossfader, to: clamp(position, -1, 1), start: now() * 1000, ms: GLIDE_MS };
  }

  setVolume(value: number): void {
    if (!Number.isFinite(value)) return;
    const v = clamp(value, 0, 1);
    this.patch({ volume: v });
    audio({ type: "volume", value: v * v });
  }

  setHeadsetVolume(value: number): void {
    if (!Number.isFinite(value)) return;
    const v = clamp(value, 0, 1);
    this.patch({ headsetVolume: v });
    audio({ type: "headsetVolume", value: v * v });
  }

  setHeadsetMix(value: number): void {
    if (!Number.isFinite(value)) return;
    const b = clamp(value, 0, 1);
    this.patch({ headsetMix: b });
    audio({ type: "headsetMix", cue: Math.cos((b * Math.PI) / 2), master: Math.sin((b * Math.PI) / 2) });
  }

  toggleCue(deck: DjDeck | number): void {
    const d = typeof deck === "number" ? this.decks[deck] : deck;
    d?.setPfl(!d.state.pfl);
  }

  // ---- master and sync ----------------------------------------------------------------------

  setMaster(index: number): void {
    const deck = this.decks[index];
    if (!deck) return;
    deck.setSynced(false);
    this.patch({ masterDeck: index });
  }

  sync(deck: DjDeck | number): void {
    const d = typeof deck === "number" ? this.decks[deck] : deck;
    if (!d) return;
    if (d.state.synced) {
      d.setSynced(false);
      return;
    }
    const leader = this.decks[1 - d.index];
    if (this.state.masterDeck === d.index) this.patch({ masterDeck: leader.index });
    const lead = leader.syncBpm();
    const own = d.baseBpm();
    if (leader.state.status !== "ready" || !lead || !own) return;
    d.setRateExact(syncRate(lead, own));
    const error = phaseCorrection(leader.state.beatsMs, leader.position() * 1000, d.state.beatsMs, d.position() * 1000);
    if (Math.abs(error) > 0.015) d.seek(d.position() + error);
    leader.setSynced(false);
    d.setSynced(true);
  }

  liveDeck(): DjDeck | null {
    const playing = this.decks.filter((d) => d.state.playing);
    if (playing.length === 1) return playing[0];
    const ready = this.decks.filter((d) => d.state.status === "ready");
    if (ready.length === 1) return ready[0];
    if (ready.length === 0) return null;
    return this.state.crossfader > 0 ? this.decks[1] : this.decks[0];
  }

  // ---- control tick ------------------------------------------------------------------------

  tick(): void {
    const t = now() * 1000;
    const elapsed = t - this.lastTick;
    this.lastTick = t;
    this.followMaster();
    this.decks[0].tick(this.decks[1]);
    this.decks[1].tick(this.decks[0]);
    if (this.faderGlide) {
      const g = this.faderGlide;
      const v = Math.min(1, (t - g.start) / g.ms);
      const e = v * v * (3 - 2 * v);
      this.moveFader(g.from + (g.to - g.from) * e);
      if (v >= 1) this.faderGlide = null;
    }
    this.stepReturn(elapsed);
    if (t - this.latencyReadAt >= LATENCY_READ_MS) this.readLatency(t);
    if (this.mix) {
      this.advanceMix();
      return;
    }
    this.replan(false);
    const outgoing = this.state.auto.outgoing;
    if (outgoing === null) return;
    const out = this.decks[outgoing];
    const inc = this.decks[1 - outgoing];
    if (this.state.auto.enabled && inc.state.status === "empty") void this.fetchNext(inc);
    const plan = this.state.auto.plan;
    if (
      plan &&
      (this.state.auto.enabled || this.manualPending) &&
      out.state.playing &&
      inc.state.status === "ready" &&
      this.renderedMs(out) >= plan.outStartMs - CUE_AHEAD_MS
    )
      this.startMix(out, inc, plan);
  }

  /**
   * Where in a deck's song a message sent now is carried out, ms: the
   * reported position is what is audible, the renderer is the output latency
   * further on, and the report and the message each spend a while on the way
   * (a status round trip). A transition leaves CUE_AHEAD_MS of it before its
   * planned bar.
   */
  renderedMs(deck: DjDeck): number {
    return (deck.position() + (outputLatency() + messageTransit()) * deck.liveRate()) * 1000;
  }

  private readLatency(t: number): void {
    if (this.readingLatency) return;
    this.readingLatency = true;
    this.latencyReadAt = t;
    inOrder(async () => {
      const sent = now();
      const status = await invoke<LatencyStatus>("audio_status");
      noteRoundTrip(now() - sent);
      return status;
    })
      .then((status) => {
        const seconds = latencyOfStatus(status);
        if (seconds !== null) setOutputLatency(seconds);
      })
      .catch(() => {})
      .finally(() => {
        this.readingLatency = false;
      });
  }

  private followMaster(): void {
    if (this.mix) return;
    const master = this.decks[this.state.masterDeck];
    const other = this.decks[1 - this.state.masterDeck];
    if (other.state.synced) return;
    const masterLive = master.state.status === "ready" && master.state.playing;
    if (!masterLive && other.state.status === "ready" && other.state.playing) this.patch({ masterDeck: other.index });
  }

  private stepReturn(elapsed: number): void {
    const back = this.returning;
    if (!back) return;
    if (!back.deck.state.playing || this.mix) {
      this.returning = null;
      return;
    }
    const r = back.deck.rate();
    const left = Math.max(0, back.left - elapsed);
    const next = left > 0 ? r + (1 - r) * Math.min(1, elapsed / back.left) : 1;
    if (Math.abs(next - r) >= 0.0015 || left === 0) back.deck.setRateExact(next);
    this.returning = left > 0 ? { deck: back.deck, left } : null;
  }

  // ---- planning ------------------------------------------------------------------------------

  planOptions(earliest: boolean): PlanOptions {
    const s = this.state.settings;
    return { bars: s.mixBars, avoidVocals: s.avoidVocals, earliest, maxTempoChange: MAX_TEMPO_CHANGE };
  }

  replan(force = false): void {
    if (this.mix) return;
    if (this.manualPending && !force) return;
    const t = now() * 1000;
    if (!force && t - this.lastPlanAt < REPLAN_MS) return;
    this.lastPlanAt = t;
    if (force) this.manualPending = false;
    const out = this.liveDeck();
    const outSide = out?.mixSide();
    const incSide = out ? this.decks[1 - out.index].mixSide() : null;
    const plan = out && outSide && incSide ? planMix(outSide, incSide, this.planOptions(false)) : null;
    const auto = this.state.auto;
    if (!plan) {
      if (auto.plan || auto.outgoing !== (out?.index ?? null))
        this.patchAuto({ plan: null, outgoing: out?.index ?? null });
      return;
    }
    if (
      !auto.plan ||
      auto.plan.outStartMs !== plan.outStartMs ||
      auto.plan.inCueMs !== plan.inCueMs ||
      auto.outgoing !== out!.index
    )
      this.patchAuto({ plan, outgoing: out!.index });
  }

  mixNow(): void {
    const out = this.liveDeck();
    if (!out) return;
    const inc = this.decks[1 - out.index];
    if (!out.mixSide() || !inc.mixSide()) return;
    if (!out.state.playing) out.play();
    const plan = planMix(out.mixSide()!, inc.mixSide()!, this.planOptions(true));
    if (!plan) return;
    this.manualPending = true;
    this.patchAuto({ plan, outgoing: out.index });
  }

  setAutoMix(on: boolean): void {
    this.patchAuto({ enabled: on });
    const live = this.liveDeck();
    if (on && live) {
      if (!live.state.playing) live.play();
      this.moveFader(live.index === 0 ? -1 : 1);
    }
    this.replan(true);
  }

  private async fetchNext(deck: DjDeck): Promise<void> {
    if (this.requestingNext || !this.nextTrack) return;
    this.requestingNext = true;
    try {
      const track = await this.nextTrack(deck.index);
      if (track) await deck.load(track);
    } catch (error) {
      console.error("[dj] next track", error);
    } finally {
      this.requestingNext = false;
    }
  }

  // ---- transitions -----------------------------------------------------------------------------

  private startMix(out: DjDeck, inc: DjDeck, plan: MixPlan): void {
    this.faderGlide = null;
    inc.setRateExact(plan.inRate);
    inc.setSynced(false);
    inc.seek(plan.inCueMs / 1000);
    const from = out.index === 0 ? -1 : 1;
    this.moveFader(from);
    // The renderer starts the incoming deck on the frame the outgoing song reaches the bar; the fader
    // travels from there.
    const bar = plan.outStartMs / 1000;
    inc.playOnCue(out, bar);
    this.manualPending = false;
    this.mix = { out, inc, plan, from, to: -from, startedAt: Math.max(bar, out.position()) };
    if (plan.beatmatch) inc.setSynced(true);
    if (this.state.settings.bassSwap) inc.setAutoEq(-1);
    this.patchAuto({ mixing: true, progress: 0 });
  }

  private advanceMix(): void {
    const m = this.mix!;
    const n = clamp((m.out.position() - m.startedAt) / (m.plan.outSpanMs / 1000), 0, 1);
    const done = n >= 1 || !m.out.state.playing;
    const target = m.from + (m.to - m.from) * n;
    if (done || Math.abs(target - this.state.crossfader) > 0.004) this.moveFader(target);
    if (this.state.settings.bassSwap && n >= 0.5) {
      m.inc.setAutoEq(null);
      m.out.setAutoEq(-1);
    }
    if (Math.abs(n - this.state.auto.progress) > 0.01) this.patchAuto({ progress: n });
    if (done) this.finishMix(true);
  }

  private finishMix(completed: boolean): void {
    const m = this.mix;
    if (!m) return;
    this.mix = null;
    m.out.setAutoEq(null);
    m.inc.setAutoEq(null);
    m.inc.setSynced(false);
    if (completed) {
      this.moveFader(m.to);
      m.out.pause();
      if (this.state.settings.returnToTempo && Math.abs(m.inc.rate() - 1) > 0.001)
        this.returning = { deck: m.inc, left: RETURN_MS };
    }
    this.patchAuto({ mixing: false, progress: 0, plan: null, outgoing: m.inc.index });
    this.replan(true);
    if (completed && this.state.auto.enabled) void this.fetchNext(m.out);
  }

  // ---- settings and end ------------------------------------------------------------------------

  applySettings(settings: DjSettings): void {
    const previous = this.state.settings;
    this.patch({ settings });
    if (settings.masterDevice !== previous.masterDevice || settings.headsetDevice !== previous.headsetDevice)
      this.applyOutputs();
    if (settings.limiter !== previous.limiter) audio({ type: "limiter", on: settings.limiter });
    for (const deck of this.decks) deck.applySettings(settings);
    this.updateFader();
    this.replan(true);
  }

  dispose(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    for (const deck of this.decks) deck.dispose();
    inOrder(() => invoke("audio_release")).catch(() => {});
  }
}
