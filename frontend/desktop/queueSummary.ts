// What the Downloads page shows of the queue: counts, overall progress, the
// stalled state, row order and each entry's label and colour.
import type { DownloadStatus, Item } from "./downloads";

export const ACCENT = "#afff00";
export const DANGER = "#ff5c5c";
export const GREY = "#8a8a8a";

const ORDER: Record<DownloadStatus, number> = { downloading: 0, pending: 1, paused: 2, failed: 3, completed: 4 };

export interface Summary {
  counts: Record<DownloadStatus, number>;
  active: number;
  overall: number;
  stalled: boolean;
  rows: Item[];
}

export function summarize(queue: Item[]): Summary {
  const counts: Record<DownloadStatus, number> = { downloading: 0, pending: 0, paused: 0, failed: 0, completed: 0 };
  let sum = 0;
  for (const e of queue) {
    counts[e.status]++;
    sum += e.status === "completed" ? 1 : e.progress;
  }
  const active = counts.downloading + counts.pending;
  // a sort by status keeps queue order within a status (the sort is stable)
  const rows = [...queue].sort((a, b) => ORDER[a.status] - ORDER[b.status]);
  return {
    counts,
    active,
    overall: sum / Math.max(1, queue.length),
    stalled: active === 0 && counts.paused + counts.failed > 0,
    rows,
  };
}

type StatusWords = { downloading: string; waiting: string; paused: string; failed: string; downloaded: string };

export function statusLabel(e: Item, w: StatusWords): { text: string; colour: string } {
  switch (e.status) {
    case "downloading":
      return { text: `${w.downloading} · ${Math.round(e.progress * 100)}%`, colour: GREY };
    case "pending":
      return { text: w.waiting, colour: GREY };
    case "paused":
      return { text: w.paused, colour: GREY };
    case "failed":
      return { text: w.failed, colour: DANGER };
    case "completed":
      return { text: w.downloaded, colour: ACCENT };
  }
}
