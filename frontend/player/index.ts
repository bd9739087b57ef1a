// The web player's entry: the player bar the page frame shows, and the pages
// of its own (lyrics, playback settings), loaded lazily.
import type { PageLoader } from "../core/router";
export { PlayerSlot } from "./PlayerSlot";

/** The web player's pages, by path; they take their paths before the catalogue's. */
export const playerPages: Record<string, PageLoader> = {
  "/lyrics": () => import("./LyricsRoute") as unknown as ReturnType<PageLoader>,
  "/profile/playback": () => import("./settings/PlaybackPage") as unknown as ReturnType<PageLoader>,
};
