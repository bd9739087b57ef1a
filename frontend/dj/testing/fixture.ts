// A scripted native side for the DJ model: records every message batch and
// command, answers deck loads on demand, and drives the clock with fake timers.
import { vi } from "vitest";
import type { Message } from "../audio";
import type { DeckReport } from "../deck";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export const native = {
  calls: [] as Call[],
  handlers: new Map<string, Handler>(),
  channels: [] as FakeChannel[],
  reset() {
    native.calls = [];
    native.handlers = new Map();
    native.channels = [];
  },
  messages(): Message[] {
    return native.calls.filter((c) => c.cmd === "audio_send_many").flatMap((c) => c.args.messages as Message[]);
  },
  of(type: string): Message[] {
    return native.messages().filter((m) => m.type === type);
  },
  last(type: string, deck?: number): Message | undefined {
    return native
      .of(type)
      .filter((m) => deck === undefined || m.deck === deck)
      .at(-1);
  },
  clear() {
    native.calls = [];
  },
};

export class FakeChannel {
  constructor(public onmessage: (m: unknown) => void = () => {}) {
    native.channels.push(this);
  }
  close() {}
  toJSON() {
    return "__CHANNEL__";
  }
}

export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  native.calls.push({ cmd, args });
  const handler = native.handlers.get(cmd);
  try {
    return Promise.resolve(handler ? handler(args) : null);
  } catch (error) {
    return Promise.reject(error);
  }
}

export const bridgeMock = () => ({ invoke, Channel: FakeChannel, isDesktop: () => true });

/** Fake timers with the DJ clock on them. */
export async function useDjClock(): Promise<void> {
  vi.useFakeTimers({ now: 1_000_000 });
  const { clockSource } = await import("../audio");
  clockSource.now = () => Date.now() / 1000;
}

/** Lets queued microtasks and promise chains run (message batches leave). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export function peaks(seconds: number, low?: (i: number) => number) {
  const n = Math.round(seconds * 100);
  const band = Array.from({ length: n }, (_, i) => (low ? low(i) : 0));
  return { duration: seconds, peaks: { low: band, mid: band, high: band } };
}

export function report(position: number, seq: number, ended = 0): DeckReport {
  return { position, seq, ended_seq: ended, peak: 0.25, pre_peak: 0.5 };
}

/** Answers the analysis request with a record, or a failing status. */
export function analysis(records: Record<string, unknown>) {
  return vi.fn(async (address: string) => {
    const id = decodeURIComponent(String(address).split("id=")[1] ?? "");
    const record = records[id];
    return record ? new Response(JSON.stringify({ tracks: { [id]: record } })) : new Response("{}", { status: 404 });
  });
}

export const grid120 = (seconds: number) => Array.from({ length: seconds * 2 }, (_, i) => i * 500);
