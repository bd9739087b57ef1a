// The player's views: the bar at the bottom of every page, the mini player
// of narrow screens, the full-screen player with lyrics, the queue panel,
// the Sing control, and the dock that shows them while an entry is current.
// They read the machine through selectors and change it only by events.
export { TIME_DISPLAY_KEY } from "./parts";
export { ProgressRow, Scrubber } from "./Scrubber";
export {
  SING_HOLD_MS,
  SING_HOLD_SLOP,
  SING_SEND_MS,
  SING_SEND_STEP,
  SING_TAP_GUARD_MS,
  SingControl,
  singLevel,
} from "./Sing";
export { DownloadButton, MiniPlayer, PlayerBar, PlayerSheet } from "./PlayerBar";
export { QUEUE_LIMIT, QueuePanel, queueDropIndex, queueMove } from "./Queue";
export { Lyrics, LyricsPage } from "./Lyrics";
export { FullScreenPlayer } from "./FullScreen";
export { PlayerDock } from "./Dock";
