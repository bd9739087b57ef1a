// One deck of the DJ page: it decides what the native engine plays on its
// channel and sends it as engine messages. Positions come back through the
// engine's reports and count only when they carry the deck's latest `seq`, so
// a moved deck never shows its old position. Everything runs on the page's
// event loop; state is replaced, never changed in place.
import { Channel, invoke } from "../core/bridge";
import { Changes } from "../core/store";
import { audio, clamp, db, finite, now, PeakMeter, sameOriginAudio, type Message } from "./audio";
import { rhythmBeats, suggestCues, suggestCuesByEnergy, type MixSide } from "./mix";
import {
  assembleGrid,
  beatIndexAt,
  constantGrid,
  nearestBeatMs,
  phaseCorrection,
  shiftCamelot,
  syncRate,
  type VocalRegion,
} from "./rules";
import type { SampleBank } from "./samples";
import { clearSamplePattern, hasSamplePattern, playSample, tickRepeats } from "./sampler/patterns";
import { DEFAULT_DJ_SETTINGS, type DjSettings } from "./settings";
import type { DjTrack } from "./tracks";
import { fetchStoredAnalysis } from "../desktop";

export const DEFAULT_BEAT = 0.5;
export const DECK_FX = ["roll", "brake", "reverse", "masher", "looper", "pitcher", "speed"];
export const MIXER_KEYS = ["gain", "eq", "filter", "volume", "autoEq", "pfl"] as const;

export interface DeckLoop {
  start: number;
  end: number;
  beats: number | null;
}

export interface DeckPeaks {
  low: Uint8Array;
  mid: Uint8Array;
  high: Uint8Array;
  seconds: number;
}

export interface SampleHit {
  slot: number;
  beat: number;
}

export type DeckStatus = "empty" | "loading" | "ready" | "error";
export type EqBand = "high" | "mid" | "low";

export interface DeckState {
  track: DjTrack | null;
  status: DeckStatus;
  progress: number;
  playing: boolean;
  duration: number;
  tempo: number;
  tempoRange: number;
  keyLock: boolean;
  synced: boolean;
  bpm: number | null;
  listedBpm: number | null;
  lufs: number | null;
  autoGainDb: number;
  autoEq: number | null;
  estimated: boolean;
  camelot: string | null;
  standardKey: string | null;
  beatsMs: number[];
  downbeatsMs: number[];
  vocals: VocalRegion[] | null;
  startMs: number;
  endMs: number;
  peaks: DeckPeaks | null;
  cue: number;
  hotCues: (number | null)[];
  loop: DeckLoop | null;
  gain: number;
  eq: { high: number; mid: number; low: number };
  filter: number;
  volume: number;
  effect: string | null;
  effectAmount: number;
  effectX: number;
  padMode: string;
  vinyl: boolean;
  slip: boolean;
  quant: boolean;
  sampleBeat: boolean;
  sampleLoop: boolean;
  sampleManual: boolean;
  sampleHits: SampleHit[];
  sampleArmBeat: number | null;
  sampleDeck: boolean;
  sampleSnap: number;
  loopSizeAuto: boolean;
  fxBeat: boolean;
  loopIn: number | null;
  tapped: boolean;
  pfl: boolean;
  loopSize: number;
}

export interface DeckReport {
  position: number;
  seq: number;
  ended_seq: number;
  peak: number;
  pre_peak: number;
}

interface LoadAnswer {
  duration: number;
  peaks: { low: number[]; mid: number[]; high: number[] };
}

const KEPT = [
  "tempoRange",
  "keyLock",
  "gain",
  "eq",
  "filter",
  "volume",
  "effect",
  "effectAmount",
  "effectX",
  "padMode",
  "vinyl",
  "slip",
  "quant",
  "sampleBeat",
  "sampleLoop",
  "sampleManual",
  "sampleHits",
  "sampleDeck",
  "sampleSnap",
  "fxBeat",
  "pfl",
  "loopSize",
] as const;

const INFO_KEYS = ["status", "cue", "hotCues", "padMode", "vinyl", "quant", "bpm", "loopSize", "loopIn"];

export function blank(keyLock: boolean): DeckState {
  return {
    track: null,
    status: "empty",
    progress: 0,
    playing: false,
    duration: 0,
    tempo: 0,
    tempoRange: DEFAULT_DJ_SETTINGS.tempoRange,
    keyLock,
    synced: false,
    bpm: null,
    listedBpm: null,
    lufs: null,
    autoGainDb: 0,
    autoEq: null,
    estimated: false,
    camelot: null,
    standardKey: null,
    beatsMs: [],
    downbeatsMs: [],
    vocals: null,
    startMs: 0,
    endMs: 0,
    peaks: null,
    cue: 0,
    hotCues: Array(8).fill(null),
    loop: null,
    gain: 0,
    eq: { high: 0, mid: 0, low: 0 },
    filter: 0,
    volume: 0.85,
    effect: null,
    effectAmount: 0.5,
    effectX: 0.5,
    padMode: "cues",
    vinyl: true,
    slip: false,
    quant: true,
    sampleBeat: true,
    sampleLoop: false,
    sampleManual: false,
    sampleHits: [],
    sampleArmBeat: null,
    sampleDeck: false,
    sampleSnap: 1,
    loopSizeAuto: false,
    fxBeat: true,
    loopIn: null,
    tapped: false,
    pfl: false,
    loopSize: 4,
  };
}

/** EQ knob (-1..1) to decibels: a kill at -1, 26 dB of cut below 0, 6 dB of boost above. */
export function eqDb(v: number): number {
  if (v <= -1) return -40;
  return v < 0 ? 26 * v : 6 * v;
}

/** Filter knob to the two corner frequencies, with a dead zone of ±0.02. */
export function filterCorners(f: number): { lowpass: number; highpass: number } {
  const v = Math.abs(f) < 0.02 ? 0 : f;
  return {
    lowpass: v < 0 ? 20000 * Math.pow(200 / 20000, -v) : 20000,
    highpass: v > 0 ? 10 * Math.pow(8000 / 10, v) : 10,
  };
}

type Grid = Pick<DeckState, "bpm" | "listedBpm" | "beatsMs" | "downbeatsMs" | "estimated">;

export class DjDeck extends Changes {
  readonly index: number;
  onLoaded: () => void;
  readonly meter = new PeakMeter();
  readonly preMeter = new PeakMeter();
  peer: DjDeck | null = null;
  samples: SampleBank | null = null;
  settings: DjSettings = DEFAULT_DJ_SETTINGS;
  state: DeckState;
  private clock = { position: 0, time: 0, seq: 0 };
  private seq = 0;
  private loadToken: AbortController | null = null;
  private scrub: { seconds: number; resume: boolean } | null = null;
  private speed = 1;
  private brake = 1;
  private nudge = 0;
  private correction = 0;
  private roll: { position: number; at: number; slip: boolean; loop: boolean } | null = null;
  private slipLoop: { position: number; at: number } | null = null;
  private slipScratch: { position: number; at: number } | null = null;
  private lastTick = 0;
  private lastCuePress = -Infinity;
  private lastMash = 0;
  private hitTimer: ReturnType<typeof setInterval> | null = null;
  private fxBeatTimer: ReturnType<typeof setTimeout> | null = null;
  private taps: number[] = [];
  private analysedGrid: Grid | null = null;

  constructor(index: number, onLoaded: () => void = () => {}) {
    super();
    this.index = index;
    this.onLoaded = onLoaded;
    this.state = blank(true);
    this.lastTick = now() * 1000;
    this.applyMix();
    this.writeRate();
    this.send({ type: "stopTime", seconds: this.settings.stopSeconds });
    this.patch({ status: "empty" });
  }

  private send(message: Message): void {
    audio({ ...message, deck: this.index });
  }

  private ready(): boolean {
    return this.state.status === "ready";
  }

  private hasGrid(): boolean {
    return this.state.beatsMs.length > 0;
  }

  // ---- position clock ------------------------------------------------------

  place(position: number): number {
    this.seq += 1;
    this.clock = { position, time: now(), seq: this.seq };
    return this.seq;
  }

  position(): number {
    if (this.scrub) return this.scrub.seconds;
    if (!this.state.playing) return this.clock.position;
    const run = Math.max(0, now() - this.clock.time) * this.liveRate();
    const p = this.clock.position + (this.state.effect === "reverse" ? -run : run);
    return Math.max(0, this.state.duration > 0 ? Math.min(p, this.state.duration) : p);
  }

  private anchor(): void {
    this.clock = { position: this.position(), time: now(), seq: this.clock.seq };
  }

  report(r: DeckReport): void {
    this.meter.peak = finite(r.peak) ?? 0;
    this.preMeter.peak = finite(r.pre_peak) ?? 0;
    if (r.seq !== this.seq || this.scrub) return;
    if (r.ended_seq === this.seq && this.state.playing) {
      this.clock = { position: this.state.duration, time: now(), seq: r.seq };
      this.patch({ playing: false });
    } else if (finite(r.position) !== null) {
      this.clock = { position: r.position, time: now(), seq: r.seq };
    }
  }

  // ---- rates and queries -----------------------------------------------------

  rate(): number {
    return 1 + this.state.tempo / 100;
  }

  liveRate(): number {
    return clamp((this.rate() + this.nudge + this.correction) * this.brake * this.speed, 0.07, 4);
  }

  effectiveBpm(): number | null {
    return this.state.bpm ? this.state.bpm * this.rate() : null;
  }

  baseBpm(): number | null {
    return this.state.listedBpm || this.state.bpm || null;
  }

  syncBpm(): number | null {
    const b = this.baseBpm();
    return b ? b * this.rate() : null;
  }

  displayBpm(): number | null {
    const b = (this.state.listedBpm || this.state.bpm || 0) * this.rate();
    return b || null;
  }

  displayKey(): string | null {
    return this.state.keyLock ? this.state.camelot : shiftCamelot(this.state.camelot, this.rate());
  }

  beatSeconds(): number {
    return this.state.bpm ? 60 / this.state.bpm : DEFAULT_BEAT;
  }

  secondsToBeat(): number | null {
    if (!this.state.playing || !this.hasGrid()) return null;
    const beats = this.state.beatsMs;
    const ms = this.position() * 1000;
    const next = beats[beatIndexAt(beats, ms) + 1];
    return next === undefined ? null : (next - ms) / 1000 / this.liveRate();
  }

  snap(s: number): number {
    return this.state.quant && this.hasGrid() ? nearestBeatMs(this.state.beatsMs, s * 1000) / 1000 : s;
  }

  onBeat(s: number): number {
    const peer = this.peer;
    if (peer && peer.state.playing && peer.hasGrid() && this.hasGrid())
      return s + phaseCorrection(peer.state.beatsMs, peer.position() * 1000, this.state.beatsMs, s * 1000);
    return this.hasGrid() ? nearestBeatMs(this.state.beatsMs, s * 1000) / 1000 : s;
  }

  cueBlinks(): boolean {
    return this.ready() && !this.state.playing && Math.abs(this.position() - this.state.cue) > 0.02;
  }

  // ---- state ------------------------------------------------------------------

  patch(partial: Partial<DeckState>): void {
    let slipReturn: number | null = null;
    if ("loop" in partial) {
      const loop = partial.loop ?? null;
      this.send({ type: "loop", start: loop?.start ?? null, end: loop?.end ?? null, beats: loop?.beats ?? null });
      const was = this.state.loop;
      if (!was && loop && this.state.slip && this.state.playing && !this.roll)
        this.slipLoop = { position: this.position(), at: now() };
      if (was && !loop && this.slipLoop) {
        slipReturn = this.slipLoop.position + (now() - this.slipLoop.at) * this.rate();
        this.slipLoop = null;
      }
    }
    this.state = { ...this.state, ...partial };
    if ("beatsMs" in partial) this.send({ type: "grid", beats: this.state.beatsMs });
    if (INFO_KEYS.some((k) => k in partial)) this.sendInfo();
    this.emit();
    if (slipReturn !== null && this.state.playing) this.seek(slipReturn);
  }

  private sendInfo(): void {
    const s = this.state;
    this.send({
      type: "deckInfo",
      ready: s.status === "ready",
      padMode: s.padMode,
      cue: s.cue,
      hotCues: s.hotCues,
      vinyl: s.vinyl,
      quant: s.quant,
      bpm: s.bpm,
      loopSize: s.loopSize,
      loopIn: s.loopIn,
    });
  }

  writeRate(): void {
    this.anchor();
    this.send({
      type: "rate",
      rate: this.liveRate(),
      keyLock: this.state.keyLock && this.brake === 1 && this.speed === 1,
      tempoRange: this.state.tempoRange,
      base: this.rate(),
      nudge: this.nudge,
      correction: this.correction,
      scale: this.brake * this.speed,
      lock: this.state.keyLock,
    });
  }

  // ---- loading ------------------------------------------------------------------

  async load(track: DjTrack): Promise<void> {
    this.loadToken?.abort();
    const token = new AbortController();
    this.loadToken = token;
    const wasPlaying = this.state.playing;
    this.send({ type: "unload" });
    this.place(0);
    this.correction = 0;
    this.nudge = 0;
    this.scrub = null;
    if (this.state.effect && DECK_FX.includes(this.state.effect)) this.setEffect(null);
    const old = this.state;
    const next = blank(old.keyLock);
    for (const key of KEPT) (next as unknown as Record<string, unknown>)[key] = old[key];
    if (next.effect && DECK_FX.includes(next.effect)) next.effect = null;
    this.state = { ...next, track, status: "loading", tempo: 0 };
    this.analysedGrid = null;
    this.taps = [];
    this.emit();
    if (old.loop) this.send({ type: "loop", start: null, end: null, beats: null });
    this.writeRate();
    this.sendInfo();
    this.send({ type: "grid", beats: [] });

    const progress = new Channel<number>((value) => {
      if (token.signal.aborted || this.state.status !== "loading" || finite(value) === null) return;
      this.patch({ progress: value });
    });
    const [loaded, analysis] = await Promise.allSettled([
      invoke<LoadAnswer | null>("deck_load", {
        deck: this.index,
        source: sameOriginAudio(track.link),
        onProgress: progress,
      }),
      this.fetchAnalysis(track.id, token.signal),
    ]);
    if (token.signal.aborted) return;
    if (loaded.status === "rejected") {
      console.error("[dj] load failed", loaded.reason);
      this.patch({ status: "error" });
      return;
    }
    const answer = loaded.value;
    if (!answer) return;
    this.loadToken = null;
    const duration = finite(answer.duration) ?? 0;
    const peaks: DeckPeaks = {
      low: Uint8Array.from(answer.peaks?.low ?? []),
      mid: Uint8Array.from(answer.peaks?.mid ?? []),
      high: Uint8Array.from(answer.peaks?.high ?? []),
      seconds: duration,
    };
    this.send({ type: "attach", seq: this.place(0) });
    this.writeRate();
    const record = analysis.status === "fulfilled" ? analysis.value : null;
    this.patch({
      status: "ready",
      progress: 1,
      duration,
      peaks,
      ...this.readAnalysis(record, track, duration * 1000, peaks),
      cue: 0,
    });
    this.followSongRhythm();
    this.seek(this.state.cue);
    this.applyMix();
    this.onLoaded();
    if (wasPlaying) this.play();
  }

  private async fetchAnalysis(id: string, signal: AbortSignal): Promise<Record<string, unknown> | null> {
    try {
      const entry = (await fetchStoredAnalysis([id], signal))[id];
      return entry && typeof entry === "object" ? (entry as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  }

  private readAnalysis(
    record: Record<string, unknown> | null,
    track: DjTrack,
    durationMs: number,
    peaks: DeckPeaks,
  ): Partial<DeckState> {
    const recorded = record?.features;
    const features = (recorded && typeof recorded === "object" ? recorded : track.features) as
      Record<string, unknown> | null | undefined;
    const grid = assembleGrid(record, features, durationMs, peaks.low.length ? peaks.low : null);
    const lufs = finite(features?.integratedLufs);
    const autoGainDb = lufs === null ? 0 : clamp(-14 - lufs, -9, 6);
    const out: Partial<DeckState> = { ...grid, lufs, autoGainDb };
    if (this.settings.autoGain) out.gain = clamp(autoGainDb, -12, 12);
    return out;
  }

  async refreshAnalysis(): Promise<void> {
    const track = this.state.track;
    if (!track) return;
    const record = await this.fetchAnalysis(track.id, new AbortController().signal);
    if (!record || this.state.track !== track || !this.ready() || !this.state.peaks) return;
    this.patch(this.readAnalysis(record, track, this.state.duration * 1000, this.state.peaks));
    this.applyMix();
  }

  dispose(): void {
    this.loadToken?.abort();
    this.loadToken = null;
    invoke("deck_cancel_load", { deck: this.index }).catch(() => {});
    this.stopHits();
    if (this.fxBeatTimer) clearTimeout(this.fxBeatTimer);
    this.fxBeatTimer = null;
    this.send({ type: "unload" });
  }

  // ---- transport ------------------------------------------------------------------

  play(): void {
    if (!this.ready()) return;
    this.writeRate();
    this.send({ type: "play", seq: this.place(this.position()) });
    this.patch({ playing: true });
  }

  /**
   * Starts the deck on the frame at which `cue` reaches `seconds` of its song (a mix's bar): the renderer
   * holds the start until then, however early the message arrives. Until the start is heard the deck's
   * clock holds still; the engine's reports carry the new seq only once it has started.
   */
  playOnCue(cue: DjDeck, seconds: number): void {
    if (!this.ready()) return;
    this.writeRate();
    const wait = Math.max(0, (seconds - cue.position()) / Math.max(cue.liveRate(), 1e-3));
    const seq = this.place(this.position());
    this.clock.time = now() + wait;
    this.send({ type: "play", seq, cueDeck: cue.index, cueSeconds: seconds });
    this.patch({ playing: true });
  }

  /** A cued start not yet heard (playOnCue). */
  waiting(): boolean {
    return this.state.playing && now() < this.clock.time;
  }

  pause(): void {
    this.send({ type: "pause", seq: this.place(this.position()) });
    this.correction = 0;
    this.writeRate();
    this.patch({ playing: false });
  }

  toggle(): void {
    if (this.state.playing) this.pause();
    else this.play();
  }

  private bound(s: number): number {
    return clamp(s, 0, Math.max(0, this.state.duration - 0.05));
  }

  seek(s: number): void {
    if (!Number.isFinite(s) || (this.state.status !== "ready" && this.state.duration === 0)) return;
    const target = this.bound(s);
    this.send({ type: "seek", seconds: target, seq: this.place(target) });
  }

  cuePress(): void {
    if (!this.ready()) return;
    const t = now() * 1000;
    const double = t - this.lastCuePress < 400;
    this.lastCuePress = double ? -Infinity : t;
    if (double) {
      if (this.state.playing) this.pause();
      this.seek(0);
      this.patch({ cue: 0 });
      return;
    }
    const cue = this.state.cue;
    if (this.state.playing) {
      this.pause();
      this.seek(cue);
    } else if (Math.abs(this.position() - cue) <= 0.01) {
      this.seek(cue);
    } else {
      const p = this.position();
      const first = this.state.beatsMs[0];
      const point = !this.hasGrid() || p * 1000 < first - 20 ? p : this.snap(p);
      this.seek(point);
      this.patch({ cue: point });
    }
  }

  hotCue(slot: number): void {
    if (!this.ready() || slot < 0 || slot > 7) return;
    const at = this.state.hotCues[slot];
    if (at == null) {
      const hotCues = [...this.state.hotCues];
      hotCues[slot] = this.snap(this.position());
      this.patch({ hotCues });
      return;
    }
    this.seek(at);
    if (!this.state.playing) this.play();
  }

  clearHotCue(slot: number): void {
    if (slot < 0 || slot > 7) return;
    const hotCues = [...this.state.hotCues];
    hotCues[slot] = null;
    this.patch({ hotCues });
  }

  jump(beats: number): void {
    this.seek(this.position() + beats * this.beatSeconds());
  }

  // ---- loops ----------------------------------------------------------------------

  private loopFrom(start: number, beats: number): DeckLoop {
    return { start, end: start + beats * this.beatSeconds(), beats };
  }

  toggleLoop(): void {
    if (!this.ready()) return;
    if (this.state.loop) this.exitLoop();
    else this.patch({ loop: this.loopFrom(this.snap(this.position()), this.state.loopSize) });
  }

  autoLoop(beats: number): void {
    if (!this.ready()) return;
    const loop = this.state.loop;
    if (loop && loop.beats === beats) this.exitLoop();
    else this.patch({ loop: this.loopFrom(loop ? loop.start : this.snap(this.position()), beats) });
  }

  exitLoop(): void {
    if (this.state.loop || this.state.loopIn !== null) this.patch({ loop: null, loopIn: null });
  }

  setLoopIn(): void {
    if (!this.ready()) return;
    this.patch({ loopIn: this.snap(this.position()), loop: null });
  }

  setLoopOut(): void {
    const start = this.state.loopIn ?? this.state.loop?.start;
    if (start == null) return;
    const end = this.snap(this.position());
    if (end - start < 0.02) return;
    this.patch({ loop: { start, end, beats: null }, loopIn: null });
  }

  scaleLoop(factor: number): void {
    const loop = this.state.loop;
    if (!loop) return;
    const length = clamp((loop.end - loop.start) * factor, 0.02, 120);
    this.patch({
      loop: { start: loop.start, end: loop.start + length, beats: loop.beats === null ? null : loop.beats * factor },
    });
  }

  setLoopSize(beats: number, automatic = false): void {
    if (beats === this.state.loopSize) {
      if (automatic !== this.state.loopSizeAuto) this.patch({ loopSizeAuto: automatic });
      return;
    }
    this.clearSamplePattern();
    const loop = this.state.loop;
    this.patch({
      loopSize: beats,
      loopSizeAuto: automatic,
      ...(loop ? { loop: this.loopFrom(loop.start, beats) } : {}),
    });
  }

  resizeLoop(factor: number): void {
    const size = clamp(this.state.loopSize * factor, 0.0625, 64);
    if (size !== this.state.loopSize) this.setLoopSize(size, false);
  }

  // ---- scratching ------------------------------------------------------------------

  scrubStart(s: number): void {
    if (!this.ready() || !Number.isFinite(s)) return;
    const target = this.bound(s);
    this.slipScratch = this.state.slip && this.state.playing ? { position: this.position(), at: now() } : null;
    this.scrub = { seconds: target, resume: this.state.playing };
    this.send({ type: "scrubStart", seconds: target });
  }

  scrubMove(s: number): void {
    if (!this.scrub || !Number.isFinite(s)) return;
    this.scrub.seconds = this.bound(s);
    this.send({ type: "scrubMove", seconds: this.scrub.seconds });
  }

  scrubEnd(): void {
    const scrub = this.scrub;
    if (!scrub) return;
    this.scrub = null;
    this.send({ type: "scrubEnd", seq: this.place(scrub.seconds) });
    if (scrub.resume) {
      if (this.slipScratch) this.seek(this.slipScratch.position + (now() - this.slipScratch.at) * this.rate());
      else if (this.state.quant) this.seek(this.onBeat(scrub.seconds));
    }
    this.slipScratch = null;
  }

  // ---- tempo --------------------------------------------------------------------------

  setTempo(percent: number): void {
    if (!Number.isFinite(percent)) return;
    this.patch({ tempo: clamp(percent, -this.state.tempoRange, this.state.tempoRange), synced: false });
    this.writeRate();
    this.applyMix();
  }

  setRateExact(rate: number): void {
    if (!Number.isFinite(rate)) return;
    this.patch({ tempo: (rate - 1) * 100 });
    this.writeRate();
    this.applyMix();
  }

  setTempoRange(range: number): void {
    this.patch({ tempoRange: range });
    if (Math.abs(this.state.tempo) > range) this.setTempo(this.state.tempo);
  }

  setKeyLock(on: boolean): void {
    this.patch({ keyLock: on });
    this.writeRate();
  }

  bend(offset: number): void {
    if (!Number.isFinite(offset)) return;
    this.nudge = offset;
    this.writeRate();
  }

  setSynced(on: boolean): void {
    if (!on) {
      this.correction = 0;
      this.writeRate();
    }
    this.patch({ synced: on });
  }

  // ---- control tick ---------------------------------------------------------------------

  tick(peer: DjDeck | null): void {
    this.tickSamples();
    if (this.scrub) return;
    const t = now() * 1000;
    const elapsed = t - this.lastTick;
    this.lastTick = t;
    this.effectSteps(elapsed);
    const s = this.state;
    const own = this.baseBpm();
    if (s.synced && peer && peer.ready()) {
      const lead = peer.syncBpm();
      if (lead && own) {
        const wanted = syncRate(lead, own);
        if (Math.abs(wanted - this.rate()) > 0.0005) this.setRateExact(wanted);
      }
    }
    if (!(this.state.synced && peer && this.state.playing && peer.state.playing) || this.waiting()) {
      if (this.correction !== 0) {
        this.correction = 0;
        this.writeRate();
      }
      return;
    }
    const c = phaseCorrection(peer.state.beatsMs, peer.position() * 1000, this.state.beatsMs, this.position() * 1000);
    const d = Math.abs(c) < 0.012 ? 0 : clamp(c * 0.5, -0.012, 0.012);
    if (Math.abs(d - this.correction) >= 0.002) {
      this.correction = d;
      this.writeRate();
    }
  }

  // ---- mixer ------------------------------------------------------------------------------

  applyMix(): void {
    const s = this.state;
    const { lowpass, highpass } = filterCorners(s.filter);
    this.send({
      type: "mix",
      trim: db(s.gain),
      highDb: eqDb(s.eq.high),
      midDb: eqDb(s.eq.mid),
      lowDb: eqDb(s.autoEq ?? s.eq.low),
      lowpass,
      highpass,
      channel: s.volume * s.volume,
      bassHeld: s.autoEq !== null,
    });
    const bpm = this.effectiveBpm();
    this.send({ type: "fxParams", power: s.effectAmount, x: s.effectX, beat: bpm ? 60 / bpm : DEFAULT_BEAT });
  }

  setGain(dB: number): void {
    if (!Number.isFinite(dB)) return;
    this.patch({ gain: clamp(dB, -12, 12) });
    this.applyMix();
  }

  setEq(band: EqBand, value: number): void {
    if (!Number.isFinite(value)) return;
    this.patch({ eq: { ...this.state.eq, [band]: clamp(value, -1, 1) } });
    this.applyMix();
  }

  setFilter(value: number): void {
    if (!Number.isFinite(value)) return;
    this.patch({ filter: clamp(value, -1, 1) });
    this.applyMix();
  }

  setVolume(value: number): void {
    if (!Number.isFinite(value)) return;
    this.patch({ volume: clamp(value, 0, 1) });
    this.applyMix();
  }

  setPfl(on: boolean): void {
    this.patch({ pfl: on });
    this.send({ type: "cueSend", gain: on ? 1 : 0 });
  }

  setAutoEq(value: number | null): void {
    if (value === this.state.autoEq) return;
    this.patch({ autoEq: value });
    this.applyMix();
  }

  setVinyl(on: boolean): void {
    this.patch({ vinyl: on });
  }

  setSlip(on: boolean): void {
    if (!on) this.slipLoop = null;
    this.patch({ slip: on });
  }

  setQuant(on: boolean): void {
    this.patch({ quant: on });
  }

  setPadMode(mode: string): void {
    this.patch({ padMode: mode });
  }

  applySettings(settings: DjSettings): void {
    const previous = this.settings;
    if (settings.quantize !== previous.quantize) this.patch({ quant: settings.quantize });
    this.settings = settings;
    this.send({ type: "stopTime", seconds: settings.stopSeconds });
    if (settings.tempoRange !== previous.tempoRange) this.setTempoRange(settings.tempoRange);
    this.applyMix();
  }

  mixSide(): MixSide | null {
    if (!this.ready()) return null;
    const s = this.state;
    return {
      beatsMs: s.beatsMs,
      downbeatsMs: s.downbeatsMs,
      vocals: s.vocals,
      bpm: s.bpm ?? 0,
      rate: this.rate(),
      positionMs: this.position() * 1000,
      startMs: s.startMs,
      endMs: s.endMs,
    };
  }

  // ---- effects ------------------------------------------------------------------------------

  private stopHits(): void {
    if (this.hitTimer) clearInterval(this.hitTimer);
    this.hitTimer = null;
  }

  private rollBeats(): number {
    return [1, 0.5, 0.25, 0.125][Math.min(3, Math.floor(this.state.effectX * 4))];
  }

  setEffect(name: string | null): void {
    this.stopHits();
    this.endDeckEffect();
    this.send({ type: "setFx", name });
    if (name === "kick" || name === "clap") this.startHits();
    this.patch({ effect: name });
    if (name && DECK_FX.includes(name) && this.ready()) this.startDeckEffect(name);
    this.applyMix();
  }

  private startHits(): void {
    let last = 0;
    this.hitTimer = setInterval(() => {
      const s = this.secondsToBeat();
      if (s === null || s > 0.08) return;
      const bpm = this.effectiveBpm();
      const beat = bpm ? 60 / bpm : DEFAULT_BEAT;
      const at = now() + s;
      if (at - last < 0.6 * beat) return;
      last = at;
      this.send({ type: "fxHit", seconds: s });
    }, 25);
  }

  setEffectOnBeat(name: string | null): void {
    if (this.fxBeatTimer) clearTimeout(this.fxBeatTimer);
    this.fxBeatTimer = null;
    const s = this.state.fxBeat && this.state.playing ? this.secondsToBeat() : null;
    if (s !== null && s >= 0.01) {
      this.fxBeatTimer = setTimeout(() => {
        this.fxBeatTimer = null;
        this.setEffect(name);
      }, s * 1000);
    } else this.setEffect(name);
  }

  setEffectPad(x: number, amount: number): void {
    if (!Number.isFinite(x) || !Number.isFinite(amount)) return;
    this.patch({ effectX: clamp(x, 0, 1), effectAmount: clamp(amount, 0, 1) });
    const effect = this.state.effect;
    if (effect === "pitcher" || effect === "speed") this.startDeckEffect(effect);
    const loop = this.state.loop;
    if (this.roll?.loop && loop)
      this.patch({ loop: { start: loop.start, end: loop.start + this.rollBeats() * this.beatSeconds(), beats: null } });
    this.applyMix();
  }

  setFxBeat(on: boolean): void {
    this.patch({ fxBeat: on });
    this.applyMix();
  }

  private startDeckEffect(name: string): void {
    const slip = name === "roll" || name === "masher" || name === "reverse";
    const loop = name === "roll" || name === "looper";
    if (["roll", "looper", "masher", "reverse"].includes(name))
      this.roll = { position: this.position(), at: now(), slip, loop };
    if (loop) {
      const start = this.snap(this.position());
      this.patch({ loop: { start, end: start + this.rollBeats() * this.beatSeconds(), beats: null } });
    } else if (name === "masher") {
      this.lastMash = now() * 1000;
    } else if (name === "reverse") {
      this.anchor();
      this.send({ type: "reverse", on: true });
    } else if (name === "pitcher") {
      this.send({ type: "pitch", semitones: Math.round((this.state.effectX - 0.5) * 24) });
    } else if (name === "speed") {
      this.speed = 0.5 * Math.pow(4, this.state.effectX);
      this.writeRate();
    }
  }

  private endDeckEffect(): void {
    const roll = this.roll;
    if (roll) {
      this.roll = null;
      if (roll.loop) this.patch({ loop: null });
      this.send({ type: "reverse", on: false });
      if (roll.slip && this.state.playing) this.seek(roll.position + (now() - roll.at) * this.rate());
    }
    this.send({ type: "pitch", semitones: 0 });
    if (this.brake !== 1 || this.speed !== 1) {
      this.brake = 1;
      this.speed = 1;
      this.writeRate();
    }
  }

  private effectSteps(elapsed: number): void {
    const s = this.state;
    if (!s.playing) return;
    if (s.effect === "masher") {
      const f = this.beatSeconds() * this.rollBeats();
      const t = now() * 1000;
      if (t - this.lastMash >= (f / this.rate()) * 1000) {
        this.seek(this.position() - f);
        this.lastMash = t;
      }
    } else if (s.effect === "brake" && this.brake > 0.08) {
      this.brake = Math.max(0.08, this.brake - elapsed / (500 + s.effectX * 2500));
      this.writeRate();
    }
  }

  // ---- grid editing ---------------------------------------------------------------------------

  private saveGrid(): void {
    if (this.analysedGrid) return;
    const { bpm, listedBpm, beatsMs, downbeatsMs, estimated } = this.state;
    this.analysedGrid = { bpm, listedBpm, beatsMs, downbeatsMs, estimated };
  }

  tap(): void {
    if (!this.ready()) return;
    const t = now() * 1000;
    const lastTap = this.taps[this.taps.length - 1];
    if (lastTap === undefined || t - lastTap > 2000) this.taps = [];
    this.taps = [...this.taps, t].slice(-8);
    if (this.taps.length < 3) return;
    const gaps = this.taps
      .slice(1)
      .map((x, i) => x - this.taps[i])
      .sort((a, b) => a - b);
    let bpm = 60000 / (gaps[gaps.length >> 1] * this.rate());
    while (bpm > 180) bpm /= 2;
    while (bpm < 70) bpm *= 2;
    const period = 60000 / bpm;
    const phase = (this.position() * 1000) % period;
    const beatsMs = constantGrid(bpm, phase, this.state.duration * 1000);
    this.saveGrid();
    this.patch({
      bpm,
      listedBpm: Math.round(bpm * 10) / 10,
      beatsMs,
      downbeatsMs: beatsMs.filter((_, i) => i % 4 === 0),
      estimated: false,
      tapped: true,
    });
  }

  untap(): void {
    this.taps = [];
    if (this.state.tapped && this.analysedGrid) {
      this.patch({ ...this.analysedGrid, tapped: false });
      this.analysedGrid = null;
    }
    this.applyMix();
  }

  stepBpm(step: number): void {
    const tempo = this.state.listedBpm ?? this.state.bpm;
    if (!this.ready() || !tempo || !Number.isFinite(step)) return;
    const bpm = clamp(Math.round((tempo + step) * 10) / 10, 40, 250);
    const ms = this.position() * 1000;
    const old = this.state.beatsMs;
    const through = old.length ? nearestBeatMs(old, ms) : ms;
    const period = 60000 / bpm;
    const first = through - Math.floor(through / period) * period;
    const beatsMs = constantGrid(bpm, first, this.state.duration * 1000);
    const anchor = this.state.downbeatsMs[0];
    const from = anchor === undefined ? 0 : beatIndexAt(beatsMs, nearestBeatMs(beatsMs, anchor));
    const downbeatsMs = beatsMs.filter((_, i) => i >= 0 && (i - from) % 4 === 0);
    this.saveGrid();
    this.patch({ bpm, listedBpm: bpm, beatsMs, downbeatsMs, estimated: false, tapped: true });
    this.applyMix();
  }

  shiftGrid(ms: number): void {
    if (!this.hasGrid() || !Number.isFinite(ms)) return;
    this.patch({
      beatsMs: this.state.beatsMs.map((b) => b + ms),
      downbeatsMs: this.state.downbeatsMs.map((b) => b + ms),
    });
  }

  autoCues(): void {
    if (!this.ready()) return;
    const s = this.state;
    const low = s.peaks?.low ?? null;
    const length = s.duration * 1000;
    const cues =
      s.estimated && !s.tapped ? suggestCuesByEnergy(low, length) : suggestCues(s.downbeatsMs, low, length, s.vocals);
    if (!cues.length) return;
    this.patch({ hotCues: Array.from({ length: 8 }, (_, i) => (i < cues.length ? this.snap(cues[i] / 1000) : null)) });
  }

  // ---- sample patterns (filled by the sampler) ----------------------------------------------------

  tickSamples(): void {
    tickRepeats(this);
  }

  playSample(slot: number): void {
    playSample(this, slot);
  }

  clearSamplePattern(): void {
    clearSamplePattern(this);
  }

  followSongRhythm(): void {
    const s = this.state;
    if (!s.sampleBeat || s.loop || !s.peaks || hasSamplePattern(this) || !s.duration) return;
    const beats = rhythmBeats(s.beatsMs, s.peaks.low, s.peaks.high, s.peaks.low.length / s.duration);
    this.setLoopSize(beats, true);
  }
}
