// What a deck needs from outside itself: the road to the native engine, the
// native song loader, and the stored analysis of the service. The deck takes
// them as its dependencies; in the app they are the bridge and the service.
import { Channel, invoke } from "../../core/bridge";
import { fetchStoredAnalysis } from "../../desktop";
import { audio, type Message } from "../audio";
import type { LoadAnswer } from "./state";

export interface DeckDependencies {
  /** Queues an engine message (it leaves with the page's batch of this turn). */
  send(message: Message): void;
  /** Decodes a song onto the deck's channel, reporting its progress (0..1); null when superseded. */
  load(deck: number, source: string, onProgress: (value: number) => void): Promise<LoadAnswer | null>;
  /** Ends the deck's load under way on the native side. */
  cancelLoad(deck: number): void;
  /** The song's stored analysis record, or null without one (a failed request counts as none). */
  fetchAnalysis(id: string, signal: AbortSignal): Promise<Record<string, unknown> | null>;
}

async function fetchAnalysis(id: string, signal: AbortSignal): Promise<Record<string, unknown> | null> {
  try {
    const entry = (await fetchStoredAnalysis([id], signal))[id];
    return entry && typeof entry === "object" ? (entry as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export const nativeDeck: DeckDependencies = {
  send: audio,
  load: (deck, source, onProgress) =>
    invoke<LoadAnswer | null>("deck_load", { deck, source, onProgress: new Channel<number>(onProgress) }),
  cancelLoad: (deck) => {
    invoke("deck_cancel_load", { deck }).catch(() => {});
  },
  fetchAnalysis,
};
