// The one client of the service: every request for a service path ("/api/…")
// goes out through `request`, which adds the session token and a JSON body's
// content type and can give up after a time. Its answer is read in one of
// three shapes: `api` (the JSON of a 2xx answer, else null), `call` (status,
// ok and the JSON body; only a network failure throws) or the Response itself.
// On the desktop the network bridge routes the path to the local API
// (core/net.ts). Paths are in core/urls.ts, their builders in core/address.ts.
import { Cookies } from "./cookies";

export function buildAuthHeaders(): Record<string, string> {
  const token = Cookies.get("token");
  return token ? { authorization: token } : {};
}

export interface RequestOptions extends RequestInit {
  /** Gives up after this many milliseconds; the abort counts as a network failure. */
  timeoutMs?: number;
  /** False for a request that must not carry the session (the network probe). */
  token?: boolean;
}

/** Sends a service request with the token (unless the caller set its own) and answers with the Response. */
export async function request(url: string, options: RequestOptions = {}): Promise<Response> {
  const { timeoutMs, token = true, ...init } = options;
  const headers = new Headers(init.headers);
  if (token) for (const [k, v] of Object.entries(buildAuthHeaders())) if (!headers.has(k)) headers.set(k, v);
  if (typeof init.body === "string" && !headers.has("content-type")) headers.set("content-type", "application/json");
  if (timeoutMs === undefined) return fetch(url, { ...init, headers });
  const abort = new AbortController();
  init.signal?.addEventListener("abort", () => abort.abort(), { once: true });
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    return await fetch(url, { ...init, headers, signal: abort.signal });
  } finally {
    clearTimeout(timer);
  }
}

/** The JSON of a 2xx answer, else null (a failed request too). */
export async function api<T = unknown>(url: string, options: RequestOptions = {}): Promise<T | null> {
  try {
    const r = await request(url, options);
    if (!r.ok) return null;
    return (await r.json()) as T;
  } catch {
    return null;
  }
}

export interface Answer<T> {
  status: number;
  ok: boolean;
  /** The answer's JSON object, or null when it had none. */
  body: T | null;
}

/** The status and JSON body of any answer; a network failure throws an Error with its message. */
export async function call<T = Record<string, unknown>>(url: string, options: RequestOptions = {}): Promise<Answer<T>> {
  let r: Response;
  try {
    r = await request(url, options);
  } catch (e) {
    throw new Error(e instanceof Error ? e.message : String(e));
  }
  const data = await readJson<unknown>(r);
  return { status: r.status, ok: r.ok, body: data && typeof data === "object" ? (data as T) : null };
}

/** Reads a JSON body, or null when it is not JSON. */
export async function readJson<T = Record<string, unknown>>(r: Response): Promise<T | null> {
  try {
    return (await r.json()) as T;
  } catch {
    return null;
  }
}
