// The events the playback machine takes: the views' user events, the
// settings, the services' answers and the audio engine's "AUDIO." reports.
import type { ContinuationAnswer } from "../continuation";
import type { PlaybackContext, Playlist, Track, TrackId } from "../context";
import type { AutoMixSettings, CrossfadeSettings, NormalizationSettings } from "../mix/settings";

type Cause = { cause?: string };
export type PlaybackEvent =
  | { type: "LOAD_PLAYLIST"; playlist: Playlist; index?: number; autoplay?: boolean }
  | { type: "SELECT_TRACK"; playlist: Playlist; index: number; autoplay?: boolean; source?: string }
  | ({ type: "PLAY" | "PAUSE" | "TOGGLE_PLAY" | "NEXT" | "PREVIOUS" } & Cause)
  | { type: "SEEK"; position: number }
  | { type: "SET_VOLUME"; volume: number }
  | {
      type:
        "TOGGLE_MUTE" | "TOGGLE_SHUFFLE" | "TOGGLE_REPEAT" | "ENABLE_MIXER" | "DISABLE_MIXER" | "CLEAR_MANUAL_QUEUE";
    }
  | { type: "SET_MIXER_VOLUME"; volume: number }
  | { type: "REMOVE_QUEUE_ITEM"; index: number }
  | { type: "REORDER_QUEUE"; from: number; to: number; manual?: boolean }
  | { type: "APPEND_TRACKS" | "ENQUEUE_TRACKS"; tracks: Track[] }
  | { type: "SET_AUTOPLAY_ENABLED"; enabled: boolean }
  | { type: "SET_TRANSITION_MODE"; mode: string }
  | { type: "HYDRATE_CROSSFADE_SETTINGS"; settings: Partial<CrossfadeSettings> }
  | { type: "SET_NORMALIZATION_SETTINGS"; settings: Partial<NormalizationSettings> }
  | { type: "SET_AUTOMIX_SETTINGS"; settings: Partial<AutoMixSettings> }
  | { type: "SET_CROSSFADE_ENABLED" | "SET_CROSSFADE_ON_NEXT_PREV" | "SET_CROSSFADE_ON_SELECT"; enabled: boolean }
  | { type: "SET_CROSSFADE_DURATION"; duration: number }
  | { type: "SET_CROSSFADE_OUTGOING_START_PERCENT" | "SET_CROSSFADE_INCOMING_START_PERCENT"; percent: number }
  | { type: "AUTOMIX.PLAN"; plan: PlaybackContext["autoMixPlan"] }
  | { type: "AUTH_CHANGED"; status: "guest" | "authenticated" }
  | { type: "ADS_CONFIG"; adsEnabled: boolean; playAfterTracks?: number; playAdsAfterPodcastMinutes?: number }
  | { type: "TRACK_UNAVAILABLE"; trackId: TrackId; source?: string }
  | ({ type: "CONTINUATION.LOADED"; queueKey?: string } & ContinuationAnswer)
  | { type: "CONTINUATION.EXHAUSTED" | "CONTINUATION.FAILED"; queueKey?: string }
  | { type: "AUDIO.METADATA"; duration: number }
  | { type: "AUDIO.TIME"; position: number }
  | { type: "AUDIO.PLAYING" | "AUDIO.ENDED" | "AUDIO.INTERRUPTED" }
  | { type: "AUDIO.BUFFERING"; buffering: boolean }
  | { type: "AUDIO.ERROR" | "AUDIO.PLAY_REJECTED"; message?: string }
  | { type: "AUDIO.OUTPUT_VERIFIED" | "AUDIO.OUTPUT_FAILED"; generation: number }
  | { type: "AUDIO.OUTPUT_REBUILT" | "AUDIO.OUTPUT_DIRECT" | "AUDIO.OUTPUT_GRAPH" }
  | { type: "AUDIO.RECOVERY_REQUESTED"; cause: "platform" | "lifecycle" }
  | {
      type:
        | "AUDIO.RECOVERY_STARTED"
        | "AUDIO.RECOVERY_SUCCEEDED"
        | "AUDIO.RECOVERY_NEEDS_GESTURE"
        | "AUDIO.RECOVERY_CANCELLED";
      requestId: number;
    }
  | { type: "AUDIO.CROSSFADE_READY"; uri: string; targetTrackId?: TrackId }
  | { type: "AUDIO.CROSSFADE_HANDOFF"; position: number; duration: number }
  | { type: "AUDIO.CROSSFADE_COMPLETE" | "AUDIO.CROSSFADE_CANCELLED" }
  | { type: "AUDIO.CROSSFADE_ABORTED"; reason?: string };
