// One deck of the DJ page: it decides what the native engine plays on its
// channel and sends it as engine messages. The deck composes its parts, each
// owning one concern over the deck's state: the transport and position clock,
// the tempo, cues and loops, effects, the beat grid, the mixer strip and
// loading (`deck/`); this class holds the state record, writes it (patch) and
// answers the parts' calls of one another (`deck/port.ts`). What it needs from
// outside (engine messages, the native loader, the stored analysis) comes in
// as its dependencies (`deck/native.ts`). Everything runs on the page's event
// loop; state is replaced, never changed in place.
import { Changes } from "../core/store";
import { PeakMeter, finite, now, type Message } from "./audio";
import { rhythmBeats, type MixSide } from "./mix";
import type { SampleBank } from "./samples";
import { clearSamplePattern, hasSamplePattern, playSample, tickRepeats } from "./sampler/patterns";
import { DEFAULT_DJ_SETTINGS, type DjSettings } from "./settings";
import type { DjTrack } from "./tracks";
import { DeckEffects } from "./deck/effects";
import { DeckGrid } from "./deck/grid";
import { DeckLoader } from "./deck/loading";
import { DeckLoops } from "./deck/loops";
import { DeckMixer } from "./deck/mixer";
import { nativeDeck, type DeckDependencies } from "./deck/native";
import type { DeckPort } from "./deck/port";
import { blank, INFO_KEYS, type DeckReport, type DeckState, type EqBand } from "./deck/state";
import { DeckTempo } from "./deck/tempo";
import { DeckTransport } from "./deck/transport";

export { eqDb, filterCorners } from "./deck/mixer";
export {
  blank,
  DECK_FX,
  DEFAULT_BEAT,
  MIXER_KEYS,
  type DeckLoop,
  type DeckPeaks,
  type DeckReport,
  type DeckState,
  type DeckStatus,
  type EqBand,
  type SampleHit,
} from "./deck/state";

export class DjDeck extends Changes implements DeckPort {
  readonly index: number;
  onLoaded: () => void;
  readonly meter = new PeakMeter();
  readonly preMeter = new PeakMeter();
  peer: DjDeck | null = null;
  samples: SampleBank | null = null;
  settings: DjSettings = DEFAULT_DJ_SETTINGS;
  state: DeckState;
  private readonly transport = new DeckTransport(this);
  private readonly tempo = new DeckTempo(this);
  private readonly loops = new DeckLoops(this);
  private readonly effects = new DeckEffects(this, this.tempo);
  private readonly grid = new DeckGrid(this);
  private readonly mixer = new DeckMixer(this);
  private readonly loader: DeckLoader;
  private readonly dependencies: DeckDependencies;
  private lastTick = 0;

  constructor(index: number, onLoaded: () => void = () => {}, dependencies: DeckDependencies = nativeDeck) {
    super();
    this.index = index;
    this.onLoaded = onLoaded;
    this.dependencies = dependencies;
    this.loader = new DeckLoader(this, dependencies);
    this.state = blank(true);
    this.lastTick = now() * 1000;
    this.applyMix();
    this.writeRate();
    this.send({ type: "stopTime", seconds: this.settings.stopSeconds });
    this.patch({ status: "empty" });
  }

  send(message: Message): void {
    this.dependencies.send({ ...message, deck: this.index });
  }

  ready(): boolean {
    return this.state.status === "ready";
  }

  // ---- state ------------------------------------------------------------------

  patch(partial: Partial<DeckState>): void {
    const slipReturn = this.loops.beforePatch(partial);
    this.state = { ...this.state, ...partial };
    if ("beatsMs" in partial) this.send({ type: "grid", beats: this.state.beatsMs });
    if (INFO_KEYS.some((k) => k in partial)) this.sendInfo();
    this.emit();
    if (slipReturn !== null && this.state.playing) this.seek(slipReturn);
  }

  sendInfo(): void {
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

  report(r: DeckReport): void {
    this.meter.peak = finite(r.peak) ?? 0;
    this.preMeter.peak = finite(r.pre_peak) ?? 0;
    this.transport.report(r);
  }

  /** The control tick (every 20 ms): sample repeats, the effect's step, and sync. */
  tick(peer: DjDeck | null): void {
    this.tickSamples();
    if (this.transport.scrubbing()) return;
    const t = now() * 1000;
    const elapsed = t - this.lastTick;
    this.lastTick = t;
    this.effects.step(elapsed);
    this.tempo.follow(peer);
  }

  // ---- loading ----------------------------------------------------------------

  load(track: DjTrack): Promise<void> {
    return this.loader.load(track);
  }

  /** Before a new song: the clock at its start, the rate's offsets, a deck effect and an edited grid gone. */
  clearForSong(): void {
    this.transport.reset();
    this.tempo.reset();
    this.effects.endForLoad();
    this.grid.reset();
  }

  refreshAnalysis(): Promise<void> {
    return this.loader.refreshAnalysis();
  }

  dispose(): void {
    this.loader.cancel();
    this.effects.dispose();
    this.send({ type: "unload" });
  }

  // ---- transport and position (deck/transport.ts) ------------------------------

  place(position: number): number {
    return this.transport.place(position);
  }
  position(): number {
    return this.transport.position();
  }
  anchor(): void {
    this.transport.anchor();
  }
  play(): void {
    this.transport.play();
  }
  playOnCue(cue: DjDeck, seconds: number): void {
    this.transport.playOnCue(cue, seconds);
  }
  waiting(): boolean {
    return this.transport.waiting();
  }
  pause(): void {
    this.transport.pause();
  }
  toggle(): void {
    this.transport.toggle();
  }
  seek(s: number): void {
    this.transport.seek(s);
  }
  scrubStart(s: number): void {
    this.transport.scrubStart(s);
  }
  scrubMove(s: number): void {
    this.transport.scrubMove(s);
  }
  scrubEnd(): void {
    this.transport.scrubEnd();
  }

  // ---- tempo and sync (deck/tempo.ts) ------------------------------------------

  rate(): number {
    return this.tempo.rate();
  }
  liveRate(): number {
    return this.tempo.liveRate();
  }
  effectiveBpm(): number | null {
    return this.tempo.effectiveBpm();
  }
  baseBpm(): number | null {
    return this.tempo.baseBpm();
  }
  syncBpm(): number | null {
    return this.tempo.syncBpm();
  }
  displayBpm(): number | null {
    return this.tempo.displayBpm();
  }
  displayKey(): string | null {
    return this.tempo.displayKey();
  }
  writeRate(): void {
    this.tempo.writeRate();
  }
  dropCorrection(): void {
    this.tempo.dropCorrection();
  }
  setTempo(percent: number): void {
    this.tempo.setTempo(percent);
  }
  setRateExact(rate: number): void {
    this.tempo.setRateExact(rate);
  }
  setTempoRange(range: number): void {
    this.tempo.setTempoRange(range);
  }
  setKeyLock(on: boolean): void {
    this.tempo.setKeyLock(on);
  }
  bend(offset: number): void {
    this.tempo.bend(offset);
  }
  setSynced(on: boolean): void {
    this.tempo.setSynced(on);
  }

  // ---- cues and loops (deck/loops.ts) --------------------------------------------

  cuePress(): void {
    this.loops.cuePress();
  }
  cueBlinks(): boolean {
    return this.loops.cueBlinks();
  }
  hotCue(slot: number): void {
    this.loops.hotCue(slot);
  }
  clearHotCue(slot: number): void {
    this.loops.clearHotCue(slot);
  }
  jump(beats: number): void {
    this.loops.jump(beats);
  }
  toggleLoop(): void {
    this.loops.toggleLoop();
  }
  autoLoop(beats: number): void {
    this.loops.autoLoop(beats);
  }
  exitLoop(): void {
    this.loops.exitLoop();
  }
  setLoopIn(): void {
    this.loops.setLoopIn();
  }
  setLoopOut(): void {
    this.loops.setLoopOut();
  }
  scaleLoop(factor: number): void {
    this.loops.scaleLoop(factor);
  }
  setLoopSize(beats: number, automatic = false): void {
    this.loops.setLoopSize(beats, automatic);
  }
  resizeLoop(factor: number): void {
    this.loops.resizeLoop(factor);
  }

  // ---- effects (deck/effects.ts) --------------------------------------------------

  rolling(): boolean {
    return this.effects.rolling();
  }
  setEffect(name: string | null): void {
    this.effects.setEffect(name);
  }
  setEffectOnBeat(name: string | null): void {
    this.effects.setEffectOnBeat(name);
  }
  setEffectPad(x: number, amount: number): void {
    this.effects.setEffectPad(x, amount);
  }
  setFxBeat(on: boolean): void {
    this.effects.setFxBeat(on);
  }

  // ---- beat grid (deck/grid.ts) ---------------------------------------------------

  hasGrid(): boolean {
    return this.grid.hasGrid();
  }
  beatSeconds(): number {
    return this.grid.beatSeconds();
  }
  secondsToBeat(): number | null {
    return this.grid.secondsToBeat();
  }
  snap(s: number): number {
    return this.grid.snap(s);
  }
  onBeat(s: number): number {
    return this.grid.onBeat(s);
  }
  tap(): void {
    this.grid.tap();
  }
  untap(): void {
    this.grid.untap();
  }
  stepBpm(step: number): void {
    this.grid.stepBpm(step);
  }
  shiftGrid(ms: number): void {
    this.grid.shiftGrid(ms);
  }
  autoCues(): void {
    this.grid.autoCues();
  }

  // ---- mixer strip (deck/mixer.ts) -------------------------------------------------

  applyMix(): void {
    this.mixer.applyMix();
  }
  setGain(dB: number): void {
    this.mixer.setGain(dB);
  }
  setEq(band: EqBand, value: number): void {
    this.mixer.setEq(band, value);
  }
  setFilter(value: number): void {
    this.mixer.setFilter(value);
  }
  setVolume(value: number): void {
    this.mixer.setVolume(value);
  }
  setPfl(on: boolean): void {
    this.mixer.setPfl(on);
  }
  setAutoEq(value: number | null): void {
    this.mixer.setAutoEq(value);
  }

  // ---- switches and settings ---------------------------------------------------------

  setVinyl(on: boolean): void {
    this.patch({ vinyl: on });
  }

  setSlip(on: boolean): void {
    if (!on) this.loops.dropSlip();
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

  /** What the mix planner reads of the deck, or null before a song is ready. */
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

  // ---- sample patterns (filled by the sampler) ----------------------------------------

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
