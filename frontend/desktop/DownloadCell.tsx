// The download cell of a DJ browser row: the state of the track's queue entry
// and the one action it offers. Clicks never reach the row.
import type { MouseEvent } from "react";
import { addTrack, fromDeckTrack, pauseDownloads, resumeDownloads, type Item } from "./downloads";

export interface DownloadCellWords {
  inDownloads: string;
  downloading: string;
  pauseDownload: string;
  paused: string;
  resumeDownload: string;
  download: string;
}

export interface CellTrack {
  id: string;
  name: string;
  artist: string;
  image: string;
  link: string;
}

export function ProgressCircle({ fraction, size = 16 }: { fraction: number; size?: number }) {
  const r = size / 2 - 2;
  const length = 2 * Math.PI * r;
  const f = Math.min(1, Math.max(0, fraction));
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke="currentColor"
        strokeOpacity={0.25}
        strokeWidth={2}
      />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke="#afff00"
        strokeWidth={2}
        strokeDasharray={`${f * length} ${length}`}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
      />
    </svg>
  );
}

const quiet = (p: Promise<void>) => void p.catch(() => {});

export function DownloadCell({ track, row, t }: { track: CellTrack; row: Item | undefined; t: DownloadCellWords }) {
  const act = (e: MouseEvent, run: () => Promise<void>) => {
    e.stopPropagation();
    quiet(run());
  };
  const cls = "download-cell grid size-6 place-items-center rounded-full text-xs hover:bg-white/10";
  if (row?.status === "completed")
    return (
      <span className={cls} title={t.inDownloads} onClick={(e) => e.stopPropagation()}>
        ✓
      </span>
    );
  if (row?.status === "pending" || row?.status === "downloading")
    return (
      <button
        type="button"
        className={cls}
        title={`${t.downloading} · ${t.pauseDownload}`}
        onClick={(e) => act(e, () => pauseDownloads([row.id]))}
      >
        <ProgressCircle fraction={row.progress} />
      </button>
    );
  if (row?.status === "paused")
    return (
      <button
        type="button"
        className={cls}
        title={`${t.paused} ${Math.round(row.progress * 100)}% · ${t.resumeDownload}`}
        onClick={(e) => act(e, () => resumeDownloads([row.id]))}
      >
        ▶
      </button>
    );
  return (
    <button
      type="button"
      className={cls}
      title={t.download}
      onClick={(e) => act(e, () => addTrack(fromDeckTrack(track)))}
    >
      ↓
    </button>
  );
}
