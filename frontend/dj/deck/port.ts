// What a deck's parts (transport, tempo, loops, effects, grid, mixer, loading)
// see of the deck they belong to: its state and the few calls they make of one
// another, all answered by the deck that composes them.
import type { Message } from "../audio";
import type { DjSettings } from "../settings";
import type { DeckState } from "./state";

export interface DeckPort {
  readonly index: number;
  /** Written only by patch, and by a load that starts the record afresh (then emit). */
  state: DeckState;
  readonly settings: DjSettings;
  /** The other deck, which sync and quantised starts follow. */
  readonly peer: DeckPort | null;
  onLoaded(): void;

  send(message: Message): void;
  patch(partial: Partial<DeckState>): void;
  emit(): void;
  sendInfo(): void;
  ready(): boolean;

  position(): number;
  place(position: number): number;
  anchor(): void;
  seek(seconds: number): void;
  play(): void;
  /** A cued start not yet heard. */
  waiting(): boolean;
  pause(): void;

  rate(): number;
  liveRate(): number;
  writeRate(): void;
  dropCorrection(): void;
  syncBpm(): number | null;
  effectiveBpm(): number | null;

  hasGrid(): boolean;
  beatSeconds(): number;
  secondsToBeat(): number | null;
  snap(seconds: number): number;
  onBeat(seconds: number): number;

  rolling(): boolean;
  applyMix(): void;
  clearForSong(): void;
  clearSamplePattern(): void;
  followSongRhythm(): void;
}
