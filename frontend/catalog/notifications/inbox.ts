// The notification inbox: the desktop registers itself as an inbox endpoint
// of the service and pulls its notifications every five minutes, showing
// each through the native `notify`. One pull runs at a time.
import { api, request } from "../../core/api";
import { uuid } from "../../core/events";
import { URLS } from "../../core/urls";
import { invoke } from "../../core/bridge";
import { Cookies } from "../../core/cookies";

export const ADDRESS_KEY = "morvink:inbox-address";
export const ENABLED_KEY = "morvink:inbox-enabled";
export const PULL_EVERY_MS = 300000;
export const FIRST_PULL_MS = 8000;
const PAGES = 5;

function get(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function put(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // kept for this page load only
  }
}

export function address(): string {
  let a = get(ADDRESS_KEY);
  if (!a) {
    a = uuid();
    put(ADDRESS_KEY, a);
  }
  return a;
}

export function isInboxEnabled(): boolean {
  return get(ENABLED_KEY) === "1";
}

interface InboxAnswer {
  notifications?: { payload?: { title?: unknown; body?: unknown } }[];
  hasMore?: boolean;
}

const post = (path: string, body: unknown, method = "POST") =>
  api<InboxAnswer>(path, { method, body: JSON.stringify(body) });

function register(): Promise<unknown> {
  return post(URLS.NOTIFICATIONS_ENDPOINTS, { platform: "ANDROID", provider: "INBOX", address: address() });
}

let running: Promise<void> | null = null;

async function pullPages(): Promise<void> {
  for (let page = 0; page < PAGES; page++) {
    if (!Cookies.get("token") || !isInboxEnabled()) return;
    let answer = await post(URLS.NOTIFICATIONS_INBOX, { address: address() });
    if (!answer) {
      await register();
      answer = await post(URLS.NOTIFICATIONS_INBOX, { address: address() });
      if (!answer) return;
    }
    for (const n of answer.notifications ?? []) {
      await invoke("notify", { title: String(n.payload?.title ?? ""), body: String(n.payload?.body ?? "") });
    }
    if (!answer.hasMore) return;
  }
}

/** One inbox pull; a pull asked for while one runs joins it. Failures are swallowed. */
export function pull(): Promise<void> {
  if (!Cookies.get("token") || !isInboxEnabled()) return Promise.resolve();
  if (!running)
    running = pullPages()
      .catch(() => {})
      .finally(() => (running = null));
  return running;
}

export function setInboxEnabled(on: boolean): void {
  put(ENABLED_KEY, on ? "1" : "0");
  if (on) void pull();
}

export async function unregisterInbox(): Promise<void> {
  const a = get(ADDRESS_KEY);
  if (!a) return;
  // A connection the server has just closed fails the request before it is
  // sent; the endpoint would stay registered, so that failure is tried again
  // once. An answer, whatever its status, is final.
  const body = JSON.stringify({ provider: "INBOX", address: a });
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      await request(URLS.NOTIFICATIONS_ENDPOINTS, { method: "DELETE", body });
      return;
    } catch {
      // the network failed: once more
    }
  }
}

/** At sign-out, while the token is still set: the endpoint goes and the next user gets a new address. */
export async function forgetInboxOnSignOut(): Promise<void> {
  await unregisterInbox();
  put(ADDRESS_KEY, null);
}

/**
 * A user signed in during this page load: with notifications on for this
 * device, that account's endpoint is registered (the previous account's went
 * at its sign-out) and its inbox pulled at once rather than at the next tick.
 */
export async function registerInboxOnSignIn(): Promise<void> {
  if (!Cookies.get("token") || !isInboxEnabled()) return;
  await register().catch(() => null);
  await pull();
}

let started = false;

export function startInbox(): void {
  if (started) return;
  started = true;
  setTimeout(() => void pull(), FIRST_PULL_MS);
  setInterval(() => void pull(), PULL_EVERY_MS);
}
