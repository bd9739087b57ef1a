// The player's place in the page frame: the playback provider around the
// frame, and the dock with the bar, mini player, queue and full screen.
import type { ReactNode } from "react";
import { PlaybackProvider } from "./PlaybackProvider";
import { PlayerDock } from "./views";

export function PlayerSlot({ children }: { children: ReactNode }) {
  return (
    <PlaybackProvider>
      {children}
      <PlayerDock />
    </PlaybackProvider>
  );
}
