// The playback machine's entry: the chart, what it needs from outside, its
// events and the selectors the views read it through.
export { createPlaybackMachine, playbackMachine, type PlaybackMachine, type PlaybackSnapshot } from "./chart";
export {
  createFallbackDependencies,
  isTrackUnavailableError,
  MixerRequestError,
  TrackUnavailableError,
  type AdBreak,
  type PlaybackDependencies,
} from "./dependencies";
export type { PlaybackEvent } from "./events";
export * from "./selectors";
