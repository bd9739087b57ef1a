// The connectivity guard's rules: the reachability probe, its retry delays,
// and which notice shows. No React here; the guard component renders it.
import { URLS } from "./urls";
import { request } from "./api";
import { Changes, createStore } from "./store";

export const PROBE_TIMEOUT_MS = 6000;
export const ORIGIN_RECHECK_INTERVAL_MS = 60000;
export const VPN_NOTICE_SNOOZE_MS = 6 * 3600000;
export const VPN_NOTICE_SNOOZE_KEY = "morvink:vpn-notice:snoozed-until";
const RETRIES = [2000, 4000, 8000, 15000, 30000];

export function offlineRetryDelay(attempt: number): number {
  return RETRIES[Math.min(Math.max(0, attempt), RETRIES.length - 1)];
}

export interface OriginReport {
  ok: true;
  vpnLikely?: boolean;
}

export type Probe = { reachable: false } | { reachable: true; report: OriginReport | null };

export async function probeNetworkOrigin(now = Date.now()): Promise<Probe> {
  try {
    const r = await request(`${URLS.NETWORK_ORIGIN}?t=${now}`, {
      cache: "no-store",
      credentials: "omit",
      token: false,
      timeoutMs: PROBE_TIMEOUT_MS,
    });
    // The local API answers 502 when it cannot reach the service, and a
    // failing service is no more use than a missing one.
    if (r.status >= 500) return { reachable: false };
    if (!r.ok) return { reachable: true, report: null };
    const body = (await r.json().catch(() => null)) as { ok?: unknown; vpnLikely?: unknown } | null;
    return { reachable: true, report: body?.ok === true ? { ok: true, vpnLikely: body.vpnLikely === true } : null };
  } catch {
    return { reachable: false };
  }
}

export interface GuardState {
  online: boolean;
  probeReachable: boolean | null;
  report: OriginReport | null;
  snoozedUntil: number | null;
  offlineDismissed: boolean;
  lastProbeAt: number;
}

export type Notice = "offline" | "vpn" | null;

export function isOffline(s: GuardState): boolean {
  return !s.online || s.probeReachable === false;
}

export function selectNotice(s: GuardState, now = Date.now()): Notice {
  if (isOffline(s)) return s.offlineDismissed ? null : "offline";
  if (s.report?.vpnLikely && !(s.snoozedUntil !== null && now < s.snoozedUntil)) return "vpn";
  return null;
}

export function readSnooze(): number | null {
  try {
    const v = Number(localStorage.getItem(VPN_NOTICE_SNOOZE_KEY));
    return localStorage.getItem(VPN_NOTICE_SNOOZE_KEY) !== null && Number.isFinite(v) ? v : null;
  } catch {
    return null;
  }
}

export function writeSnooze(until: number): void {
  try {
    localStorage.setItem(VPN_NOTICE_SNOOZE_KEY, String(until));
  } catch {
    // kept for this page load
  }
}

// Whether the service is out of reach, for everything outside the guard:
// pages say what still works offline, and the sign-in state and the pages'
// records are fetched again the moment the service answers again.
/** Whether the service is out of reach now. */
const reachability = createStore(false);
const returnListeners = new Set<() => void>();

export function isServiceOffline(): boolean {
  return reachability.get();
}

export function subscribeReachability(l: () => void): () => void {
  return reachability.subscribe(l);
}

/** Calls `l` each time the service becomes reachable after being out of reach. */
export function onReconnect(l: () => void): () => void {
  returnListeners.add(l);
  return () => returnListeners.delete(l);
}

function publishReachability(offline: boolean, returned = !offline): void {
  if (offline === reachability.get()) return;
  reachability.set(offline);
  if (returned) returnListeners.forEach((l) => l());
}

/** The guard's state machine: probes, retries while offline, dismissals. */
export class ConnectivityGuard {
  state: GuardState;
  private probing = false;
  private attempt = 0;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private readonly changes = new Changes();
  private readonly cleanup: (() => void)[] = [];

  constructor(private readonly probe: () => Promise<Probe> = () => probeNetworkOrigin()) {
    this.state = {
      online: typeof navigator === "undefined" ? true : navigator.onLine !== false,
      probeReachable: null,
      report: null,
      snoozedUntil: readSnooze(),
      offlineDismissed: false,
      lastProbeAt: 0,
    };
  }

  subscribe = (l: () => void) => this.changes.subscribe(l);

  private set(patch: Partial<GuardState>): void {
    this.state = { ...this.state, ...patch };
    if (!isOffline(this.state)) this.attempt = 0;
    this.changes.emit();
    publishReachability(isOffline(this.state));
  }

  start(): void {
    const on = (target: EventTarget, name: string, f: () => void) => {
      target.addEventListener(name, f);
      this.cleanup.push(() => target.removeEventListener(name, f));
    };
    on(window, "online", () => {
      this.set({ online: true });
      void this.run();
    });
    on(window, "offline", () => this.set({ online: false }));
    on(document, "visibilitychange", () => {
      if (document.visibilityState === "visible" && Date.now() - this.state.lastProbeAt >= ORIGIN_RECHECK_INTERVAL_MS)
        void this.run();
    });
    void this.run();
  }

  stop(): void {
    this.cleanup.splice(0).forEach((f) => f());
    if (this.retry) clearTimeout(this.retry);
    // nothing watches the service any more: no page says it is gone, and
    // nothing was found back
    publishReachability(false, false);
  }

  async run(): Promise<void> {
    if (this.probing) return;
    this.probing = true;
    const startedAt = Date.now();
    this.state = { ...this.state, lastProbeAt: startedAt };
    const p = await this.probe();
    this.probing = false;
    if (p.reachable)
      this.set({ probeReachable: true, report: p.report ?? this.state.report, offlineDismissed: false, online: true });
    else this.set({ probeReachable: false });
    if (isOffline(this.state)) {
      if (this.retry) clearTimeout(this.retry);
      // the retries keep their pace from one probe's start to the next, however long a probe took to fail
      const wait = offlineRetryDelay(this.attempt++) - (Date.now() - startedAt);
      this.retry = setTimeout(() => void this.run(), Math.max(0, wait));
    }
  }

  notice(now = Date.now()): Notice {
    return selectNotice(this.state, now);
  }

  dismissOffline(): void {
    this.set({ offlineDismissed: true });
  }

  dismissVpn(now = Date.now()): void {
    const until = now + VPN_NOTICE_SNOOZE_MS;
    writeSnooze(until);
    this.set({ snoozedUntil: until });
  }
}
