// A detail page's record: fetched without cache with the token header; a 404
// is "not found", an answer with `error` or without data "no data".
import useSWR from "swr";
import { buildAuthHeaders, request } from "../../core/api";
import type { Rec } from "./rules";

export class HttpStatus extends Error {
  constructor(readonly status: number) {
    super(`status ${status}`);
  }
}

async function fetchRecord(address: string): Promise<Rec> {
  const r = await request(address, { cache: "no-store", headers: buildAuthHeaders() });
  if (!r.ok) throw new HttpStatus(r.status);
  return (await r.json()) as Rec;
}

export function useRecord(address: string | null) {
  const { data, error, isLoading, mutate } = useSWR(address, fetchRecord, {
    revalidateOnFocus: false,
    shouldRetryOnError: false,
  });
  const notFound = error instanceof HttpStatus && error.status === 404;
  const noData = !!data && (!!data.error || Object.keys(data).length === 0);
  return { data: data ?? null, error, isLoading: isLoading && !data, notFound, noData, refresh: () => void mutate() };
}
