// What the catalogue pages ask of the web player: play a list from a song
// (optionally shuffled), queue songs at the end, play songs next. The web
// player registers its handler when it mounts; requests made before that
// wait (the latest MAX_WAITING, in order) and reach it on registration.
export interface PlayableList {
  id: string;
  name: string;
  tracks: Record<string, unknown>[];
  /** The AI search's continuation {prompt, refreshToken}, for the player's next songs. */
  aiContinuation?: unknown;
}

export interface PlayOptions {
  /** Play the list in a shuffled order, from a song picked at random. */
  shuffle?: boolean;
}

export interface CatalogPlayback {
  playList(list: PlayableList, startIndex: number, options?: PlayOptions): void;
  enqueue(tracks: Record<string, unknown>[]): void;
  playNext(tracks: Record<string, unknown>[]): void;
}

export const MAX_WAITING = 16;

type Call = (p: CatalogPlayback) => void;
const waiting: Call[] = [];

function wait(call: Call): void {
  waiting.push(call);
  if (waiting.length > MAX_WAITING) waiting.shift();
}

const deferred: CatalogPlayback = {
  playList: (list, startIndex, options) => wait((p) => p.playList(list, startIndex, options)),
  enqueue: (tracks) => wait((p) => p.enqueue(tracks)),
  playNext: (tracks) => wait((p) => p.playNext(tracks)),
};

let current: CatalogPlayback | null = null;

/** The player registers its handler (null when it goes); waiting requests are delivered at once. */
export function setCatalogPlayback(p: CatalogPlayback | null): void {
  current = p;
  if (p) for (const call of waiting.splice(0)) call(p);
}

export function playback(): CatalogPlayback {
  return current ?? deferred;
}
