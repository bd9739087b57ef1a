// Plain service requests with the session token.
import { Cookies } from "./cookies";

export function buildAuthHeaders(): Record<string, string> {
  const token = Cookies.get("token");
  return token ? { authorization: token } : {};
}

/** Fetches with the token (and a JSON content type with a body); the JSON of a 2xx answer, else null. */
export async function api<T = unknown>(url: string, options: RequestInit = {}): Promise<T | null> {
  const headers = new Headers(options.headers);
  for (const [k, v] of Object.entries(buildAuthHeaders())) if (!headers.has(k)) headers.set(k, v);
  if (options.body !== undefined && options.body !== null && !headers.has("content-type"))
    headers.set("content-type", "application/json");
  try {
    const r = await fetch(url, { ...options, headers });
    if (!r.ok) return null;
    return (await r.json()) as T;
  } catch {
    return null;
  }
}

/** A fetch that gives up after `ms`; the abort counts as a network failure. */
export async function fetchWithin(url: string, options: RequestInit, ms: number): Promise<Response> {
  const abort = new AbortController();
  const outer = options.signal;
  outer?.addEventListener("abort", () => abort.abort(), { once: true });
  const timer = setTimeout(() => abort.abort(), ms);
  try {
    return await fetch(url, { ...options, signal: abort.signal });
  } finally {
    clearTimeout(timer);
  }
}

/** Reads a JSON body, or null when it is not JSON. */
export async function readJson<T = Record<string, unknown>>(r: Response): Promise<T | null> {
  try {
    return (await r.json()) as T;
  } catch {
    return null;
  }
}
