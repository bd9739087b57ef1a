// Loading a song onto the deck: the native side decodes it (reporting its
// progress) while its stored analysis is fetched beside it; a newer load
// supersedes an older one silently. The analysis gives the grid, key, vocals
// and loudness, and the loudness the auto-gain.
import { clamp, finite, sameOriginAudio } from "../audio";
import { assembleGrid } from "../rules";
import type { DjTrack } from "../tracks";
import type { DeckDependencies } from "./native";
import type { DeckPort } from "./port";
import { blank, KEPT, DECK_FX, type DeckPeaks, type DeckState, type LoadAnswer } from "./state";

function peaksOf(answer: LoadAnswer, duration: number): DeckPeaks {
  return {
    low: Uint8Array.from(answer.peaks?.low ?? []),
    mid: Uint8Array.from(answer.peaks?.mid ?? []),
    high: Uint8Array.from(answer.peaks?.high ?? []),
    seconds: duration,
  };
}

/** The deck's state for a new song: what a deck keeps between songs, the rest blank. */
function stateFor(old: DeckState, track: DjTrack): DeckState {
  const next = blank(old.keyLock);
  for (const key of KEPT) (next as unknown as Record<string, unknown>)[key] = old[key];
  if (next.effect && DECK_FX.includes(next.effect)) next.effect = null;
  return { ...next, track, status: "loading", tempo: 0 };
}

export class DeckLoader {
  private token: AbortController | null = null;

  constructor(
    private readonly deck: DeckPort,
    private readonly dependencies: DeckDependencies,
  ) {}

  async load(track: DjTrack): Promise<void> {
    const deck = this.deck;
    this.token?.abort();
    const token = new AbortController();
    this.token = token;
    const wasPlaying = deck.state.playing;
    deck.send({ type: "unload" });
    deck.clearForSong();
    const old = deck.state;
    deck.state = stateFor(old, track);
    deck.emit();
    if (old.loop) deck.send({ type: "loop", start: null, end: null, beats: null });
    deck.writeRate();
    deck.sendInfo();
    deck.send({ type: "grid", beats: [] });

    const progress = (value: number) => {
      if (token.signal.aborted || deck.state.status !== "loading" || finite(value) === null) return;
      deck.patch({ progress: value });
    };
    const [loaded, analysis] = await Promise.allSettled([
      this.dependencies.load(deck.index, sameOriginAudio(track.link), progress),
      this.dependencies.fetchAnalysis(track.id, token.signal),
    ]);
    if (token.signal.aborted) return;
    if (loaded.status === "rejected") {
      console.error("[dj] load failed", loaded.reason);
      deck.patch({ status: "error" });
      return;
    }
    const answer = loaded.value;
    if (!answer) return;
    this.token = null;
    const duration = finite(answer.duration) ?? 0;
    const peaks = peaksOf(answer, duration);
    deck.send({ type: "attach", seq: deck.place(0) });
    deck.writeRate();
    const record = analysis.status === "fulfilled" ? analysis.value : null;
    deck.patch({
      status: "ready",
      progress: 1,
      duration,
      peaks,
      ...this.readAnalysis(record, track, duration * 1000, peaks),
      cue: 0,
    });
    deck.followSongRhythm();
    deck.seek(deck.state.cue);
    deck.applyMix();
    deck.onLoaded();
    if (wasPlaying) deck.play();
  }

  private readAnalysis(
    record: Record<string, unknown> | null,
    track: DjTrack,
    durationMs: number,
    peaks: DeckPeaks,
  ): Partial<DeckState> {
    const recorded = record?.features;
    const features = (recorded && typeof recorded === "object" ? recorded : track.features) as
      Record<string, unknown> | null | undefined;
    const grid = assembleGrid(record, features, durationMs, peaks.low.length ? peaks.low : null);
    const lufs = finite(features?.integratedLufs);
    const autoGainDb = lufs === null ? 0 : clamp(-14 - lufs, -9, 6);
    const out: Partial<DeckState> = { ...grid, lufs, autoGainDb };
    if (this.deck.settings.autoGain) out.gain = clamp(autoGainDb, -12, 12);
    return out;
  }

  /** Reads the stored analysis of the song on the deck again (after it was analysed anew). */
  async refreshAnalysis(): Promise<void> {
    const deck = this.deck;
    const track = deck.state.track;
    if (!track) return;
    const record = await this.dependencies.fetchAnalysis(track.id, new AbortController().signal);
    if (!record || deck.state.track !== track || !deck.ready() || !deck.state.peaks) return;
    deck.patch(this.readAnalysis(record, track, deck.state.duration * 1000, deck.state.peaks));
    deck.applyMix();
  }

  /** Ends a load under way, here and on the native side. */
  cancel(): void {
    this.token?.abort();
    this.token = null;
    this.dependencies.cancelLoad(this.deck.index);
  }
}
