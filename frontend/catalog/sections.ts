// Fetch rules of the section pages: time-outs, retries with back-off, and
// keeping the last good sections while the service recovers.
import { buildAuthHeaders, request } from "../core/api";

export interface SectionsRecord {
  schemaVersion?: number;
  page?: string;
  title?: string | null;
  revision?: number;
  degraded?: boolean;
  retryAfterMs?: number;
  sections?: unknown[];
}

export async function fetchSections([address]: readonly [string, ...unknown[]]): Promise<SectionsRecord> {
  const r = await request(address, {
    cache: "no-store",
    headers: { "Content-Type": "application/json", ...buildAuthHeaders() },
    timeoutMs: 20000,
  });
  if (!r.ok) throw new Error("Error: " + r.statusText);
  return (await r.json()) as SectionsRecord;
}

/** The wait before refetching a degraded record, or null for no retry. */
export function sectionRetryDelay(record: SectionsRecord | null | undefined, attempt: number): number | null {
  if (!record?.degraded || attempt >= 3) return null;
  const base =
    typeof record.retryAfterMs === "number" && Number.isFinite(record.retryAfterMs) ? record.retryAfterMs : 3000;
  return Math.min(10000, Math.max(3000, base)) * 2 ** attempt;
}

export function retainSectionsDuringRecovery(
  next: SectionsRecord,
  previous: SectionsRecord | null | undefined,
): SectionsRecord {
  const empty = !next.sections?.length;
  const revisionsAgree =
    next.revision === undefined || previous?.revision === undefined || next.revision === previous.revision;
  if (next.degraded && empty && previous?.sections?.length && revisionsAgree)
    return { ...next, sections: previous.sections };
  return next;
}

/** The record a guest starts from while the page's own sections load. */
export function fallbackRecord(page: string, sections: unknown[]): SectionsRecord {
  return { schemaVersion: 4, page, title: null, revision: 0, degraded: true, sections };
}
