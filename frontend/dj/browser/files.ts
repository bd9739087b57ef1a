// Files and folders dragged onto the window from the desktop. The shell
// reports such a drag as "drag-drop" events ({type: "enter" | "over" |
// "drop" | "leave", paths, position in physical pixels}); while the browser
// is mounted the drop target under the pointer is lit, and a drop adds the
// paths to the library and puts the songs where they were dropped. Page
// event loop only; a failed library call ignores the drop.
import { useEffect, useRef } from "react";
import { invoke, listen } from "../../core/bridge";
import { addFolder, tracksOf, type LocalTrack } from "../../desktop";
import { light, targetAt, type DropTarget } from "./drag";
import { enqueue, enqueueAt } from "./queue";

export const FILE_DRAG_EVENT = "drag-drop";

export interface FileDrag {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
}

export interface DropActions {
  load(deck: 0 | 1, track: LocalTrack): void;
  /** The folder list changed: fetch it again and open this folder. */
  openFolder(id: number): void;
  openQueue(): void;
}

/**
 * Records the dropped paths in the library, adds the dropped folders (their
 * scans start), then: a deck loads the first song, a queue row takes the
 * songs from that row on, any other target appends them to the queue, and
 * no target queues nothing. The last folder added is opened; otherwise,
 * with songs dropped anywhere but on a deck, the queue.
 */
export async function dropFiles(paths: string[], target: DropTarget, actions: DropActions): Promise<void> {
  let answer: { folders?: unknown; tracks?: unknown } | null;
  try {
    answer = await invoke<{ folders?: unknown; tracks?: unknown } | null>("library_drop", { paths });
  } catch {
    return;
  }
  const folders = Array.isArray(answer?.folders)
    ? answer.folders.filter((f): f is string => typeof f === "string")
    : [];
  let added: number | null = null;
  for (const folder of folders) {
    try {
      added = await addFolder(folder);
    } catch {
      // a folder the library refuses is skipped
    }
  }
  const tracks = tracksOf(answer?.tracks);
  if (target?.kind === "deck") {
    if (tracks[0]) actions.load(target.deck, tracks[0]);
  } else if (target?.kind === "queue-row") {
    tracks.forEach((t, i) => enqueueAt(t, target.index + i));
  } else if (target) {
    enqueue(tracks);
  }
  if (added !== null) actions.openFolder(added);
  else if (tracks.length > 0 && target?.kind !== "deck") actions.openQueue();
}

/** Follows the shell's file drags while mounted: lights the target and hands each drop to `dropFiles`. */
export function useFileDrops(actions: DropActions): void {
  const current = useRef(actions);
  current.current = actions;
  useEffect(() => {
    let live = true;
    let off: (() => void) | null = null;
    void listen<FileDrag>(FILE_DRAG_EVENT, (e) => {
      if (!e || !Array.isArray(e.paths) || typeof e.position?.x !== "number" || typeof e.position?.y !== "number")
        return;
      const ratio = window.devicePixelRatio || 1;
      const x = e.position.x / ratio;
      const y = e.position.y / ratio;
      if (e.type === "enter" || e.type === "over") light(x, y);
      else if (e.type === "leave") light(null);
      else if (e.type === "drop") {
        light(null);
        void dropFiles(
          e.paths.filter((p) => typeof p === "string"),
          targetAt(x, y),
          current.current,
        );
      }
    }).then((unlisten) => (live ? (off = unlisten) : unlisten()));
    return () => {
      live = false;
      off?.();
      light(null);
    };
  }, []);
}
