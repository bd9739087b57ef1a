// The downloads page ("/downloads"): a summary of the native downloads queue,
// its actions and one row per entry in status order.
import { Pause, Play, X } from "lucide-react";
import { memo, useState } from "react";
import { useLocale, useMessages } from "../core/i18n";
import { ConfirmDialog } from "./ConfirmDialog";
import {
  coverOf,
  FALLBACK_COVER,
  pauseDownloads,
  removeDownloads,
  resumeDownloads,
  useDownloads,
  type Item,
} from "./downloads";
import { downloadWords } from "./messages";
import { ACCENT, DANGER, statusLabel, summarize } from "./queueSummary";
import { reasonOf } from "./why";

// Failures come back through the queue's own event; the page shows none.
const quiet = (p: Promise<void>) => void p.catch(() => {});

function Bar({ fraction, colour }: { fraction: number; colour: string }) {
  return (
    <div className="h-1 w-full overflow-hidden rounded-full bg-white/10">
      <div
        className="h-full rounded-full"
        style={{ width: `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`, background: colour }}
      />
    </div>
  );
}

function RoundButton({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className="grid size-8 place-items-center rounded-full bg-white/10 hover:bg-white/20"
    >
      {children}
    </button>
  );
}

type RowProps = { entry: Item; words: typeof downloadWords.en };

// Every "downloads" event carries the whole queue as new objects; a row
// renders again only when what it shows changed.
function sameRow(a: RowProps, b: RowProps): boolean {
  const x = a.entry;
  const y = b.entry;
  return (
    a.words === b.words &&
    x.id === y.id &&
    x.status === y.status &&
    x.progress === y.progress &&
    x.title === y.title &&
    x.artist === y.artist &&
    x.error === y.error &&
    coverOf(x) === coverOf(y)
  );
}

const Row = memo(function Row({ entry, words }: RowProps) {
  const [broken, setBroken] = useState(false);
  const locale = useLocale();
  const label = statusLabel(entry, words);
  const why = entry.status === "failed" ? reasonOf(entry.error, words.offline, locale) : "";
  const id = [entry.id];
  return (
    <li className="download-row flex items-center gap-3 py-2" data-status={entry.status}>
      <img
        src={broken ? FALLBACK_COVER : coverOf(entry)}
        onError={() => setBroken(true)}
        alt=""
        className="size-12 shrink-0 rounded-md object-cover"
      />
      <div className="min-w-0 flex-1">
        <div dir="auto" className="truncate font-medium">
          {entry.title}
        </div>
        <div dir="auto" className="truncate text-sm text-fg-2">
          {entry.artist}
        </div>
        <div
          className="download-status text-xs"
          style={{ color: label.colour }}
          title={entry.status === "failed" ? (entry.error ?? undefined) : undefined}
        >
          {label.text}
        </div>
        {why && (
          <div className="download-why text-xs break-words" dir="auto" style={{ color: DANGER }}>
            {why}
          </div>
        )}
        {entry.status !== "completed" && (
          <div className="mt-1">
            <Bar fraction={entry.progress} colour={entry.status === "failed" ? DANGER : ACCENT} />
          </div>
        )}
      </div>
      <div className="flex shrink-0 gap-2">
        {(entry.status === "pending" || entry.status === "downloading") && (
          <RoundButton label={words.pause} onClick={() => quiet(pauseDownloads(id))}>
            <Pause size={14} />
          </RoundButton>
        )}
        {(entry.status === "paused" || entry.status === "failed") && (
          <RoundButton label={words.resume} onClick={() => quiet(resumeDownloads(id))}>
            <Play size={14} />
          </RoundButton>
        )}
        <RoundButton label={words.remove} onClick={() => quiet(removeDownloads(id))}>
          <X size={14} />
        </RoundButton>
      </div>
    </li>
  );
}, sameRow);

export function DownloadsView() {
  const w = useMessages(downloadWords);
  const queue = useDownloads();
  const [confirming, setConfirming] = useState(false);
  const s = summarize(queue);
  const headline = s.active > 0 ? `${s.active} ${w.inQueue}` : s.stalled ? w.queuePaused : w.nothing;
  const counts = [
    `${s.counts.completed} ${w.done}`,
    `${s.counts.downloading} ${w.downloading}`,
    `${s.counts.pending} ${w.waiting}`,
    `${s.counts.paused} ${w.paused}`,
    `${s.counts.failed} ${w.failed}`,
  ].join(" • ");
  const canToggle = s.active + s.counts.paused + s.counts.failed > 0;
  const failedIds = queue.filter((e) => e.status === "failed").map((e) => e.id);
  return (
    <div className="downloads-page mx-auto w-full max-w-3xl px-[var(--body-gutter)] py-6">
      <h1 className="mb-4 text-2xl font-bold">{w.title}</h1>
      <section className="rounded-2xl bg-white/5 p-4">
        <div className="flex items-baseline justify-between gap-4">
          <div className="downloads-headline text-lg font-semibold">{headline}</div>
          <div className="downloads-overall text-lg font-bold" style={{ color: ACCENT }}>
            {queue.length === 0 ? "—" : `${Math.round(s.overall * 100)}%`}
          </div>
        </div>
        <div className="my-3">
          <Bar fraction={s.overall} colour={ACCENT} />
        </div>
        <div className="downloads-counts text-sm" style={{ color: "#8a8a8a" }}>
          {counts}
        </div>
        <div className="mt-4 flex flex-wrap items-center gap-2">
          <button
            type="button"
            disabled={!canToggle}
            onClick={() => quiet(s.stalled ? resumeDownloads() : pauseDownloads())}
            className="rounded-full bg-white/10 px-4 py-2 text-sm font-semibold hover:bg-white/20 disabled:opacity-40"
          >
            {s.stalled ? w.resumeAll : w.pauseAll}
          </button>
          <button
            type="button"
            disabled={queue.length === 0}
            onClick={() => setConfirming(true)}
            className="rounded-full border px-4 py-2 text-sm font-semibold disabled:opacity-40"
            style={{ borderColor: DANGER, color: DANGER }}
          >
            {w.clear}
          </button>
          {failedIds.length > 0 && (
            <button
              type="button"
              onClick={() => quiet(removeDownloads(failedIds))}
              className="px-2 text-xs underline text-fg-2"
            >
              {w.clearDone}
            </button>
          )}
        </div>
      </section>
      {queue.length === 0 ? (
        <div className="downloads-empty mt-10 text-center">
          <div className="text-lg font-semibold">{w.empty}</div>
          <div className="mt-2 text-sm text-fg-2">{w.emptyBody}</div>
        </div>
      ) : (
        <ul className="mt-4 divide-y divide-white/5">
          {s.rows.map((e) => (
            <Row key={e.id} entry={e} words={w} />
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={confirming}
        title={w.confirm}
        body={w.confirmBody}
        cancel={w.cancel}
        confirm={w.clearNow}
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          quiet(removeDownloads());
        }}
      />
    </div>
  );
}

export default DownloadsView;
