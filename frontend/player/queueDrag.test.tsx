// The queue panel's pointer drag: rows move within and between sections, and
// songs dragged in from a catalogue list play next, on a real playback
// machine and the catalogue's drag and drop layer.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../core/i18n";
import { DragDropProvider, useDraggable } from "../catalog/lists/DragDrop";
import { TRACK_DRAG_TYPE } from "../catalog/lists/drag";
import { setCatalogPlayback } from "../catalog/playback";
import { registerCatalogPlayback } from "./catalogPlayback";
import { createPlaybackMachine } from "./machine";
import { PlaybackActorContext, usePlaybackActor } from "./playbackContext";
import { QueuePanel, queueDropIndex, queueMove } from "./views";
import { list, quietDeps } from "./testing/fixture";

describe("queue drop arithmetic", () => {
  const rows = [{ index: 3 }, { index: 4 }];
  it.each([
    ["the entry at the drop position", rows, 1, 0, 0, 4],
    ["after the section's last entry", rows, 2, 0, 0, 5],
    ["an empty section: after the current entry and the sections before", [], 0, 2, 3, 6],
  ])("%s", (_, r, position, current, before, index) => {
    expect(queueDropIndex(r, position, current, before)).toBe(index);
  });
  it.each([
    ["down within a section", 2, "upcoming", 5, "upcoming", { from: 2, to: 4, manual: false }],
    ["up within a section", 4, "upcoming", 2, "upcoming", { from: 4, to: 2, manual: false }],
    ["onto its own place", 2, "upcoming", 3, "upcoming", null],
    ["into Next in queue without moving: marked manual", 2, "upcoming", 2, "queued", { from: 2, to: 2, manual: true }],
    ["out of Next in queue: unmarked", 1, "queued", 2, "upcoming", { from: 1, to: 1, manual: false }],
  ] as const)("%s", (_, from, fromSection, to, toSection, event) => {
    expect(queueMove(from, fromSection, to, toSection)).toEqual(event && { type: "REORDER_QUEUE", ...event });
  });
});

type Actor = ReturnType<typeof usePlaybackActor>;
let actor: Actor | null = null;

function Probe() {
  const a = usePlaybackActor();
  useEffect(() => {
    actor = a;
    return registerCatalogPlayback(a);
  }, [a]);
  return null;
}

// A song of a catalogue list, as its rows drag it.
function CatalogSong({ record }: { record: Record<string, unknown> }) {
  const { dragProps } = useDraggable({
    id: `list:${record.id}`,
    type: TRACK_DRAG_TYPE,
    data: { tracks: [record], listId: "list" },
    preview: null,
  });
  return (
    <div {...dragProps} className="catalog-song">
      {String(record.name)}
    </div>
  );
}

// jsdom lays nothing out: the panel's rows stack 40 px apart in document
// order (the drop line takes no room), a list spans its rows, and the
// catalogue song sits far below.
const ROW = 40;
function layOut() {
  const box = (top: number, height: number) =>
    ({ left: 0, top, width: 300, height, right: 300, bottom: top + height, x: 0, y: top, toJSON() {} }) as DOMRect;
  const rows = () => [...document.querySelectorAll(".queue-panel li:not(.queue-drop-line)")];
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("catalog-song")) return box(2000, ROW);
    const all = rows();
    const at = all.indexOf(this);
    if (at >= 0) return box(at * ROW, ROW);
    if (this.matches(".queue-panel ul")) {
      const own = all.map((r, i) => [r, i] as const).filter(([r]) => r.parentElement === this);
      if (own.length) return box(own[0][1] * ROW, own.length * ROW);
    }
    return box(0, 0);
  });
}

const rowOf = (title: string) => screen.getByRole("button", { name: `Play ${title}` }).closest("li")!;
const topOf = (el: Element) => el.getBoundingClientRect().top;
const ids = () => actor!.getSnapshot().context.playlist?.tracks.map((t) => t.id);
const manual = () => actor!.getSnapshot().context.manualQueueIds;

function drag(from: Element, toY: number) {
  const y0 = topOf(from) + 5;
  fireEvent.pointerDown(from, { clientX: 100, clientY: y0, button: 0, pointerId: 1, isPrimary: true });
  fireEvent.pointerMove(window, { clientX: 100, clientY: y0 + 8, pointerId: 1 });
  fireEvent.pointerMove(window, { clientX: 100, clientY: toY, pointerId: 1 });
  fireEvent.pointerUp(window, { clientX: 100, clientY: toY, pointerId: 1 });
}

describe("queue panel pointer drag", () => {
  beforeEach(async () => {
    layOut();
    document.elementFromPoint = () => null;
    render(
      <LocaleProvider locale="en">
        <PlaybackActorContext.Provider
          logic={createPlaybackMachine(quietDeps)}
          options={{ input: { authStatus: "authenticated" } }}
        >
          <DragDropProvider>
            <Probe />
            <QueuePanel onClose={() => {}} />
            <CatalogSong
              record={{ id: "c9", type: "track", name: "Song c9", duration_ms: 1000, artists: [{ name: "A" }] }}
            />
          </DragDropProvider>
        </PlaybackActorContext.Provider>
      </LocaleProvider>,
    );
    await act(async () => {
      actor!.send({
        type: "SELECT_TRACK",
        playlist: list([1, 2, 3, 4, 5]),
        index: 0,
        autoplay: false,
        source: "queue",
      });
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    setCatalogPlayback(null);
    actor = null;
  });

  it("an empty Next in queue shows the hint and takes a row dropped on it as manual", async () => {
    const hint = screen.getByText("Drop a track here to play it next");
    await act(async () => drag(rowOf("Song 4"), topOf(hint) + 10));
    expect(ids()).toEqual([1, 4, 2, 3, 5]);
    expect(manual()).toEqual([4]);
  });

  it.each([
    // [row dragged, row it is dropped on, which half, order, manual ids] with Song 4 queued next
    ["Song 5", "Song 2", "upper", [1, 4, 5, 2, 3], [4]],
    ["Song 2", "Song 5", "lower", [1, 4, 3, 5, 2], [4]],
    ["Song 2", "Song 4", "lower", [1, 4, 2, 3, 5], [4, 2]],
    ["Song 4", "Song 3", "upper", [1, 2, 4, 3, 5], []],
  ] as const)("%s dropped on %s, %s half", async (dragged, onto, half, order, marked) => {
    await act(async () => actor!.send({ type: "ENQUEUE_TRACKS", tracks: list([4]).tracks }));
    expect(ids()).toEqual([1, 4, 2, 3, 5]);
    const target = rowOf(onto);
    await act(async () => drag(rowOf(dragged), topOf(target) + (half === "upper" ? 5 : 35)));
    expect(ids()).toEqual(order);
    expect(manual()).toEqual(marked);
  });

  it("a song dragged in from a catalogue list plays next, after the manual entries", async () => {
    await act(async () => actor!.send({ type: "ENQUEUE_TRACKS", tracks: list([4]).tracks }));
    await act(async () => drag(document.querySelector(".catalog-song")!, topOf(rowOf("Song 3")) + 5));
    expect(ids()).toEqual([1, 4, "c9", 2, 3, 5]);
    expect(manual()).toEqual([4, "c9"]);
  });

  it("the playing row does not drag", async () => {
    await act(async () => drag(rowOf("Song 1"), topOf(rowOf("Song 5")) + 35));
    expect(ids()).toEqual([1, 2, 3, 4, 5]);
  });
});
