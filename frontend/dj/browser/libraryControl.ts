// The music browser as the controller's `library` while it is shown: the
// browse knob moves through the tree or the list, its push opens a source
// or loads the selected track on the deck that is not playing, back returns
// to the tree, and a deck's load button loads the selected track.
import { useEffect, useRef } from "react";
import type { LibraryControl } from "../controller/surface";
import type { DjEngine } from "../engine";
import type { DjTrack } from "../tracks";
import type { BrowserState, Source } from "./state";

export interface Browsing {
  rows: DjTrack[];
  selected: number;
  focus: BrowserState["focus"];
  cursor: number;
  sources: Source[];
  onLoad(deck: number, track: DjTrack): void;
  open(source: Source): void;
}

interface Moves {
  setCursor(cursor: number): void;
  setSelected(index: number): void;
  setFocus(focus: BrowserState["focus"]): void;
}

export function useLibraryControl(
  control: { library: LibraryControl | null } | null,
  engine: DjEngine,
  browsing: Browsing,
  { setCursor, setSelected, setFocus }: Moves,
) {
  // The controller's browsing, kept current through a ref.
  const state = useRef(browsing);
  state.current = browsing;
  useEffect(() => {
    if (!control) return;
    const library: LibraryControl = {
      move(step) {
        const s = state.current;
        if (s.focus === "sources") setCursor(Math.max(0, Math.min(s.sources.length - 1, s.cursor + step)));
        else setSelected(Math.max(0, Math.min(s.rows.length - 1, s.selected + step)));
      },
      load(deck) {
        const track = state.current.rows[state.current.selected];
        if (track) state.current.onLoad(deck, track);
      },
      push() {
        const s = state.current;
        if (s.focus === "sources") {
          const next = s.sources[s.cursor];
          if (next) s.open(next);
          return;
        }
        const live = engine.liveDeck();
        const deck = live?.index === 0 && live.state.playing ? 1 : 0;
        const track = s.rows[s.selected];
        if (track) s.onLoad(deck, track);
      },
      back() {
        setFocus("sources");
      },
    };
    control.library = library;
    return () => {
      if (control.library === library) control.library = null;
    };
  }, [control, engine, setCursor, setFocus, setSelected]);
}
