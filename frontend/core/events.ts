// Usage events: an outbox in local storage delivered in batches for the
// active user, and the session id that ties a visit's events together.
// Nothing here ever throws to its caller.
import { URLS } from "./urls";
import { request } from "./api";

export const OUTBOX_KEY = "morvink_event_outbox_v2";
export const SESSION_KEY = "morvink_sid";
const LAST_KEY = SESSION_KEY + "_last";
const WEEK_MS = 7 * 86400000;
const IDLE_MS = 30 * 60000;
const KEEP = 500;
const BATCH = 50;

export interface UsageEvent {
  eventId: string;
  createdAt: string;
  userId: string;
  sessionId?: string;
  channel?: "analytics";
  eventType: string;
  trackId?: string;
  context?: Record<string, unknown>;
  [extra: string]: unknown;
}

export function uuid(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function readOutbox(now = Date.now()): UsageEvent[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(localStorage.getItem(OUTBOX_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter((e): e is UsageEvent => !!e && typeof e === "object" && typeof e.eventId === "string")
    .filter((e) => now - Date.parse(e.createdAt) < WEEK_MS)
    .map((e) =>
      typeof e.trackId === "number" && Number.isSafeInteger(e.trackId) && e.trackId >= 0
        ? { ...e, trackId: String(e.trackId) }
        : e,
    );
}

/** Keeps the newest user events, then fills up with analytics events. */
export function trimOutbox(events: UsageEvent[]): UsageEvent[] {
  const users = events.filter((e) => e.channel !== "analytics").slice(-KEEP);
  const analytics =
    users.length < KEEP ? events.filter((e) => e.channel === "analytics").slice(-(KEEP - users.length)) : [];
  return [...users, ...analytics].sort((a, b) => Date.parse(a.createdAt) - Date.parse(b.createdAt));
}

export function writeOutbox(events: UsageEvent[]): void {
  try {
    localStorage.setItem(OUTBOX_KEY, JSON.stringify(trimOutbox(events)));
  } catch {
    // storage failures lose nothing but this write
  }
}

let activeUser: string | null = null;
let listening = false;
let flushing = false;
let timer: ReturnType<typeof setTimeout> | null = null;

export function getEventUserId(): string | null {
  return activeUser;
}

export function activateOutbox(userId: string): void {
  activeUser = userId;
  if (listening || typeof window === "undefined") return;
  listening = true;
  const flush = () => void flushEvents();
  window.addEventListener("online", flush);
  window.addEventListener("pagehide", flush);
  document.addEventListener("visibilitychange", flush);
}

export function stopOutbox(): void {
  activeUser = null;
}

function schedule(ms: number): void {
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    void flushEvents();
  }, ms);
}

export async function flushEvents(): Promise<void> {
  if (flushing || !activeUser) return;
  const user = activeUser;
  const mine = readOutbox().filter((e) => e.userId === user);
  if (!mine.length) return;
  flushing = true;
  let ok = false;
  try {
    const users = mine.filter((e) => e.channel !== "analytics");
    const batch = (users.length ? users : mine).slice(0, BATCH);
    const r = await request(URLS.EVENTS_BATCH, {
      timeoutMs: 15000,
      method: "POST",
      headers: { "Content-Type": "application/json" },
      credentials: "same-origin",
      keepalive: true,
      body: JSON.stringify(batch),
    });
    if (r.ok) {
      ok = true;
      const answer = (await r.json().catch(() => null)) as { accepted?: unknown } | null;
      if (Array.isArray(answer?.accepted)) {
        const accepted = new Set(answer.accepted);
        writeOutbox(readOutbox().filter((e) => !accepted.has(e.eventId)));
      }
    }
  } catch {
    // left in the outbox for the next try
  } finally {
    flushing = false;
    schedule(ok ? 100 : 30000);
  }
}

export function enqueueEvent(event: UsageEvent): void {
  try {
    writeOutbox([...readOutbox(), event]);
    activateOutbox(event.userId);
    void flushEvents();
  } catch {
    // never throws
  }
}

function storageGet(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function getSessionId(now = Date.now()): string {
  let id = storageGet(SESSION_KEY);
  const last = Number(storageGet(LAST_KEY));
  if (id && (!Number.isFinite(last) || now - last > IDLE_MS)) id = null;
  try {
    if (!id) {
      id = uuid();
      sessionStorage.setItem(SESSION_KEY, id);
    }
    sessionStorage.setItem(LAST_KEY, String(now));
  } catch {
    // a session id that is not kept still serves this event
  }
  return id ?? uuid();
}

export function clearSessionId(): void {
  try {
    sessionStorage.removeItem(SESSION_KEY);
    sessionStorage.removeItem(LAST_KEY);
  } catch {
    // nothing kept
  }
  stopOutbox();
}

export interface UserEvent {
  eventType: string;
  trackId?: string | number;
  context?: Record<string, unknown>;
  [extra: string]: unknown;
}

export function postUserEvent(userId: string | null | undefined, event: UserEvent): void {
  if (!userId) return;
  const sessionId = getSessionId();
  if (!sessionId) return;
  const { trackId, context, ...rest } = event;
  enqueueEvent({
    ...rest,
    eventId: uuid(),
    createdAt: new Date().toISOString(),
    userId: String(userId),
    sessionId,
    ...(trackId !== undefined && trackId !== null ? { trackId: String(trackId) } : {}),
    context: { device: "web", source_surface: "web", ...context },
  });
}

export function postProductEvent(
  userId: string | null | undefined,
  type: string,
  context?: Record<string, unknown>,
): void {
  if (!userId) return;
  enqueueEvent({
    channel: "analytics",
    eventId: uuid(),
    userId: String(userId),
    sessionId: getSessionId(),
    createdAt: new Date().toISOString(),
    eventType: type,
    context: { device: "web", source_surface: "web", ...context },
  });
}

export function trackProductEvent(type: string, context?: Record<string, unknown>): void {
  if (activeUser) postProductEvent(activeUser, type, context);
}

/** Starts delivery for a signed-in user; the returned function stops it. */
export function startEventDelivery(userId: string): () => void {
  activateOutbox(userId);
  postProductEvent(userId, "app_open");
  const onVisibility = () => {
    postProductEvent(userId, document.visibilityState === "hidden" ? "app_background" : "app_open");
    void flushEvents();
  };
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    document.removeEventListener("visibilitychange", onVisibility);
    stopOutbox();
  };
}

export const EVENTS = {
  Playback: ["play", "complete_play", "skip", "replay", "seek", "queue", "repeat", "shuffle"],
  Library: ["like", "dislike", "favorite", "add_to_playlist", "remove_from_playlist"],
  Search: ["search"],
  Session: ["session_start", "session_end", "share"],
  Auth: ["login", "logout"],
  "Now Playing": ["fullscreen_enter", "fullscreen_exit"],
  Error: ["error"],
} as const;
