// The storage page ("/profile/storage"): what the application keeps on this
// computer, by kind, and a confirmed clear of each kind.
import { useEffect, useState } from "react";
import { useLocale, useMessages } from "../core/i18n";
import { ConfirmDialog } from "./ConfirmDialog";
import { storageWords, type StorageKind } from "./messages";
import { clearKind, colourAt, readUsage, sizeText, type StorageUsage } from "./storage";

export function StorageView() {
  const t = useMessages(storageWords);
  const persian = useLocale() === "fa";
  const [usage, setUsage] = useState<StorageUsage[] | null>(null);
  const [asking, setAsking] = useState<StorageKind | null>(null);
  const [clearing, setClearing] = useState<StorageKind | null>(null);

  useEffect(() => {
    let live = true;
    void readUsage().then((u) => live && setUsage(u));
    return () => {
      live = false;
    };
  }, []);

  const size = (bytes: number) => sizeText(bytes, t.units, persian);
  const total = (usage ?? []).reduce((sum, r) => sum + r.bytes, 0);

  const confirm = async (kind: StorageKind) => {
    setAsking(null);
    setClearing(kind);
    await clearKind(kind).catch(() => {});
    setClearing(null);
    setUsage(await readUsage());
  };

  return (
    <div className="storage-page">
      <h1 className="mb-4 text-2xl font-bold">{t.title}</h1>
      <section className="storage-total rounded-2xl bg-white/5 p-4">
        <div className="text-sm text-fg-2">{t.total}</div>
        <div className="storage-sum mt-1 text-2xl font-bold">{usage ? size(total) : "…"}</div>
        {total > 0 && (
          <div className="storage-bar mt-3 flex h-1.5 w-full overflow-hidden rounded-full bg-white/10">
            {usage!.map((r, i) =>
              r.bytes > 0 ? (
                <div
                  key={r.kind}
                  data-kind={r.kind}
                  style={{ width: `${(r.bytes / total) * 100}%`, background: colourAt(i) }}
                />
              ) : null,
            )}
          </div>
        )}
      </section>
      <ul className="mt-4 flex flex-col gap-3">
        {(usage ?? []).map((r, i) => {
          const words = t.kinds[r.kind];
          return (
            <li
              key={r.kind}
              data-kind={r.kind}
              className="storage-card flex items-center gap-3 rounded-2xl bg-white/5 p-4"
            >
              <span className="size-3 shrink-0 rounded-full" style={{ background: colourAt(i) }} />
              <div className="min-w-0 flex-1">
                <div className="font-semibold">{words.name}</div>
                <div className="text-sm text-fg-2">{words.note}</div>
                <div className="storage-line mt-1 text-sm">
                  {r.bytes > 0 ? (
                    <>
                      {size(r.bytes)}
                      {/* set apart: a bare middle dot next to a Persian digit reads as a zero */}
                      <span className="mx-1.5 text-fg-2"> · </span>
                      {words.count(r.items)}
                    </>
                  ) : (
                    t.empty
                  )}
                </div>
              </div>
              <button
                type="button"
                disabled={r.bytes <= 0 || clearing !== null}
                onClick={() => setAsking(r.kind)}
                className="rounded-full border border-white/20 px-4 py-1.5 text-sm font-semibold hover:bg-white/10 disabled:opacity-40"
              >
                {clearing === r.kind ? t.clearing : t.clear}
              </button>
            </li>
          );
        })}
      </ul>
      <ConfirmDialog
        open={asking !== null}
        title={asking ? t.kinds[asking].name : ""}
        body={asking ? t.kinds[asking].confirm : ""}
        cancel={t.cancel}
        confirm={t.clear}
        onCancel={() => setAsking(null)}
        onConfirm={() => asking && void confirm(asking)}
      />
    </div>
  );
}

/** The route's page: called as a function by the page loader. */
export default function StoragePage() {
  return <StorageView />;
}
