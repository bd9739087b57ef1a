// The self-test harness: runs one mode against the real interface and the
// real native commands and sends one report. Loaded only when the page
// global asks for it.
import { invoke } from "../../core/bridge";
import { Cookies } from "../../core/cookies";
import { djMode, fullRun, libraryMode } from "./djModes";
import { callsMode, capsMode, downloadsMode, shellMode, signedInMode, type Report } from "./modes";

declare global {
  interface Window {
    __MORVINK_SELFTEST_TRACK__?: string;
    __MORVINK_REAL_TOKEN__?: string;
  }
}

const log = (line: string) => invoke("selftest_log", { line }).catch(() => {});

function text(args: unknown[]): string {
  return args.map((a) => (a instanceof Error ? a.message : String(a))).join(" ");
}

let watching = false;

/** Console errors and warnings, uncaught errors and rejections become log lines. */
export function watchPage(): void {
  if (watching) return;
  watching = true;
  for (const channel of ["error", "warn"] as const) {
    const own = console[channel].bind(console);
    console[channel] = (...args: unknown[]) => {
      void log(`${channel}: ${text(args)}`);
      own(...args);
    };
  }
  window.addEventListener("error", (e) => void log("uncaught: " + e.message));
  window.addEventListener("unhandledrejection", (e) => void log("rejection: " + String(e.reason)));
}

type Mode = (report: Report, mode: string) => Promise<unknown>;

const MODES: Record<string, Mode> = {
  shell: shellMode,
  calls: callsMode,
  library: libraryMode,
  dj: djMode,
  signedin: signedInMode,
  caps: capsMode,
  downloads: downloadsMode,
};

/** Builds the report of one run; a throw leaves only {error}. False when the mode left the page to continue elsewhere. */
export async function runMode(mode: string): Promise<{ report: Report; done: boolean }> {
  const report: Report = { origin: location.origin, ua: navigator.userAgent };
  try {
    const run = MODES[mode] ?? fullRun;
    const finished = await run(report, mode);
    return { report, done: finished !== false };
  } catch (e) {
    return { report: { error: String(e) }, done: true };
  }
}

export async function runSelftest(): Promise<void> {
  watchPage();
  await log("start");
  const mode = String(window.__MORVINK_SELFTEST_TRACK__ ?? "");
  const { report, done } = await runMode(mode);
  if (!done) return;
  const real = window.__MORVINK_REAL_TOKEN__;
  if (real) Cookies.set("token", real);
  await invoke("selftest_report", { report: JSON.stringify(report, null, 1) });
}
