// The player's views: the dock.
import { useEffect, useState } from "react";
import { useAuth } from "../../core/session/AuthProvider";
import { useCurrentItem } from "../hooks";
import { MiniPlayer, PlayerBar, PlayerSheet } from "./PlayerBar";
import { QueuePanel } from "./Queue";
import { FullScreenPlayer } from "./FullScreen";

export function PlayerDock() {
  const { isAuthenticated } = useAuth();
  const item = useCurrentItem();
  const [queue, setQueue] = useState(false);
  const [full, setFull] = useState(false);
  const [sheet, setSheet] = useState(false);
  const shown = isAuthenticated && !!item;
  useEffect(() => {
    const root = document.documentElement;
    if (shown) root.setAttribute("data-player-active", "true");
    else root.removeAttribute("data-player-active");
    return () => root.removeAttribute("data-player-active");
  }, [shown]);
  if (!shown) return null;
  return (
    <>
      <PlayerBar queueOpen={queue} onQueue={() => setQueue((q) => !q)} onFullscreen={() => setFull(true)} />
      <MiniPlayer onOpen={() => setSheet(true)} />
      {queue && <QueuePanel onClose={() => setQueue(false)} />}
      {sheet && <PlayerSheet onClose={() => setSheet(false)} />}
      {full && <FullScreenPlayer onClose={() => setFull(false)} />}
    </>
  );
}
