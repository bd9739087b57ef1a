// The one client of the desktop shell's command bridge. Every front-end
// module reaches native code through this file (see docs/bridge.md).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface NativeChannel<T> {
  id: number;
  onmessage: (message: T) => void;
  close(): void;
  toJSON(): string;
}

interface NativeIpc {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void) => NativeChannel<T>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => Promise<void>>;
  schemeUrl(scheme: string, path: string): string;
  window: {
    label: string;
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
    close(): Promise<unknown>;
    isMaximized(): Promise<unknown>;
    startDragging(): Promise<unknown>;
    onResized(handler: (size: unknown) => void): Promise<() => Promise<void>>;
  };
}

declare global {
  interface Window {
    __MORVINK_IPC__?: NativeIpc;
    __MORVINK_DESKTOP__?: boolean;
    /** Self-test drivers only: told each command's name, outcome and arguments. */
    __MORVINK_SELFTEST_OBSERVE__?: (cmd: string, outcome: string, args: Record<string, unknown>) => void;
  }
}

const NOT_DESKTOP = "not running inside the desktop shell";

function ipc(): NativeIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__MORVINK_IPC__;
}

/** True inside the desktop shell, false in a plain browser. */
export function isDesktop(): boolean {
  return typeof window !== "undefined" && window.__MORVINK_DESKTOP__ === true && !!ipc();
}

/** Calls a named command; rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject(NOT_DESKTOP);
  const answer = bridge.invoke(cmd, args) as Promise<T>;
  const observe = window.__MORVINK_SELFTEST_OBSERVE__;
  if (observe)
    answer.then(
      () => observe(cmd, "ok", args),
      (e: unknown) => observe(cmd, String(e), args),
    );
  return answer;
}

/** A per-call stream: pass it as a command argument (onProgress, onReport, onMessage). */
export class Channel<T = unknown> {
  private readonly native?: NativeChannel<T>;
  private handler: (message: T) => void;

  constructor(handler: (message: T) => void = () => {}) {
    this.handler = handler;
    const bridge = ipc();
    if (bridge) this.native = new bridge.Channel<T>((m) => this.handler(m));
  }

  set onmessage(handler: (message: T) => void) {
    this.handler = handler;
  }

  get id(): number {
    return this.native ? this.native.id : 0;
  }

  close(): void {
    this.native?.close();
  }

  toJSON(): string {
    if (!this.native) throw new Error(NOT_DESKTOP);
    return this.native.toJSON();
  }
}

/** Listens to a named event; resolves with the unsubscribe function. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = ipc();
  if (!bridge) return () => {};
  const off = await bridge.listen(event, (e) => handler(e.payload as T));
  return () => {
    void off();
  };
}

/** The address under which the page reaches a custom scheme. */
export function schemeUrl(scheme: string, path = ""): string {
  const bridge = ipc();
  if (bridge) return bridge.schemeUrl(scheme, path);
  return `${scheme}://localhost/${path.replace(/^\/+/, "")}`;
}

/** Operations of the current window. */
export const currentWindow = {
  minimize: () => ipc()?.window.minimize() ?? Promise.reject(NOT_DESKTOP),
  toggleMaximize: () => ipc()?.window.toggleMaximize() ?? Promise.reject(NOT_DESKTOP),
  close: () => ipc()?.window.close() ?? Promise.reject(NOT_DESKTOP),
  isMaximized: () => (ipc()?.window.isMaximized() as Promise<boolean>) ?? Promise.resolve(false),
  startDragging: () => ipc()?.window.startDragging() ?? Promise.reject(NOT_DESKTOP),
};

/** The attribute that marks an element as a window drag region. */
export const DRAG_REGION_ATTRIBUTE = "data-morvink-drag-region";
