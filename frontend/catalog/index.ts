// The catalogue's entry: what the player, the DJ page and the shell may use of
// the catalogue pages, lists and notifications. Pages load lazily, by route.
import type { PageLoader } from "../core/router";
export { CatalogFrame } from "./CatalogFrame";
export { Auth } from "./auth/Auth";
export { collectionAddress, type CollectionRecord } from "./collection";
export { isFavorited } from "./library/rules";
export { useFavorite } from "./library/useLibrary";
export { useDraggable, useDropZone } from "./lists/DragDrop";
export { DragPreview } from "./lists/DragPreview";
export { QUEUE_DRAG_TYPE, TRACK_DRAG_TYPE, tracksFromDrag } from "./lists/drag";
export { EnableNotifications } from "./notifications/NotificationPrompt";
export { forgetInboxOnSignOut, registerInboxOnSignIn, startInbox } from "./notifications/inbox";
export { NotificationProvider } from "./notifications/notifications";
export { playback, setCatalogPlayback, type CatalogPlayback, type PlayableList } from "./playback";
export { SaveButton } from "./ui/SaveButton";
export { playableTrack } from "./ui/tracks";

/** The catalogue's page folders below "(app)", each a lazily loaded page. */
export const catalogPages = import.meta.glob<PageLoader extends () => Promise<infer M> ? M : never>(
  "./\\(app\\)/**/page.tsx",
) as unknown as Record<string, PageLoader>;

export const loadProfileLayout = () => import("./(app)/profile/layout");
