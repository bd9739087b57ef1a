// A deck's state record and what its parts share: the record is replaced,
// never changed in place, and only the deck's patch writes it.
import { DEFAULT_DJ_SETTINGS } from "../settings";
import type { VocalRegion } from "../rules";
import type { DjTrack } from "../tracks";

export const DEFAULT_BEAT = 0.5;
export const DECK_FX = ["roll", "brake", "reverse", "masher", "looper", "pitcher", "speed"];
export const MIXER_KEYS = ["gain", "eq", "filter", "volume", "autoEq", "pfl"] as const;

export interface DeckLoop {
  start: number;
  end: number;
  beats: number | null;
}

export interface DeckPeaks {
  low: Uint8Array;
  mid: Uint8Array;
  high: Uint8Array;
  seconds: number;
}

export interface SampleHit {
  slot: number;
  beat: number;
}

export type DeckStatus = "empty" | "loading" | "ready" | "error";
export type EqBand = "high" | "mid" | "low";

export interface DeckState {
  track: DjTrack | null;
  status: DeckStatus;
  progress: number;
  playing: boolean;
  duration: number;
  tempo: number;
  tempoRange: number;
  keyLock: boolean;
  synced: boolean;
  bpm: number | null;
  listedBpm: number | null;
  lufs: number | null;
  autoGainDb: number;
  autoEq: number | null;
  estimated: boolean;
  camelot: string | null;
  standardKey: string | null;
  beatsMs: number[];
  downbeatsMs: number[];
  vocals: VocalRegion[] | null;
  startMs: number;
  endMs: number;
  peaks: DeckPeaks | null;
  cue: number;
  hotCues: (number | null)[];
  loop: DeckLoop | null;
  gain: number;
  eq: { high: number; mid: number; low: number };
  filter: number;
  volume: number;
  effect: string | null;
  effectAmount: number;
  effectX: number;
  padMode: string;
  vinyl: boolean;
  slip: boolean;
  quant: boolean;
  sampleBeat: boolean;
  sampleLoop: boolean;
  sampleManual: boolean;
  sampleHits: SampleHit[];
  sampleArmBeat: number | null;
  sampleDeck: boolean;
  sampleSnap: number;
  loopSizeAuto: boolean;
  fxBeat: boolean;
  loopIn: number | null;
  tapped: boolean;
  pfl: boolean;
  loopSize: number;
}

export interface DeckReport {
  position: number;
  seq: number;
  ended_seq: number;
  peak: number;
  pre_peak: number;
}

export interface LoadAnswer {
  duration: number;
  peaks: { low: number[]; mid: number[]; high: number[] };
}

/** What a deck keeps from one song to the next. */
export const KEPT = [
  "tempoRange",
  "keyLock",
  "gain",
  "eq",
  "filter",
  "volume",
  "effect",
  "effectAmount",
  "effectX",
  "padMode",
  "vinyl",
  "slip",
  "quant",
  "sampleBeat",
  "sampleLoop",
  "sampleManual",
  "sampleHits",
  "sampleDeck",
  "sampleSnap",
  "fxBeat",
  "pfl",
  "loopSize",
] as const;

/** Fields the native side is told of (deckInfo) whenever one changes. */
export const INFO_KEYS: readonly (keyof DeckState)[] = [
  "status",
  "cue",
  "hotCues",
  "padMode",
  "vinyl",
  "quant",
  "bpm",
  "loopSize",
  "loopIn",
];

export function blank(keyLock: boolean): DeckState {
  return {
    track: null,
    status: "empty",
    progress: 0,
    playing: false,
    duration: 0,
    tempo: 0,
    tempoRange: DEFAULT_DJ_SETTINGS.tempoRange,
    keyLock,
    synced: false,
    bpm: null,
    listedBpm: null,
    lufs: null,
    autoGainDb: 0,
    autoEq: null,
    estimated: false,
    camelot: null,
    standardKey: null,
    beatsMs: [],
    downbeatsMs: [],
    vocals: null,
    startMs: 0,
    endMs: 0,
    peaks: null,
    cue: 0,
    hotCues: Array(8).fill(null),
    loop: null,
    gain: 0,
    eq: { high: 0, mid: 0, low: 0 },
    filter: 0,
    volume: 0.85,
    effect: null,
    effectAmount: 0.5,
    effectX: 0.5,
    padMode: "cues",
    vinyl: true,
    slip: false,
    quant: true,
    sampleBeat: true,
    sampleLoop: false,
    sampleManual: false,
    sampleHits: [],
    sampleArmBeat: null,
    sampleDeck: false,
    sampleSnap: 1,
    loopSizeAuto: false,
    fxBeat: true,
    loopIn: null,
    tapped: false,
    pfl: false,
    loopSize: 4,
  };
}

/** The beat grid as the analysis gave it, kept while a tapped or stepped grid replaces it. */
export type Grid = Pick<DeckState, "bpm" | "listedBpm" | "beatsMs" | "downbeatsMs" | "estimated">;
