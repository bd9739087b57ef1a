// Hand fakes of the platform pieces the audio engine uses: media elements,
// the clock and the audio graph.
import type { AudioGraph, Clock } from "../engine";

/** A media element by hand: play and pause change state and fire their events. */
export class FakeAudio extends EventTarget {
  paused = true;
  ended = false;
  seeking = false;
  readyState = 4;
  networkState = 1;
  currentTime = 0;
  duration = 200;
  volume = 1;
  muted = false;
  error: { code: number; message: string } | null = null;
  src = "";
  refuse: Error | null = null;
  /** Whether the clock moves a moment after play() (a crossfade's fade waits for that). */
  clockMoves = false;
  play() {
    if (this.refuse) return Promise.reject(this.refuse);
    this.paused = false;
    this.dispatchEvent(new Event("playing"));
    if (this.clockMoves)
      setTimeout(() => {
        if (!this.paused) this.currentTime += 0.001;
      }, 10);
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
  }
  load() {}
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  remove() {}
  fire(type: string) {
    this.dispatchEvent(new Event(type));
  }
}

export function fakeClock(): Clock & { advance(ms: number): void; t: number } {
  const c = {
    t: 0,
    now: () => c.t,
    sleep: async (ms: number) => void (c.t += ms),
    advance: (ms: number) => void (c.t += ms),
  };
  return c;
}

export function fakeGraph(over: Partial<AudioGraph> = {}): AudioGraph & { gains: Map<unknown, number>; time: number } {
  const wired = new Set<unknown>();
  const g: Record<string, any> = {
    gains: new Map<unknown, number>(),
    time: 0,
    bypassed: false,
    ensureElement: (el: HTMLMediaElement): boolean => (g.bypassed ? false : (wired.add(el), true)),
    isWired: (el: HTMLMediaElement) => wired.has(el),
    releaseElement: (el: HTMLMediaElement) => void wired.delete(el),
    setUserGain: (el: HTMLMediaElement, v: number) => void g.gains.set(el, v),
    setNormalizationGain: () => {},
    getNormalizationGain: () => ({ gainDb: 0, limitBoost: false }),
    resume: async () => true,
    isRunning: () => true,
    getContextTime: () => (g.time += 0.05),
    getState: () => "running",
    subscribeState: () => () => {},
    setBypass: (on: boolean) => void (g.bypassed = on),
    isBypassed: () => g.bypassed,
    reset: () => wired.clear(),
    setEqualizer: () => {},
    ...over,
  };
  return g as never;
}
