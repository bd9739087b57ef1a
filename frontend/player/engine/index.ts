// The web player's audio engine: hidden audio elements that follow the
// playback machine's context, routed through one Web Audio graph (loudness,
// fade and user gains, then the equalizer), with the output checks, the
// network watchdog, the fall-back to direct output, the media session and
// the playback telemetry. Everything runs on the page's main thread; every
// failure becomes a machine event. The platform pieces (elements, audio
// context, clock, timers, storage) come in through `EngineEnv`, so the rules
// run against hand fakes in tests.
export {
  EQ_FREQUENCIES,
  EQ_KEY,
  EQ_PRESETS,
  equalizerCurve,
  getEqualizer,
  limiterSettings,
  loudnessGain,
  sanitizeEqualizer,
  setEqualizer,
  songLoudness,
  subscribeEqualizer,
} from "./equalizer";
export type { EqualizerSettings } from "./equalizer";
export { DIRECT_OUTPUT_KEY, DIRECT_OUTPUT_MS, createHtmlAudioGraph } from "./graph";
export type { AudioGraph } from "./graph";
export { PLAY_DEADLINE_MS, contextClockMoves, playMediaWithDeadline, realClock } from "./outputChecks";
export type { Clock } from "./outputChecks";
export { WATCHDOG_RETRY_DELAYS, WATCHDOG_SAMPLE_MS, WATCHDOG_STALL_MS, createNetworkWatchdog } from "./watchdog";
export type { WatchdogSample } from "./watchdog";
export {
  DIAGNOSTICS_KEY,
  DIAGNOSTICS_LIMIT,
  TELEMETRY_BATCH,
  TELEMETRY_BUFFER,
  TELEMETRY_DELAY_MS,
  appendDiagnostic,
  createPlaybackTelemetry,
  sourceKind,
} from "./telemetry";
export type { Diagnostic, TelemetryEvent } from "./telemetry";
export { PLACEHOLDER_COVER, mediaSessionFields } from "./mediaSession";
export {
  PlaybackEngine,
  SECONDARY_DRIFT_S,
  SECONDARY_SYNC_GAP_MS,
  SWITCH_WINDOW_MS,
  startsInDirectOutput,
} from "./engine";
export type { EngineEnv, EngineView } from "./engine";
