// What the page frame asks of the web player: the menu items, the keyboard
// shortcuts and the DJ button. The web player registers its own actions;
// until it does, these do nothing.
export interface PlayerSnapshot {
  position?: number;
  duration?: number;
  volume?: number;
  muted?: boolean;
  current?: { isAd?: boolean; [field: string]: unknown } | null;
}

export interface PlayerActions {
  snapshot(): PlayerSnapshot;
  togglePlay(): void;
  next(): void;
  previous(): void;
  seek(seconds: number): void;
  toggleShuffle(): void;
  toggleRepeat(): void;
  setVolume(value: number): void;
  setMuted(muted: boolean): void;
}

const idle: PlayerActions = {
  snapshot: () => ({}),
  togglePlay: () => {},
  next: () => {},
  previous: () => {},
  seek: () => {},
  toggleShuffle: () => {},
  toggleRepeat: () => {},
  setVolume: () => {},
  setMuted: () => {},
};

let current: PlayerActions = idle;

export function setPlayerActions(actions: PlayerActions | null): void {
  current = actions ?? idle;
}

export function player(): PlayerActions {
  return current;
}
