// The page's Web MIDI surface inside the desktop shell, over the native MIDI
// commands (midi_ports, midi_listen, midi_route, midi_send, midi_stop).
// Installed once at start-up; outside the shell nothing is replaced.
//
// Everything runs on the page's event loop. Controller messages arrive in
// batches of [number, bytes] pairs on each listened input's channel; while
// one is handled its number is in `hardware.during`, and `hardware.seen`
// holds the highest number the page has received, so the engine-message
// batching can stamp what the page sends and the native desk can drop the
// page's echoes of what it already did.
//
// Failures: a failing poll changes nothing (the first one too: the access
// then starts empty); a failing midi_listen leaves the input not listening;
// a failing midi_route makes the next route resend; midi_send and midi_stop
// failures are ignored.
import { Channel, invoke, isDesktop } from "../core/bridge";
import type { Binding, Preset } from "./controller/presets";

/** Controller message numbers for the engine-message batching. */
export const hardware = { seen: 0, during: 0 };

export const HOTPLUG_POLL_MS = 2000;

const DECK_DIRECT = [
  "volume",
  "gain",
  "eqHigh",
  "eqMid",
  "eqLow",
  "filter",
  "tempo",
  "jogTouch",
  "jogTurn",
  "jogBend",
  "play",
  "cue",
  "pad1",
  "pad2",
  "pad3",
  "pad4",
  "pad5",
  "pad6",
  "pad7",
  "pad8",
  "loop",
  "loopHalf",
  "loopDouble",
  "loopIn",
  "loopOut",
  "jumpBack",
  "jumpForward",
  "headsetCue",
];

/** The binding keys the native desk performs itself. */
export const DIRECT: ReadonlySet<string> = new Set([
  ...DECK_DIRECT.flatMap((name) => [name + ":0", name + ":1"]),
  "crossfader",
  "master",
  "headsetVolume",
  "headsetMix",
]);

export interface PortInfo {
  id: string;
  name: string;
}

type Batch = [number, number[]][];
type MessageHandler = (event: { data: Uint8Array }) => void;

export interface RoutedPads {
  status: number[];
  cues: number;
  loop: number | null;
  jump: number | null;
  shiftNote: boolean;
}

/** What `route` sends: the desk's bindings, the jog resolution and the pad layout. */
export function deskRoute(map: Record<string, Binding>, preset: Preset) {
  const padStatuses = [...(preset.padStatus ?? []), ...(preset.padShiftStatus ?? [])];
  const bindings = Object.entries(map)
    .filter(([key, b]) => DIRECT.has(key) && !padStatuses.includes(b.s))
    .map(([key, b]) => ({ ...b, key }));
  const cues = preset.padLayers?.cues;
  const pads: RoutedPads | null =
    Object.keys(map).length > 0 && preset.padStatus?.length === 2 && cues !== undefined
      ? {
          status: preset.padStatus,
          cues,
          loop: preset.padLayers?.loop ?? null,
          jump: preset.padJumpLayer ?? null,
          shiftNote: !!preset.padShiftNote,
        }
      : null;
  return { bindings, jogTicks: preset.jogTicks, pads };
}

export class DesktopInput {
  readonly type = "input";
  private handler: MessageHandler | null = null;
  private channel: Channel<Batch> | null = null;
  private lastRoute = "";

  constructor(
    readonly id: string,
    readonly name: string,
  ) {}

  get listening(): boolean {
    return this.channel !== null;
  }

  get onmidimessage(): MessageHandler | null {
    return this.handler;
  }

  set onmidimessage(handler: MessageHandler | null) {
    this.handler = handler;
    if (handler && !this.channel) {
      const channel = new Channel<Batch>((batch) => this.deliver(batch));
      this.channel = channel;
      invoke("midi_listen", { id: this.id, onMessage: channel }).catch(() => {
        if (this.channel !== channel) return;
        this.channel = null;
        channel.close();
      });
    } else if (!handler && this.channel) {
      const channel = this.channel;
      this.channel = null;
      invoke("midi_stop", { id: this.id })
        .catch(() => {})
        .finally(() => channel.close());
    }
  }

  /** One batch from the native listener, in arrival order. */
  deliver(batch: Batch): void {
    for (const [number, bytes] of batch) {
      if (number > hardware.seen) hardware.seen = number;
      hardware.during = number;
      try {
        this.handler?.({ data: Uint8Array.from(bytes) });
      } catch (error) {
        console.error("[dj] controller message failed", error);
      } finally {
        hardware.during = 0;
      }
    }
  }

  /** Hands the desk's part of the mapping to the native side when it changed. */
  route(map: Record<string, Binding>, preset: Preset): void {
    const { bindings, jogTicks, pads } = deskRoute(map, preset);
    const text = JSON.stringify([bindings, jogTicks, pads]);
    if (text === this.lastRoute) return;
    this.lastRoute = text;
    invoke("midi_route", { id: this.id, bindings, jogTicks, pads }).catch(() => {
      if (this.lastRoute === text) this.lastRoute = "";
    });
  }
}

export class DesktopOutput {
  readonly type = "output";

  constructor(
    readonly id: string,
    readonly name: string,
  ) {}

  send(bytes: ArrayLike<number>): void {
    invoke("midi_send", { id: this.id, bytes: Array.from(bytes) }).catch(() => {});
  }
}

/** Brings `map` in line with `list`, keeping the objects already present; true when anything changed. */
export function sync<T>(map: Map<string, T>, list: PortInfo[], make: (port: PortInfo) => T): boolean {
  const ids = new Set(list.map((p) => p.id));
  let changed = false;
  for (const id of [...map.keys()])
    if (!ids.has(id)) {
      map.delete(id);
      changed = true;
    }
  for (const port of list)
    if (!map.has(port.id)) {
      map.set(port.id, make(port));
      changed = true;
    }
  return changed;
}

export class DesktopAccess {
  readonly inputs = new Map<string, DesktopInput>();
  readonly outputs = new Map<string, DesktopOutput>();
  readonly sysexEnabled = false;
  onstatechange: ((event?: unknown) => void) | null = null;

  async refresh(): Promise<void> {
    const ports = await invoke<{ inputs: PortInfo[]; outputs: PortInfo[] }>("midi_ports");
    const inputsChanged = sync(this.inputs, ports.inputs, (p) => new DesktopInput(p.id, p.name));
    const outputsChanged = sync(this.outputs, ports.outputs, (p) => new DesktopOutput(p.id, p.name));
    if (inputsChanged || outputsChanged) this.onstatechange?.();
  }
}

let shared: Promise<DesktopAccess> | null = null;

async function openAccess(): Promise<DesktopAccess> {
  const access = new DesktopAccess();
  await access.refresh().catch(() => {});
  setInterval(() => void access.refresh().catch(() => {}), HOTPLUG_POLL_MS);
  return access;
}

/** The native side needs no permission, so the page's "midi" permission query answers "granted". */
function grantMidiPermission(): void {
  const permissions = (navigator as { permissions?: { query?: (d: { name: string }) => Promise<unknown> } })
    .permissions;
  const query = permissions?.query?.bind(permissions);
  const answer = (descriptor: { name: string }) =>
    descriptor?.name === "midi"
      ? Promise.resolve({ state: "granted", name: "midi" })
      : query
        ? query(descriptor)
        : Promise.reject(new TypeError("no permissions"));
  if (permissions) Object.defineProperty(permissions, "query", { configurable: true, writable: true, value: answer });
  else Object.defineProperty(navigator, "permissions", { configurable: true, value: { query: answer } });
}

/** Replaces Web MIDI with the native MIDI commands; only inside the desktop shell. */
export function installDesktopMidi(): void {
  if (!isDesktop()) return;
  Object.defineProperty(navigator, "requestMIDIAccess", {
    configurable: true,
    writable: true,
    value: () => (shared ??= openAccess()),
  });
  grantMidiPermission();
}
