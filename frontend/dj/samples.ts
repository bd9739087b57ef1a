// The console's sample bank as the decks and the engine see it. Until the
// sampler arrives the bank holds no sounds and plays nothing; its shape is the
// one the sampler fills.
import { Changes } from "../core/store";

export const SAMPLE_SLOTS = 8;

export interface SampleSlot {
  name: string | null;
  builtIn: boolean;
  playing: boolean;
  volume: number;
  armed: boolean;
}

export interface SampleDestination {
  deck: number | null;
}

export interface SampleBank {
  subscribe(listener: () => void): () => void;
  readonly slots: SampleSlot[];
  readonly volume: number;
  loaded(slot: number): boolean;
  duration(slot: number): number;
  play(slot: number, when?: number, deck?: number | null, cue?: { deck: number; seconds: number } | null): void;
  loop(slot: number, when: number, beatSeconds: number, beats: number, deck?: number | null): void;
  looping(slot: number): boolean;
  stop(slot?: number | null): void;
  hold(slot: number, on: boolean): void;
  arm(slot: number, seconds: number): void;
  setVolume(value: number): void;
  setSlotVolume(slot: number, value: number): void;
  upload(slot: number, file: File): Promise<boolean>;
  remove(slot: number): void;
  level(slot: number, deck: number | null): number;
  send(deck: number, destination: SampleDestination): void;
  change(slot: number, patch: Partial<SampleSlot>): void;
}

/** A bank with empty slots that plays nothing. */
export class SilentSampleBank extends Changes implements SampleBank {
  slots: SampleSlot[] = Array.from({ length: SAMPLE_SLOTS }, (_, i) => ({
    name: null,
    builtIn: i < 4,
    playing: false,
    volume: 1,
    armed: false,
  }));
  volume = 0.8;

  loaded(_slot: number): boolean {
    return false;
  }
  duration(_slot: number): number {
    return 0;
  }
  play(_slot: number, _when?: number, _deck?: number | null, _cue?: { deck: number; seconds: number } | null): void {}
  loop(_slot: number, _when: number, _beatSeconds: number, _beats: number, _deck?: number | null): void {}
  looping(): boolean {
    return false;
  }
  stop(): void {}
  hold(_slot: number, _on: boolean): void {}
  arm(_slot: number, _seconds: number): void {}
  setVolume(value: number): void {
    this.volume = value;
    this.emit();
  }
  setSlotVolume(slot: number, value: number): void {
    this.change(slot, { volume: value });
  }
  upload(): Promise<boolean> {
    return Promise.resolve(false);
  }
  remove(): void {}
  level(slot: number): number {
    return this.slots[slot]?.volume ?? 0;
  }
  send(): void {}
  change(slot: number, patch: Partial<SampleSlot>): void {
    if (!this.slots[slot]) return;
    this.slots = this.slots.map((s, i) => (i === slot ? { ...s, ...patch } : s));
    this.emit();
  }
}
