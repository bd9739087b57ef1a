// The engine itself: hidden audio elements that follow the playback machine's
// context, with the switch to direct output; the parts beside it in this
// folder, the overview in index.ts.
//
// It stays one class (some 650 lines) on purpose: binding the elements,
// following the context, starting play and recovering all read and move the
// same few pieces of state (the source being switched, the play token, the
// verified output generation, the pending restore seek), and a pause or an
// error is only read right knowing all of them at once. What stands alone
// (the graph, the output checks, the watchdog, the stall and freeze guards,
// telemetry, the crossfade wiring) is already beside it.
import type { PlaybackEvent } from "../machine";
import type { PlaybackContext, Track } from "../context";
import { crossfadeOf, currentItemFromContext } from "../context";
import { createEndStallGuard, END_STALL_SAMPLE_MS } from "../endStall";
import { createEngineMix, type EngineMix } from "../mix/engineMix";
import { songLoudness } from "./equalizer";
import { AudioGraph, DIRECT_OUTPUT_KEY, DIRECT_OUTPUT_MS } from "./graph";
import { Clock, PLAY_DEADLINE_MS, contextClockMoves, playMediaWithDeadline, untilPlayable } from "./outputChecks";
import { WATCHDOG_SAMPLE_MS, createNetworkWatchdog } from "./watchdog";
import { createSeekRaceGuard } from "./seekRace";
import { createFreezeGuard, type FreezeGuard } from "./freeze";
import { TelemetryEvent, sourceKind } from "./telemetry";
import { report } from "../../core/net";

export const SWITCH_WINDOW_MS = 1500;
export const SECONDARY_DRIFT_S = 0.25;
export const SECONDARY_SYNC_GAP_MS = 2000;
/** How long Sing's start waits for the vocal to settle after it is put where the song is. */
const VOCAL_SETTLE_MS = 1000;

export interface EngineEnv {
  send(e: PlaybackEvent): void;
  createElement(): HTMLAudioElement;
  graph: AudioGraph;
  clock: Clock;
  storage: Storage | null;
  telemetry?: { record(e: TelemetryEvent): void };
  /** The availability check of a stream route, for the watchdog's fall-back to a direct address. */
  checkAvailability?(address: string): Promise<{ status: string; audioUrl?: string }>;
  online?(): boolean;
  visibility?(): "visible" | "hidden";
  /** The integrated loudness of a song from its prepared analysis, when the entry carries none. */
  analysisLufs?(id: Track["id"]): number | null | undefined;
  /** The address a crossfade's incoming entry plays from (the source resolver). */
  resolveTrack?(track: Track): Promise<string | null | undefined>;
}

export interface EngineView {
  state: string;
  context: PlaybackContext;
}

/**
 * Keeps the audio elements in step with the machine. `update` is called with
 * every machine snapshot; it is cheap when nothing the elements care about
 * has changed.
 */
export class PlaybackEngine {
  primary: HTMLAudioElement;
  spare: HTMLAudioElement;
  secondary: HTMLAudioElement;
  private view: EngineView | null = null;
  private source: string | null = null;
  private mixerSource: string | null = null;
  private switchedAt = -Infinity;
  private switching = false;
  private restoreSeek: number | null = null;
  private playToken = 0;
  private verifiedGeneration = -1;
  private recoveryHandled = 0;
  private startedAt: number | null = null;
  private watchdog: ReturnType<typeof createNetworkWatchdog>;
  private watchTimer: ReturnType<typeof setInterval> | null = null;
  private endStall: ReturnType<typeof createEndStallGuard>;
  private freeze: FreezeGuard;
  private endStallTimer: ReturnType<typeof setInterval> | null = null;
  private endStallSource: string | null = null;
  private seekRace: ReturnType<typeof createSeekRaceGuard>;
  private directAddress: string | null = null;
  /** A preloaded copy that failed and the route that plays in its place. */
  private failedCopy: { copy: string; route: string } | null = null;
  private loudnessKeys = new WeakMap<HTMLMediaElement, string>();
  private secondarySyncedAt = -Infinity;
  /** The play (its token) that holds Sing's song and vocal silent until both play; 0 for none. */
  private vocalWait = 0;
  private disposed = false;
  private mix: EngineMix;

  constructor(private env: EngineEnv) {
    this.primary = env.createElement();
    this.spare = env.createElement();
    this.secondary = env.createElement();
    this.bind(this.primary);
    this.bindSecondary();
    this.bind(this.spare);
    this.mix = createEngineMix({
      graph: env.graph,
      send: (e) => env.send(e),
      primary: () => this.primary,
      spare: () => this.spare,
      promote: (uri) => this.promote(uri),
      resolveTrack: env.resolveTrack,
    });
    this.watchdog = createNetworkWatchdog({
      sample: () => ({
        paused: this.primary.paused,
        seeking: this.primary.seeking,
        readyState: this.primary.readyState,
        currentTime: this.primary.currentTime,
      }),
      send: (e) => env.send(e),
      retry: (n) => void this.retry(n),
      online: () => env.online?.() ?? true,
      errorMessage: () => this.primary.error?.message || undefined,
      now: () => env.clock.now(),
    });
    this.seekRace = createSeekRaceGuard({ now: () => env.clock.now() });
    this.endStall = createEndStallGuard({
      sample: () => ({
        paused: this.primary.paused,
        seeking: this.primary.seeking,
        currentTime: this.primary.currentTime,
        duration: this.primary.duration,
      }),
      ended: () => {
        this.record("source:end-stall");
        env.send({ type: "AUDIO.ENDED" });
      },
      now: () => env.clock.now(),
    });
    this.freeze = createFreezeGuard({
      element: () => this.primary,
      thawed: (at) => this.record("source:thaw", { detail: { at: Math.round(at * 10) / 10 } }),
      reload: (at) => {
        const line = `stood still at ${at.toFixed(2)} s where a thaw left it; loaded again from there`;
        console.warn(`[player] ${line}`);
        report("audio", "primary", line);
        this.record("source:reload", { detail: { at: Math.round(at * 10) / 10 } });
        if (!this.source) return;
        this.load(this.source, at);
        void this.playPrimary();
      },
      now: () => env.clock.now(),
    });
  }

  private get ctx(): PlaybackContext | null {
    return this.view?.context ?? null;
  }

  private record(type: string, extra: Partial<TelemetryEvent> = {}) {
    const c = this.ctx;
    this.env.telemetry?.record({
      type,
      trackId: c ? (currentItemFromContext(c)?.id ?? null) : null,
      source: sourceKind(this.source),
      state: this.view?.state ?? "none",
      readyState: this.primary.readyState,
      networkState: this.primary.networkState,
      visibility: this.env.visibility?.() ?? "visible",
      online: this.env.online?.() ?? true,
      at: new Date().toISOString(),
      sinceLoadMs: Math.round(this.env.clock.now()),
      detail: {
        direct: this.env.graph.isBypassed(),
        wired: this.env.graph.isWired(this.primary),
        position: Math.round(this.primary.currentTime * 10) / 10,
      },
      ...extra,
    });
  }

  private bind(el: HTMLAudioElement) {
    const send = this.env.send;
    // after a crossfade's handoff the incoming element speaks for the entry
    const mine = () => el === (this.mix.uiSwitched() ? this.spare : this.primary) && !this.disposed;
    el.addEventListener("loadedmetadata", () => {
      if (!mine()) return;
      const d = el.duration;
      if (this.restoreSeek !== null && d > 1) this.seekPrimary(Math.min(this.restoreSeek, d - 1));
      this.restoreSeek = null;
      send({ type: "AUDIO.METADATA", duration: Number.isFinite(d) ? d : 0 });
      this.watchdog.activity();
    });
    el.addEventListener("timeupdate", () => {
      if (!mine() || this.restoreSeek !== null || el.seeking) return;
      if (this.putBackRace(el)) return;
      send({ type: "AUDIO.TIME", position: el.currentTime });
      if (this.startedAt !== null && el.currentTime >= 1) {
        this.startedAt = null;
        this.record("start:ok");
      }
    });
    el.addEventListener("playing", () => {
      if (!mine() || el.paused) return;
      this.switching = false;
      if (this.startedAt !== null && this.env.clock.now() - this.startedAt > 4000) this.record("start:slow");
      send({ type: "AUDIO.PLAYING" });
    });
    el.addEventListener("ended", () => {
      if (!mine()) return;
      // (an end a race ran to is not the song's)
      if (this.putBackRace(el)) {
        if (this.ctx?.desiredTransport === "playing") void this.playPrimary();
        return;
      }
      send({ type: "AUDIO.ENDED" });
    });
    el.addEventListener("error", () => {
      if (!mine()) return;
      const err = el.error;
      if (this.source?.startsWith("blob:") && this.ctx) {
        // A preloaded copy that fails plays on from the stream route.
        const item = currentItemFromContext(this.ctx);
        if (item?.downloadLink) {
          this.record("source:fallback", { detail: { from: "blob" } });
          this.failedCopy = { copy: this.source, route: item.downloadLink };
          this.load(item.downloadLink, el.currentTime);
          void this.playPrimary();
          return;
        }
      }
      const network = err?.code === 2 || err?.code === 4;
      if (network && this.watchdogActive()) return this.watchdog.error();
      send({ type: "AUDIO.ERROR", message: err?.message || "Media element error" });
    });
    el.addEventListener("pause", () => {
      if (!mine() || el.ended || el.readyState === 0) return;
      if (this.ctx?.desiredTransport !== "playing" || this.switching || this.freeze.thawing) return;
      if (this.env.clock.now() - this.switchedAt < SWITCH_WINDOW_MS) return;
      send({ type: "AUDIO.INTERRUPTED" });
    });
    for (const ev of ["progress", "loadeddata", "canplay", "seeking"])
      el.addEventListener(ev, () => mine() && this.watchdog.activity());
  }

  // A seek set before the vocal had loaded may be lost: once it plays, it is pulled into step again.
  private bindSecondary() {
    const el = this.secondary;
    for (const ev of ["loadedmetadata", "canplay", "playing"])
      el.addEventListener(ev, () => el === this.secondary && this.syncSecondary());
  }

  /** Moves the primary to `seconds`, watched for a race (seekRace.ts). */
  private seekPrimary(seconds: number) {
    this.primary.currentTime = seconds;
    this.seekRace.sought(seconds);
  }

  /** Puts a primary that raced on after a seek back where it should be; whether it did. */
  private putBackRace(el: HTMLAudioElement): boolean {
    // (the seeks watched are the primary's; a mix's incoming element starts where its plan says)
    if (el !== this.primary || this.mix.crossfading()) return false;
    const from = el.currentTime;
    const back = this.seekRace.raced(from, el.playbackRate);
    if (back === null) return false;
    this.record("source:seek-race", { detail: { from: Math.round(from * 10) / 10, to: Math.round(back * 10) / 10 } });
    el.currentTime = back;
    return true;
  }

  private load(address: string, at = 0) {
    this.switchedAt = this.env.clock.now();
    this.switching = true;
    this.source = address;
    this.restoreSeek = at > 0 ? at : null;
    this.seekRace.reset();
    this.primary.src = address;
    this.primary.load?.();
  }

  /** The song's source: the machine still names a preloaded copy that failed, whose route plays in its place
   * until another source is named. */
  private namedSource(c: PlaybackContext): string | null {
    if (this.failedCopy && c.resolvedPrimarySource !== this.failedCopy.copy) this.failedCopy = null;
    return this.failedCopy ? this.failedCopy.route : c.resolvedPrimarySource;
  }

  private watchdogActive(): boolean {
    const c = this.ctx;
    return (
      !!c &&
      this.view!.state === "playing" &&
      c.contentMode === "content" &&
      c.desiredTransport === "playing" &&
      !c.crossfadeSession &&
      !!this.source &&
      !this.source.startsWith("blob:") &&
      !this.source.startsWith("data:")
    );
  }

  private async retry(attempt: number) {
    const c = this.ctx;
    if (!c || !this.source) return;
    if (attempt === 1 && this.env.checkAvailability && this.source.includes("/api/")) {
      const a = await this.env.checkAvailability(this.source);
      if (a.status === "available" && a.audioUrl) {
        this.directAddress = a.audioUrl;
        this.record("source:fallback", { detail: { reason: "route-to-cdn" } });
      }
    }
    this.record("watchdog:retry", { detail: { attempt } });
    this.load(this.directAddress ?? this.source, this.primary.currentTime || c.position);
    void this.playPrimary();
  }

  private gain(): number {
    const c = this.ctx!;
    return c.muted ? 0 : c.volume;
  }

  /** The user's volume on the playing elements (Sing's two held at 0 while the song waits for its vocal). */
  private applyUserGains() {
    const c = this.ctx;
    if (!c) return;
    if (this.mix.crossfading()) this.mix.setUserVolume(this.gain());
    else this.env.graph.setUserGain(this.primary, this.vocalWait ? 0 : this.gain());
    this.env.graph.setUserGain(this.secondary, c.muted || this.vocalWait ? 0 : c.mixer.secondaryVolume);
  }

  /** Follows one machine snapshot. */
  update(view: EngineView) {
    if (this.disposed) return;
    const prev = this.view;
    this.view = view;
    const c = view.context;
    this.mix.follow(view.state, c);

    // Sources.
    const named = this.namedSource(c);
    if (named !== this.source || (!prev && c.resolvedPrimarySource)) {
      if (!c.crossfadeSession) {
        const wanted = named;
        const firstLoad = this.source === null && !prev?.context.resolvedPrimarySource;
        if (!wanted) {
          this.source = null;
          this.primary.removeAttribute("src");
          this.primary.load?.();
        } else if (!firstLoad || c.desiredTransport === "playing") {
          this.load(this.directAddress && wanted === this.source ? this.directAddress : wanted, c.position);
          this.startedAt = this.env.clock.now();
        }
      }
    }
    if (c.resolvedMixerSource !== this.mixerSource) {
      this.mixerSource = c.resolvedMixerSource;
      if (this.mixerSource) this.secondary.src = this.mixerSource;
      else {
        // (a removed address alone leaves the element its loaded vocal)
        this.secondary.pause();
        this.secondary.removeAttribute("src");
        this.secondary.load?.();
      }
    }

    // Loudness: the current song on the primary; during a crossfade also the incoming one on the spare.
    this.applyLoudness(this.primary, currentItemFromContext(c), c);
    const s = crossfadeOf(c);
    if (s) {
      this.applyLoudness(this.spare, (s.incomingPlaylist ?? c.playlist)?.tracks[s.targetIndex] ?? null, c);
    }

    // Volume.
    this.applyUserGains();

    // Position: a context position far from the element's is a seek.
    const mixing = !!c.crossfadeSession || this.mix.crossfading();
    if (
      prev &&
      !mixing &&
      c.position !== prev.context.position &&
      Math.abs(c.position - this.primary.currentTime) > 0.75 &&
      this.source
    )
      this.seekPrimary(c.position);
    this.syncSecondary();

    // Transport.
    if (c.desiredTransport === "paused") {
      this.playToken++;
      this.mix.pause();
      for (const el of [this.primary, this.spare, this.secondary]) if (!el.paused) el.pause();
    } else if (view.state === "interrupted") {
      this.spare.pause();
      this.secondary.pause();
      this.recover();
    } else if (view.state === "playing") {
      if (!this.source && c.resolvedPrimarySource) this.load(c.resolvedPrimarySource, c.position);
      if (this.primary.paused) void this.playPrimary();
    }
    this.follow();
  }

  /** The Sing vocal follows the song: pulled to its time when they drift more than 0.25 s apart. */
  private syncSecondary() {
    const el = this.secondary;
    if (!this.mixerSource || el.seeking || this.primary.seeking) return;
    if (Math.abs(el.currentTime - this.primary.currentTime) <= SECONDARY_DRIFT_S) return;
    // Each pull of a playing element is a short gap in the vocal: a pipeline
    // that keeps reporting a drift is pulled at most every 2 s, not on every report.
    const now = this.env.clock.now();
    if (!el.paused && now - this.secondarySyncedAt < SECONDARY_SYNC_GAP_MS) return;
    this.secondarySyncedAt = now;
    el.currentTime = this.primary.currentTime;
  }

  private applyLoudness(el: HTMLAudioElement, track: Track | null, c: PlaybackContext) {
    const l = songLoudness(track, c, this.env.analysisLufs);
    const key = `${l.gainDb}:${l.limitBoost}`;
    if (this.loudnessKeys.get(el) === key) return;
    this.loudnessKeys.set(el, key);
    this.env.graph.setNormalizationGain(el, l.gainDb, l.limitBoost);
  }

  private follow() {
    const active = this.watchdogActive();
    if (active && !this.watchTimer) this.watchTimer = setInterval(() => this.watchdog.tick(), WATCHDOG_SAMPLE_MS);
    if (!active && this.watchTimer) {
      clearInterval(this.watchTimer);
      this.watchTimer = null;
      this.watchdog.reset();
    }
    const local = this.playingLocalCopy() ? this.source : null;
    if (local !== this.endStallSource) {
      this.endStall.reset();
      this.freeze.reset();
    }
    this.endStallSource = local;
    if (local && !this.endStallTimer)
      this.endStallTimer = setInterval(() => {
        this.endStall.tick();
        this.freeze.tick();
      }, END_STALL_SAMPLE_MS);
    if (!local && this.endStallTimer) {
      clearInterval(this.endStallTimer);
      this.endStallTimer = null;
    }
  }

  /** A local copy (what the network watchdog leaves alone) should be playing. */
  private playingLocalCopy(): boolean {
    const c = this.ctx;
    return (
      !!c &&
      this.view!.state === "playing" &&
      c.desiredTransport === "playing" &&
      !c.crossfadeSession &&
      !!this.source &&
      (this.source.startsWith("blob:") || this.source.startsWith("data:"))
    );
  }

  /**
   * Plays the primary (and the Sing vocal) after checking the graph. Sing
   * brings the vocal in with the song: the two load on their own (on a busy
   * machine the vocal may be seconds behind), so both are played at once and
   * held silent until the vocal can play beside the song, at most until the
   * play deadline.
   */
  async playPrimary(): Promise<void> {
    const token = ++this.playToken;
    if (!this.ctx) return;
    const together = !!this.mixerSource && this.secondary.paused;
    if (together) this.vocalWait = token;
    try {
      await this.playPrimaryOnce(token, together);
    } finally {
      if (this.vocalWait === token) {
        this.vocalWait = 0;
        this.applyUserGains();
      }
    }
  }

  private async playPrimaryOnce(token: number, together: boolean): Promise<void> {
    const c = this.ctx!;
    const graph = this.env.graph;
    const wired = graph.ensureElement(this.primary);
    if (this.mixerSource) graph.ensureElement(this.secondary);
    const running = await graph.resume(wired ? 1500 : 400);
    if (token !== this.playToken) return;
    const generation = c.audioOutput.generation;
    if (wired && !running) {
      this.env.send({ type: "AUDIO.OUTPUT_FAILED", generation });
      this.env.send({ type: "AUDIO.PLAY_REJECTED", message: "audio_context_not_running" });
      return;
    }
    this.applyUserGains();
    if (together) {
      // The vocal starts where the song is.
      this.secondary.currentTime = this.primary.currentTime;
      this.playVocal();
    }
    if (wired && c.audioOutput.status !== "healthy" && this.verifiedGeneration !== generation) {
      this.verifiedGeneration = generation;
      void contextClockMoves(() => graph.getContextTime(), this.env.clock).then((moves) => {
        if (moves) return this.env.send({ type: "AUDIO.OUTPUT_VERIFIED", generation });
        this.env.send({ type: "AUDIO.OUTPUT_FAILED", generation });
        this.env.send({ type: "AUDIO.PLAY_REJECTED", message: "audio_context_clock_frozen" });
      });
    }
    try {
      if (this.primary.error && this.source) this.load(this.source, c.position);
      await playMediaWithDeadline(this.primary);
    } catch (e) {
      if (token !== this.playToken) return;
      const name = (e as { name?: string })?.name;
      if (name === "AbortError") return;
      if (this.watchdogActive() && (this.primary.error?.code === 2 || this.primary.error?.code === 4)) return;
      if (name === "TimeoutError" && wired && this.primary.readyState > 0)
        this.env.send({ type: "AUDIO.OUTPUT_FAILED", generation });
      this.env.send({ type: "AUDIO.PLAY_REJECTED", message: (e as Error)?.message || "Playback failed" });
      return;
    }
    // a pause or a newer play while this one was starting: the vocal stays still
    if (token !== this.playToken || this.ctx?.desiredTransport !== "playing") return;
    if (!this.mixerSource) return;
    if (together) {
      if (!(await untilPlayable(this.secondary, PLAY_DEADLINE_MS)) || token !== this.playToken) return;
      // Each started when its data came: the vocal is put where the song is before the song is heard.
      if (Math.abs(this.secondary.currentTime - this.primary.currentTime) > SECONDARY_DRIFT_S) {
        this.secondarySyncedAt = this.env.clock.now();
        this.secondary.currentTime = this.primary.currentTime;
        await untilPlayable(this.secondary, VOCAL_SETTLE_MS);
      }
      return;
    }
    // The vocal starts where the song is.
    if (this.secondary.paused) this.secondary.currentTime = this.primary.currentTime;
    this.playVocal();
  }

  private playVocal() {
    this.secondary.play().catch(() => this.env.send({ type: "DISABLE_MIXER" }));
  }

  private recover() {
    const c = this.ctx!;
    const r = c.recovery;
    if (
      r.status !== "requested" ||
      r.requestId === this.recoveryHandled ||
      c.desiredTransport !== "playing" ||
      c.crossfadeSession
    )
      return;
    const id = r.requestId;
    this.recoveryHandled = id;
    this.env.send({ type: "AUDIO.RECOVERY_STARTED", requestId: id });
    void (async () => {
      if (this.primary.ended) return this.env.send({ type: "AUDIO.ENDED" });
      const running = await this.env.graph.resume(1500);
      let ok = running || !this.env.graph.isWired(this.primary);
      try {
        await playMediaWithDeadline(this.primary);
      } catch {
        ok = false;
      }
      if (this.ctx?.recovery.requestId !== id)
        return this.env.send({ type: "AUDIO.RECOVERY_CANCELLED", requestId: id });
      if (ok) {
        this.env.send({ type: "AUDIO.OUTPUT_VERIFIED", generation: this.ctx.audioOutput.generation });
        this.env.send({ type: "AUDIO.RECOVERY_SUCCEEDED", requestId: id });
      } else this.env.send({ type: "AUDIO.RECOVERY_NEEDS_GESTURE", requestId: id });
    })();
  }

  /**
   * A user gesture while the output must be rebuilt: abandon the graph, play
   * straight to the system from the same position and remember that for
   * two hours.
   */
  gesture() {
    const c = this.ctx;
    if (!c || c.audioOutput.status !== "rebuild-required" || c.crossfadeSession) return;
    const at = this.primary.currentTime || c.position;
    this.env.send({ type: "AUDIO.OUTPUT_REBUILT" });
    this.env.send({ type: "AUDIO.OUTPUT_DIRECT" });
    this.record("output:direct");
    for (const el of [this.primary, this.spare, this.secondary]) {
      el.pause();
      el.removeAttribute("src");
    }
    this.env.graph.reset();
    this.env.graph.setBypass(true);
    try {
      this.env.storage?.setItem(DIRECT_OUTPUT_KEY, String(Date.now() + DIRECT_OUTPUT_MS));
    } catch {
      // The memory is best effort.
    }
    this.primary = this.env.createElement();
    this.spare = this.env.createElement();
    this.secondary = this.env.createElement();
    this.bind(this.primary);
    this.bindSecondary();
    this.bind(this.spare);
    this.source = null;
    this.mixerSource = null;
    const named = this.namedSource(c);
    if (named) {
      this.load(named, at);
      if (c.desiredTransport === "playing") void this.playPrimary();
    }
  }

  /** Moves the primary at once (a seek from the media session, ahead of the machine's answer). */
  seekTo(seconds: number) {
    if (this.source && Number.isFinite(seconds)) this.seekPrimary(seconds);
  }

  /** A crossfade finished: its incoming element, holding `uri`, becomes the primary. */
  private promote(uri: string) {
    [this.primary, this.spare] = [this.spare, this.primary];
    this.source = uri;
    this.restoreSeek = null;
    this.seekRace.reset();
    this.startedAt = null;
    this.switching = false;
    this.switchedAt = this.env.clock.now();
  }

  /** The page is hidden: the latest position reaches the machine. */
  hidden() {
    if (this.view?.state === "playing" && !this.ctx?.crossfadeSession)
      this.env.send({ type: "AUDIO.TIME", position: this.primary.currentTime });
  }

  dispose() {
    this.disposed = true;
    this.mix.dispose();
    if (this.watchTimer) clearInterval(this.watchTimer);
    if (this.endStallTimer) clearInterval(this.endStallTimer);
    for (const el of [this.primary, this.spare, this.secondary]) {
      el.pause();
      el.removeAttribute("src");
      el.remove?.();
    }
  }
}

/** Whether the page should start without the graph (it died less than two hours ago). */
export function startsInDirectOutput(store: Storage | null, now = Date.now()): boolean {
  try {
    return Number(store?.getItem(DIRECT_OUTPUT_KEY)) > now;
  } catch {
    return false;
  }
}
