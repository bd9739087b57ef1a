// What the catalogue pages ask of the web player: play a list from a song,
// queue songs, play songs next. The player registers its handler; until it
// does, requests are dropped.
export interface PlayableList {
  id: string;
  name: string;
  tracks: Record<string, unknown>[];
}

export interface CatalogPlayback {
  playList(list: PlayableList, startIndex: number): void;
  enqueue(tracks: Record<string, unknown>[]): void;
  playNext(tracks: Record<string, unknown>[]): void;
}

const idle: CatalogPlayback = { playList: () => {}, enqueue: () => {}, playNext: () => {} };
let current: CatalogPlayback = idle;

export function setCatalogPlayback(p: CatalogPlayback | null): void {
  current = p ?? idle;
}

export function playback(): CatalogPlayback {
  return current;
}
