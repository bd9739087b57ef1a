// The music browser's state, in one reducer: where the list comes from and
// what it holds, the tree's editing, the view's sort and columns, the
// keyboard's place, and the open menu. Each change names one field and its
// new value (or how the old one becomes it); a change to the same value
// keeps the state, as React's own state would.
import type { Dispatch } from "react";
import type { LibraryFolder, Playlist } from "../../desktop";
import type { DjPlaylist, DjTrack } from "../tracks";
import type { MenuItem } from "./Menu";
import type { BrowserView } from "./view";

export type Source =
  | { kind: "search" }
  | { kind: "queue" }
  | { kind: "liked" }
  | { kind: "downloaded" }
  | { kind: "folder"; folder: LibraryFolder }
  | { kind: "local-playlist"; playlist: Playlist }
  | { kind: "playlist"; collection: DjPlaylist; own: boolean };

/** The name being edited in the tree: a new playlist (id null) or a rename. */
export interface Naming {
  id: number | null;
  name: string;
  pending: DjTrack | null;
}

export interface BrowserState {
  source: Source;
  text: string;
  service: { liked: DjTrack[]; playlists: DjPlaylist[] } | null;
  folderList: LibraryFolder[];
  naming: Naming | null;
  loaded: DjTrack[];
  local: DjTrack[];
  status: "idle" | "loading" | "error";
  view: BrowserView;
  selected: number;
  focus: "tracks" | "sources";
  cursor: number;
  scanEnd: number;
  offline: boolean;
  compatible: boolean;
  menu: { x: number; y: number; items: MenuItem[] } | null;
}

export function initialBrowserState(view: BrowserView): BrowserState {
  return {
    source: { kind: "search" },
    text: "",
    service: null,
    folderList: [],
    naming: null,
    loaded: [],
    local: [],
    status: "idle",
    view,
    selected: 0,
    focus: "tracks",
    cursor: 0,
    scanEnd: 0,
    offline: false,
    compatible: false,
    menu: null,
  };
}

type Value<K extends keyof BrowserState> = BrowserState[K] | ((now: BrowserState[K]) => BrowserState[K]);

export type BrowserChange = { [K in keyof BrowserState]: { key: K; value: Value<K> } }[keyof BrowserState];

export function browserReducer(state: BrowserState, change: BrowserChange): BrowserState {
  const now = state[change.key];
  const next = typeof change.value === "function" ? (change.value as (v: typeof now) => typeof now)(now) : change.value;
  return Object.is(next, now) ? state : { ...state, [change.key]: next };
}

type Setters = { [K in keyof BrowserState as `set${Capitalize<K & string>}`]: (value: Value<K>) => void };

/** One setter per field, each a change of the reducer; made once per browser. */
export function browserSetters(dispatch: Dispatch<BrowserChange>): Setters {
  const keys = Object.keys(initialBrowserState({} as BrowserView)) as (keyof BrowserState)[];
  return Object.fromEntries(
    keys.map((key) => [
      `set${key[0].toUpperCase()}${key.slice(1)}`,
      (value: unknown) => dispatch({ key, value } as BrowserChange),
    ]),
  ) as Setters;
}
