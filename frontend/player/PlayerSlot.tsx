// The player's place in the page frame: the playback provider around the
// frame, and the dock with the bar, mini player, queue and full screen. The
// dock sits inside `frame` (the catalogue's selection and drag and drop), so
// that queue rows drag and songs drop into the queue.
import { Fragment, type ComponentType, type ReactNode } from "react";
import { PlaybackProvider } from "./PlaybackProvider";
import { PlayerDock } from "./views";

export function PlayerSlot({
  children,
  frame: Frame = Fragment,
}: {
  children: ReactNode;
  frame?: ComponentType<{ children: ReactNode }>;
}) {
  return (
    <PlaybackProvider>
      <Frame>
        {children}
        <PlayerDock />
      </Frame>
    </PlaybackProvider>
  );
}
