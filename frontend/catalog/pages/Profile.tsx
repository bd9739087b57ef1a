// Profile pages that show the service's data: devices and import requests.
import { useEffect, useState } from "react";
import { useLocale, useMessages } from "../../core/i18n";
import { Cookies } from "../../core/cookies";
import { buildAuthHeaders, request } from "../../core/api";
import { URLS } from "../../core/urls";
import { pageMessages } from "./messages";
import type { Rec } from "./rules";

function useJson(url: string | null) {
  const [state, setState] = useState<{ body: Rec | null; failed: boolean; loading: boolean }>({
    body: null,
    failed: false,
    loading: !!url,
  });
  useEffect(() => {
    if (!url) return;
    let live = true;
    request(url, { headers: buildAuthHeaders() })
      .then(async (r) => {
        const body = r.ok ? ((await r.json()) as Rec) : null;
        if (live) setState({ body, failed: !body, loading: false });
      })
      .catch(() => live && setState({ body: null, failed: true, loading: false }));
    return () => {
      live = false;
    };
  }, [url]);
  return state;
}

export function DevicesPage() {
  const t = useMessages(pageMessages);
  const locale = useLocale();
  const { body, failed, loading } = useJson("/api/v3/user/devices");
  const devices = (body?.devices as Rec[] | undefined) ?? [];
  if (loading) return null;
  return (
    <section className="flex flex-col gap-3">
      <h1 className="text-2xl font-bold">{t.devices}</h1>
      {failed && <p role="alert">{t.devicesFailed}</p>}
      {!failed && !devices.length && <p>{t.noDevices}</p>}
      {devices.map((d) => (
        <div
          key={String(d.id)}
          className="flex items-center justify-between rounded-lg bg-raised px-4 py-3"
          data-device-id={String(d.id)}
        >
          <div>
            <p className="font-semibold">{String(d.deviceName || d.platform || "")}</p>
            <p className="text-xs text-fg-3">
              {String(d.platform ?? "")} ·{" "}
              {t.lastActive(
                d.lastSeenAt ? new Date(String(d.lastSeenAt)).toLocaleString(locale === "fa" ? "fa-IR" : "en-US") : "—",
              )}
            </p>
          </div>
          {d.current === true && (
            <span className="rounded-full bg-brand px-2 py-0.5 text-xs text-black">{t.current}</span>
          )}
        </div>
      ))}
    </section>
  );
}

const TRACK_ERRORS = ["TRACK_BLOCKED_POLITICAL", "TRACK_FILE_MISSING", "TRACK_DOWNLOAD_SKIPPED"];

/** A request's progress as a whole percentage, and the reason a failed one gives. */
export function requestSummary(r: Rec): { percent: number; reason: string | null } {
  const total = Number(r.total ?? (r.progress as Rec | undefined)?.total ?? 0);
  const done = Number(r.done ?? (r.progress as Rec | undefined)?.done ?? 0);
  const percent = total > 0 ? Math.round((done / total) * 100) : 0;
  if (r.status !== "failed") return { percent, reason: null };
  const errors = ((r.trackErrors ?? r.errors ?? []) as Rec[]).map((e) => String(e.code ?? e));
  return { percent, reason: errors.find((e) => TRACK_ERRORS.includes(e)) ?? "incomplete" };
}

export function RequestsPage() {
  const t = useMessages(pageMessages);
  const signedIn = !!Cookies.get("token");
  const { body, failed, loading } = useJson(signedIn ? URLS.DOWNLOAD_REQUESTS : null);
  if (!signedIn) return <p>{t.signInRequests}</p>;
  if (loading) return null;
  if (failed || body?.success === false) return <p role="alert">{t.requestsFailed}</p>;
  const requests = (body?.requests as Rec[] | undefined) ?? [];
  return (
    <section className="flex flex-col gap-3">
      <h1 className="text-2xl font-bold">{t.requests}</h1>
      {!requests.length && <p>{t.noRequests}</p>}
      {requests.map((r, i) => {
        const s = requestSummary(r);
        return (
          <div
            key={String(r.id ?? i)}
            className="rounded-lg bg-raised px-4 py-3"
            data-request-status={String(r.status)}
          >
            <p className="font-semibold">{String((r.entity as Rec | undefined)?.name ?? r.type ?? "")}</p>
            <p className="text-xs text-fg-3">
              {String(r.status)} · {s.percent}%{s.reason ? ` · ${s.reason}` : ""}
            </p>
          </div>
        );
      })}
    </section>
  );
}
