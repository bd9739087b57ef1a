// The music browser's toolbar over the table: back to the tree, the search
// field, the live deck's compatible keys, the queue's buttons, the filters,
// downloading and analysing what the list holds, a folder's rescan and
// removal, and the list's status.
import { useMemo, type RefObject } from "react";
import { useMessages } from "../../core/i18n";
import {
  addTracks,
  analyse,
  fromDeckTrack,
  isLocal,
  pauseAnalysis,
  pauseDownloads,
  removeFolder,
  rescanFolder,
  resumeDownloads,
  useAnalysisPaused,
  useAnalysisRuns,
  useKnown,
  type Item,
} from "../../desktop";
import { browserWords, djMessages } from "../messages";
import type { DjTrack } from "../tracks";
import { clearQueue, enqueue } from "./queue";
import { hasTempo } from "./Row";
import type { BrowserState, Source } from "./state";
import type { BrowserView } from "./view";

interface ToolbarProps {
  toolsRef: RefObject<HTMLDivElement | null>;
  source: Source;
  text: string;
  setText(text: string): void;
  liveKey: string | null;
  compatible: boolean;
  setCompatible(on: boolean): void;
  rows: DjTrack[];
  queueLength: number;
  queued: Set<string>;
  view: BrowserView;
  changeView(view: BrowserView): void;
  downloadOf: Map<string, Item>;
  scan: { done: number; total: number } | null;
  status: BrowserState["status"];
  offline: boolean;
  onBack(): void;
  /** The open folder was removed from the library. */
  onFolderRemoved(): Promise<void>;
}

export function Toolbar(p: ToolbarProps) {
  const w = useMessages(browserWords);
  const t = useMessages(djMessages).browser;
  const runs = useAnalysisRuns();
  const analysisPaused = useAnalysisPaused();
  const known = useKnown();
  const { source, rows, view, downloadOf } = p;

  // The download button: pause what runs, resume what waits, else queue what is not there.
  const { serviceRows, running, waiting, missingDownloads } = useMemo(() => {
    const serviceRows = rows.filter((r) => !isLocal(r));
    const statusOf = (r: DjTrack) => downloadOf.get(r.id)?.status;
    return {
      serviceRows,
      running: serviceRows.filter((r) => statusOf(r) === "pending" || statusOf(r) === "downloading"),
      waiting: serviceRows.filter((r) => statusOf(r) === "paused"),
      missingDownloads: serviceRows.filter((r) => statusOf(r) === undefined || statusOf(r) === "failed"),
    };
  }, [rows, downloadOf]);
  const offersDownloadAll =
    serviceRows.length > 0 &&
    (source.kind === "liked" ||
      source.kind === "playlist" ||
      source.kind === "local-playlist" ||
      source.kind === "queue");
  const downloadButton =
    running.length > 0 ? (
      <button type="button" onClick={() => void pauseDownloads(running.map((r) => r.id)).catch(() => {})}>
        {"❚❚ " + w.downloadingAll + " (" + running.length + ")"}
      </button>
    ) : waiting.length > 0 ? (
      <button type="button" onClick={() => void resumeDownloads(waiting.map((r) => r.id)).catch(() => {})}>
        {"▶ " + w.resumeDownload + " (" + waiting.length + ")"}
      </button>
    ) : offersDownloadAll ? (
      <button
        type="button"
        disabled={missingDownloads.length === 0}
        onClick={() => void addTracks(missingDownloads.map(fromDeckTrack)).catch(() => {})}
      >
        {missingDownloads.length === 0
          ? "✓ " + w.allDownloaded
          : "↓ " + w.downloadAll + " (" + missingDownloads.length + ")"}
      </button>
    ) : null;

  // The analysis button: the running analyses and their pause, else "Analyse all".
  const analysing = useMemo(() => rows.filter((r) => runs.has(r.id)), [rows, runs]);
  const unanalysed = useMemo(
    () => rows.filter((r) => !hasTempo(r) && !known.analysed.has(r.id) && !runs.has(r.id)),
    [rows, known.analysed, runs],
  );
  const analysisButton =
    analysing.length > 0 || (analysisPaused && runs.size > 0) ? (
      <button
        type="button"
        title={analysisPaused ? w.resume : w.pause}
        onClick={() => void pauseAnalysis(!analysisPaused).catch(() => {})}
      >
        {analysisPaused
          ? "▶ " + w.resume + ": " + w.analyse + " (" + runs.size + ")"
          : "❚❚ " + w.analysing + " (" + analysing.length + ")"}
      </button>
    ) : rows.length > 0 ? (
      <button type="button" disabled={unanalysed.length === 0} onClick={() => void analyse(unanalysed).catch(() => {})}>
        {w.analyseAll + (unanalysed.length ? " (" + unanalysed.length + ")" : "")}
      </button>
    ) : null;

  const unqueued = useMemo(() => rows.filter((r) => !p.queued.has(r.id)), [rows, p.queued]);

  return (
    <div className="dj-browser__tools" ref={p.toolsRef}>
      <button type="button" onClick={p.onBack}>
        {"‹ " + t.back}
      </button>
      {source.kind === "search" && (
        <input
          type="search"
          className="dj-browser__search"
          placeholder={t.searchPlaceholder}
          value={p.text}
          onChange={(e) => p.setText(e.target.value)}
        />
      )}
      {p.liveKey && (
        <button
          type="button"
          aria-pressed={p.compatible}
          title={t.compatibleHint}
          onClick={() => p.setCompatible(!p.compatible)}
        >
          {t.compatible}
        </button>
      )}
      {source.kind === "queue" && p.queueLength > 0 && (
        <button type="button" onClick={clearQueue}>
          {w.clearQueue}
        </button>
      )}
      {source.kind !== "queue" && rows.length > 0 && (
        <button type="button" disabled={unqueued.length === 0} onClick={() => enqueue(unqueued)}>
          {unqueued.length === 0 ? "✓ " + w.allQueued : "+ " + w.addAllToQueue + " (" + unqueued.length + ")"}
        </button>
      )}
      {(["fav", "analysed", "stems"] as const).map((f) => (
        <button
          key={f}
          type="button"
          aria-pressed={view.filters[f]}
          title={w.filters[f]}
          onClick={() => p.changeView({ ...view, filters: { ...view.filters, [f]: !view.filters[f] } })}
        >
          {f === "fav" ? "★" : f === "analysed" ? "A" : "S"}
        </button>
      ))}
      {downloadButton}
      {analysisButton}
      {source.kind === "folder" && (
        <>
          <button
            type="button"
            disabled={p.scan !== null}
            onClick={() => void rescanFolder(source.folder.id).catch(() => {})}
          >
            {w.rescan}
          </button>
          <button
            type="button"
            onClick={() =>
              void removeFolder(source.folder.id)
                .then(p.onFolderRemoved)
                .catch(() => {})
            }
          >
            {w.remove}
          </button>
        </>
      )}
      {/* Sentences take their own direction inside the console's left-to-right layout. */}
      <span className="dj-browser__status" dir="auto">
        {p.offline
          ? w.offline
          : p.scan
            ? w.scanning(p.scan.done, p.scan.total)
            : p.status === "loading"
              ? t.loading
              : p.status === "error"
                ? t.failed
                : t.hint}
      </span>
    </div>
  );
}
