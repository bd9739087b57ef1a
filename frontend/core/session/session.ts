// The sign-in state: the session token in the cookie store, its check with
// the service at start and whenever the network returns, and signing out.
// Checks are numbered: only the newest check for an unchanged token may
// change the state. A network failure never signs the user out.
import { Cookies } from "../cookies";
import { go } from "../router";
import { readJson, request } from "../api";
import { appendQueryParams } from "../address";
import { clearSessionId, postUserEvent, startEventDelivery } from "../events";
import { currentPlatform } from "../platform";
import { URLS } from "../urls";
import { Changes } from "../store";

export const SESSION_CACHE_KEY = "morvink_web_session";
export const ADMIN_VALUE = "72958";

export interface UserRecord {
  id?: string | number;
  name?: string;
  family?: string;
  phoneNumber?: string;
  loginEmail?: string;
  admin?: string;
  adminPermissions?: unknown;
  [field: string]: unknown;
}

export interface AuthState {
  isAuthenticated: boolean;
  isLoading: boolean;
  userData: UserRecord | null;
  userAdmin: boolean;
  adminAccess: unknown;
  onboardingCompleted: boolean | null;
}

export function isRejectedSession(status: number, errorText?: unknown): boolean {
  return (
    status === 401 ||
    (status === 400 && errorText === "Invalid token") ||
    (status === 404 && errorText === "User not found")
  );
}

export function authHeaders(token: string, platform: string | undefined = currentPlatform()): Record<string, string> {
  return { "Content-Type": "application/json", authorization: token, platform: platform || "wait" };
}

export function displayName(user: UserRecord | null | undefined, fallback = "Account"): string {
  if (!user) return fallback;
  const full = [user.name, user.family].filter((s) => typeof s === "string" && s.trim()).join(" ");
  if (full) return full;
  if (user.phoneNumber && !String(user.phoneNumber).startsWith("em_")) return String(user.phoneNumber);
  return user.loginEmail ? String(user.loginEmail) : fallback;
}

function readCache(): { token?: string; user?: UserRecord } | null {
  try {
    const v = JSON.parse(localStorage.getItem(SESSION_CACHE_KEY) ?? "null") as unknown;
    return v && typeof v === "object" ? (v as { token?: string; user?: UserRecord }) : null;
  } catch {
    return null;
  }
}

function writeCache(token: string, user: UserRecord): void {
  try {
    localStorage.setItem(SESSION_CACHE_KEY, JSON.stringify({ token, user }));
  } catch {
    // ignored
  }
}

function removeCache(): void {
  try {
    localStorage.removeItem(SESSION_CACHE_KEY);
  } catch {
    // ignored
  }
}

/** Whether two records read from the service hold the same values. */
function sameRecord(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!a || !b || typeof a !== "object" || typeof b !== "object") return false;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

type SignOutHook = (token: string | undefined) => void | Promise<void>;
type SignInHook = (user: string) => void;

export class SessionController {
  private state: AuthState = {
    isAuthenticated: false,
    isLoading: true,
    userData: null,
    userAdmin: false,
    adminAccess: null,
    onboardingCompleted: null,
  };
  private generation = 0;
  private firstDone = false;
  private readonly changes = new Changes();
  private readonly signOutHooks = new Set<SignOutHook>();
  private readonly signInHooks = new Set<SignInHook>();
  private readonly sessionStarted = new Set<string>();
  private deliveryUser: string | null = null;
  private stopDelivery: (() => void) | null = null;

  get snapshot(): AuthState {
    return this.state;
  }

  subscribe = (listener: () => void): (() => void) => this.changes.subscribe(listener);

  /** Runs before the token is dropped at sign-out (the inbox unregisters here). */
  onSignOut(hook: SignOutHook): () => void {
    this.signOutHooks.add(hook);
    return () => this.signOutHooks.delete(hook);
  }

  /**
   * Runs when a user becomes signed in after the page's first check (a
   * sign-in, or another account after a sign-out); not for the user the page
   * started with.
   */
  onSignIn(hook: SignInHook): () => void {
    this.signInHooks.add(hook);
    return () => this.signInHooks.delete(hook);
  }

  private set(patch: Partial<AuthState>): void {
    const next = { ...this.state, ...patch };
    // A check that finds what is already known (the cached user again, the
    // same answer after the service returns) keeps the record and tells no
    // one: a new record would re-render every reader, and a sheet the user
    // has open must not see a refresh that changed nothing.
    if (sameRecord(next.userData, this.state.userData)) next.userData = this.state.userData;
    if (sameRecord(next.adminAccess, this.state.adminAccess)) next.adminAccess = this.state.adminAccess;
    if ((Object.keys(next) as (keyof AuthState)[]).every((k) => Object.is(next[k], this.state[k]))) return;
    this.state = next;
    const id = this.state.userData?.id;
    const user = id === undefined || id === null ? null : String(id);
    if (user !== this.deliveryUser) {
      this.stopDelivery?.();
      this.stopDelivery = user ? startEventDelivery(user) : null;
      this.deliveryUser = user;
      if (user && this.firstDone) this.signInHooks.forEach((h) => h(user));
    }
    this.changes.emit();
  }

  private signedOutState(): Partial<AuthState> {
    return { isAuthenticated: false, userData: null, userAdmin: false, adminAccess: null };
  }

  private endLoading(): void {
    this.firstDone = true;
    if (this.state.isLoading) this.set({ isLoading: false });
  }

  login = (): void => this.set({ isAuthenticated: true });

  setIsAuthenticated = (value: boolean): void => this.set({ isAuthenticated: value });

  markOnboardingCompleted = (): void => this.set({ onboardingCompleted: true });

  revalidateUserData = async (): Promise<void> => {
    const gen = ++this.generation;
    try {
      await this.check(gen);
    } catch (e) {
      // an unexpected failure counts like an unreachable service
      console.warn("Session validation unavailable:", e);
      if (gen === this.generation) this.endLoading();
    }
  };

  private async check(gen: number): Promise<void> {
    const token = Cookies.get("token");
    if (!token) {
      removeCache();
      this.set({ ...this.signedOutState(), isLoading: false });
      this.firstDone = true;
      return;
    }
    const cache = readCache();
    if (cache?.token === token && cache.user?.id !== undefined && cache.user.id !== null)
      this.set({ userData: cache.user, ...this.adminOf(cache.user), isAuthenticated: true, isLoading: false });
    else if (!this.state.isAuthenticated) this.set({ isAuthenticated: true });
    const current = () => gen === this.generation && Cookies.get("token") === token;
    const headers = authHeaders(token);
    const [validation, library] = await Promise.allSettled([
      request(URLS.USER_VALIDATE_V3, { headers, timeoutMs: 15000 }),
      request(URLS.USER_LIBRARY_V3, { headers, timeoutMs: 15000 }),
    ]);
    if (!current()) return;
    if (validation.status === "rejected") {
      console.warn("Session validation unavailable:", validation.reason);
      this.endLoading();
      return;
    }
    const answer = validation.value;
    const body = await readJson<{ user?: UserRecord[]; error?: unknown }>(answer);
    const lib =
      library.status === "fulfilled" && library.value.ok
        ? await readJson<Record<string, unknown>>(library.value)
        : null;
    if (!current()) return;
    if (isRejectedSession(answer.status, body?.error)) {
      Cookies.remove("token");
      removeCache();
      this.set({ ...this.signedOutState(), isLoading: false });
      this.firstDone = true;
      return;
    }
    const fresh = answer.ok ? body?.user?.[0] : undefined;
    if (fresh && fresh.id !== undefined && fresh.id !== null) {
      const previous = this.state.userData?.id === fresh.id ? this.state.userData : {};
      const extra = { ...(lib ?? {}) };
      delete extra.schemaVersion;
      const user: UserRecord = { ...previous, ...fresh, ...extra };
      writeCache(token, user);
      this.set({ userData: user, ...this.adminOf(user), isAuthenticated: true });
      const id = String(user.id);
      if (!this.sessionStarted.has(id)) {
        this.sessionStarted.add(id);
        postUserEvent(id, { eventType: "session_start", context: { source_surface: "web_auth" } });
      }
      if (this.state.onboardingCompleted === null) void this.loadOnboarding(id, gen);
    }
    this.endLoading();
  }

  private adminOf(user: UserRecord): Partial<AuthState> {
    return { userAdmin: user.admin === ADMIN_VALUE, adminAccess: user.adminPermissions ?? null };
  }

  private async loadOnboarding(id: string, gen: number): Promise<void> {
    let completed = true;
    try {
      const r = await request(appendQueryParams(URLS.ONBOARDING_STATUS, { user_id: id }), { timeoutMs: 15000 });
      const body = r.ok ? await readJson<{ completed?: unknown }>(r) : null;
      if (body && typeof body.completed === "boolean") completed = body.completed;
    } catch {
      // a failure counts as completed
    }
    if (gen === this.generation) this.set({ onboardingCompleted: completed });
  }

  logout = async (): Promise<void> => {
    this.generation++;
    const token = Cookies.get("token");
    const user = this.state.userData?.id;
    removeCache();
    if (user !== undefined && user !== null)
      postUserEvent(String(user), { eventType: "session_end", context: { source_surface: "web_auth" } });
    clearSessionId();
    await Promise.allSettled([...this.signOutHooks].map((h) => h(token)));
    Cookies.remove("token");
    this.set({ ...this.signedOutState(), isLoading: false });
    this.firstDone = true;
    go("/auth?redirect=" + encodeURIComponent(location.pathname || "/"));
  };

  get checked(): boolean {
    return this.firstDone;
  }
}

export const session = new SessionController();
