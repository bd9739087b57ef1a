// A section page's record: fetched once the sign-in state is known, kept
// through degraded answers, retried with back-off, refetched on return.
import { useCallback, useEffect, useMemo, useRef } from "react";
import useSWR from "swr";
import { onReconnect } from "../core/connectivity";
import { sectionsAddress } from "../core/address";
import { useAuth } from "../core/session/AuthProvider";
import {
  fallbackRecord,
  fetchSections,
  retainSectionsDuringRecovery,
  sectionRetryDelay,
  type SectionsRecord,
} from "./sections";

const lastByScope = new Map<string, SectionsRecord>();

export function userKeyOf(signedIn: boolean, id: unknown): string {
  if (!signedIn) return "anon";
  return id === undefined || id === null ? "pending" : String(id);
}

export function useSectionsPage(page: string, fallbackSections?: unknown[]) {
  const auth = useAuth();
  const userKey = userKeyOf(auth.isAuthenticated, auth.userData?.id);
  const scope = `${page}:${userKey}`;
  const waiting = auth.isLoading || userKey === "pending";
  const key = waiting ? null : ([sectionsAddress(page), userKey] as const);
  const attempt = useRef(0);
  const fallback = useMemo(
    () => (userKey === "anon" && fallbackSections ? fallbackRecord(page, fallbackSections) : undefined),
    [userKey, fallbackSections, page],
  );
  const fetcher = useCallback(
    async (k: readonly [string, string]) => {
      const next = retainSectionsDuringRecovery(await fetchSections(k), lastByScope.get(scope));
      if (`${page}:${k[1]}` === scope) lastByScope.set(scope, next);
      return next;
    },
    [scope, page],
  );
  const { data, error, isLoading, mutate } = useSWR(key, fetcher, {
    revalidateOnFocus: false,
    revalidateOnReconnect: false,
    keepPreviousData: false,
    errorRetryCount: 3,
    dedupingInterval: 30000,
    fallbackData: fallback,
  });

  useEffect(() => {
    if (!data || data === fallback) return;
    const delay = sectionRetryDelay(data, attempt.current);
    if (!data.degraded) attempt.current = 0;
    if (delay === null) return;
    const t = setTimeout(() => {
      attempt.current++;
      void mutate();
    }, delay);
    return () => clearTimeout(t);
  }, [data, fallback, mutate]);

  const retry = useCallback(() => {
    attempt.current = 0;
    void mutate();
  }, [mutate]);

  // When the service answers again, what failed is fetched again; a record
  // that arrived whole stays as it is, with the page the user is reading.
  const failed = !!error || !data || data === fallback || data.degraded;
  const failedNow = useRef(failed);
  useEffect(() => {
    failedNow.current = failed;
  }, [failed]);
  useEffect(() => onReconnect(() => failedNow.current && retry()), [retry]);

  useEffect(() => {
    const visible = () => document.visibilityState === "visible" && retry();
    const shown = (e: PageTransitionEvent) => e.persisted && retry();
    const changed = (e: Event) => (e as CustomEvent<{ page?: string }>).detail?.page === page && retry();
    document.addEventListener("visibilitychange", visible);
    window.addEventListener("online", retry);
    window.addEventListener("pageshow", shown);
    window.addEventListener("morvink:sections-changed", changed);
    const studio = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel("morvink:section-studio");
    if (studio) studio.onmessage = (e: MessageEvent<{ page?: string }>) => e.data?.page === page && retry();
    return () => {
      document.removeEventListener("visibilitychange", visible);
      window.removeEventListener("online", retry);
      window.removeEventListener("pageshow", shown);
      window.removeEventListener("morvink:sections-changed", changed);
      studio?.close();
    };
  }, [page, retry]);

  return {
    sections: data?.sections ?? [],
    error,
    degraded: data?.degraded ?? false,
    retry,
    isLoading: !data && (isLoading || waiting),
  };
}
