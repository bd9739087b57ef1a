// The signed-in user for pages that load before they render: one
// validation answer per token, shared for five seconds.
import { Cookies } from "../cookies";
import { Navigation } from "../router";
import { readJson, request } from "../api";
import { URLS } from "../urls";
import { isRejectedSession, SESSION_CACHE_KEY, type UserRecord } from "./session";

type Answer = { kind: "user"; user: UserRecord | null } | { kind: "unavailable" } | { kind: "rejected" };

const SHARE_MS = 5000;
const shared = new Map<string, { at: number; answer: Promise<Answer> }>();

async function apiAnswer(token: string): Promise<Answer> {
  try {
    const r = await request(URLS.USER_VALIDATE_V3, { headers: { authorization: token } });
    const body = await readJson<{ user?: UserRecord[]; error?: unknown }>(r);
    if (isRejectedSession(r.status, body?.error)) return { kind: "rejected" };
    if (!body) return { kind: "unavailable" };
    return { kind: "user", user: r.ok ? (body.user?.[0] ?? null) : null };
  } catch {
    return { kind: "unavailable" };
  }
}

function cachedUser(token: string): UserRecord | null {
  try {
    const c = JSON.parse(localStorage.getItem(SESSION_CACHE_KEY) ?? "null") as {
      token?: string;
      user?: UserRecord;
    } | null;
    return c?.token === token ? (c.user ?? null) : null;
  } catch {
    return null;
  }
}

function withDates(user: UserRecord): UserRecord {
  const out: UserRecord = { ...user };
  for (const k of ["dateCreated", "lastUse", "expirationDate"])
    if (typeof out[k] === "string" || typeof out[k] === "number") out[k] = new Date(out[k] as string);
  return out;
}

export async function getCurrentUser(now = Date.now()): Promise<UserRecord | null> {
  const token = Cookies.get("token");
  if (!token) return null;
  let entry = shared.get(token);
  if (!entry || now - entry.at >= SHARE_MS) {
    entry = { at: now, answer: apiAnswer(token) };
    shared.set(token, entry);
  }
  const answer = await entry.answer;
  if (answer.kind === "rejected") {
    Cookies.remove("token");
    try {
      localStorage.removeItem(SESSION_CACHE_KEY);
    } catch {
      // ignored
    }
    return null;
  }
  const user = (answer.kind === "user" ? answer.user : null) ?? cachedUser(token);
  return user ? withDates(user) : null;
}

/** The user, or a navigation to the sign-in screen that returns to `path`. */
export async function requireUser(path = "/profile"): Promise<UserRecord> {
  const user = await getCurrentUser();
  if (!user) throw new Navigation("/auth?redirect=" + encodeURIComponent(path));
  return user;
}
