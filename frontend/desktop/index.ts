// The desktop pages' entry: downloads, the local library and its analysis, as
// the catalogue, the player and the DJ page use them. Pages load lazily.
import type { PageLoader } from "../core/router";
export { DownloadCell, ProgressCircle } from "./DownloadCell";
export {
  addTracks,
  downloadedTrack,
  downloadsStore,
  fromDeckTrack,
  pauseDownloads,
  resumeDownloads,
  toNewItem,
  useDownloadedTracks,
  useDownloads,
  useSaveToDevice,
  useSyncTrackDownload,
  type Item,
} from "./downloads";
export {
  AnalysisUnavailable,
  fetchStoredAnalysis,
  addFolder,
  addToPlaylist,
  analyse,
  createPlaylist,
  deletePlaylist,
  folderTracks,
  folders,
  isLocal,
  lastPlaylist,
  noteAnalysisFailure,
  pauseAnalysis,
  pickFolder,
  playlistTracks,
  removeFolder,
  removeFromPlaylist,
  renamePlaylist,
  rescanFolder,
  searchLocal,
  storedAnalysis,
  tracksOf,
  useAnalysisFailures,
  useAnalysisPaused,
  useAnalysisRuns,
  useKnown,
  usePlaylists,
  useScan,
  withAnalysis,
  type AnalysisStatus,
  type LibraryFolder,
  type LocalTrack,
  type Playlist,
} from "./library";
export { reasonOf } from "./why";

export const loadDownloadsPage = () => import("./DownloadsPage");

/** The desktop-only pages, by path. */
export const desktopPages: Record<string, PageLoader> = {
  "/profile/storage": () => import("./StoragePage") as unknown as ReturnType<PageLoader>,
};
