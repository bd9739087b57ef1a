// The shell's injected page script (platform/shell/bridge.js) against a
// scripted native message handler, for tests of the page side.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export type Posted = { cmd: string; args?: Record<string, unknown>; raw?: boolean };
export type Answer = { ok: boolean; value?: unknown; error?: string };

export const shell = {
  posted: [] as Posted[],
  // An answer may be held: a promise answers when it settles.
  answer: (_m: Posted): Answer | Promise<Answer> => ({ ok: true, value: null }),
  reset() {
    shell.posted = [];
    shell.answer = () => ({ ok: true, value: null });
  },
  /** The lines written through app_log since the last reset. */
  logLines(): string[] {
    return shell.posted.filter((p) => p.cmd === "app_log").map((p) => String(p.args?.line));
  },
  calls(cmd: string): Record<string, unknown>[] {
    return shell.posted.filter((p) => p.cmd === cmd).map((p) => p.args ?? {});
  },
  event(name: string, payload: unknown) {
    (window.__MORVINK_IPC__ as unknown as { _event: (e: string, p: unknown) => void })._event(name, payload);
  },
};

export function installShell(): void {
  if (window.__MORVINK_IPC__) return;
  shell.reset();
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      morvink: {
        postMessage(text: string) {
          const m = JSON.parse(text) as Posted;
          shell.posted.push(m);
          return Promise.resolve(shell.answer(m)).then((a) => JSON.stringify(a));
        },
      },
    },
  };
  const script = readFileSync(resolve(process.cwd(), "../platform/shell/bridge.js"), "utf8");
  // The shell runs the script in the page's own global scope.
  new Function(script).call(window);
}
