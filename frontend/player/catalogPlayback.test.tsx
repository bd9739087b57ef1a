// The catalogue's play and queue controls driving a real playback machine.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Toaster } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { createActor, waitFor } from "xstate";
import { LocaleProvider } from "../core/i18n";
import { playback, setCatalogPlayback, type CatalogPlayback } from "../catalog/playback";
import { PlayControls } from "../catalog/ui/PlayControls";
import { catalogPlaybackFor, registerCatalogPlayback, toPlayerTrack } from "./catalogPlayback";
import { createPlaybackMachine } from "./machine";
import { list, quietDeps } from "./testing/fixture";

const actors: { stop(): void }[] = [];
afterEach(() => {
  cleanup();
  setCatalogPlayback(null);
  actors.splice(0).forEach((a) => a.stop());
});

async function player() {
  const actor = createActor(createPlaybackMachine(quietDeps), { input: { authStatus: "authenticated" } });
  actor.start();
  actors.push(actor);
  await waitFor(actor, (s) => s.matches("idle"), { timeout: 1000 });
  registerCatalogPlayback(actor);
  return actor;
}

type Player = Awaited<ReturnType<typeof player>>;
const ids = (a: Player) => a.getSnapshot().context.playlist?.tracks.map((t) => t.id) ?? [];
const current = (a: Player) => {
  const c = a.getSnapshot().context;
  return c.currentIndex === null ? undefined : c.playlist?.tracks[c.currentIndex]?.id;
};

// Service song records as the album and playlist answers carry them.
const songs = (...names: string[]) =>
  names.map((id) => ({ id, type: "track", name: `Song ${id}`, duration_ms: 180000, artists: [{ name: "A" }] }));
const album = { id: "album:al1", name: "First Light", tracks: songs("cs1", "cs2", "cs3") };

function controls(l = album) {
  render(
    <LocaleProvider locale="en">
      <PlayControls list={l} />
      <Toaster />
    </LocaleProvider>,
  );
  return (name: string) => fireEvent.click(screen.getByRole("button", { name }));
}

describe("catalogue play and queue hand-over", () => {
  it("Play plays the page's list from its first song; Shuffle plays all of it shuffled", async () => {
    const a = await player();
    const press = controls();
    press("Play");
    await waitFor(a, (s) => s.matches("playing"), { timeout: 1000 });
    expect(a.getSnapshot().context.playlist).toMatchObject({ id: "album:al1", name: "First Light" });
    expect(ids(a)).toEqual(["cs1", "cs2", "cs3"]);
    expect(current(a)).toBe("cs1");
    // the queue entry is the player's record of the song
    expect(a.getSnapshot().context.playlist!.tracks[0]).toMatchObject({ trackName: "Song cs1", trackDuration: 180000 });
    press("Shuffle");
    await waitFor(a, (s) => s.matches("playing"), { timeout: 1000 });
    const c = a.getSnapshot().context;
    expect(c.shuffled).toBe(true);
    expect([...ids(a)].sort()).toEqual(["cs1", "cs2", "cs3"]);
    expect(c.originalPlaylist?.tracks.map((t) => t.id)).toEqual(["cs1", "cs2", "cs3"]);
  });

  it("Play next puts the songs right after the playing one; Add to Queue puts them at the end", async () => {
    const a = await player();
    a.send({ type: "LOAD_PLAYLIST", playlist: list(["x", "y", "z"]), index: 0, autoplay: true });
    await waitFor(a, (s) => s.matches("playing"), { timeout: 1000 });
    const press = controls({ id: "playlist:p", name: "P", tracks: songs("n1", "n2") });
    press("Play next");
    expect(ids(a)).toEqual(["x", "n1", "n2", "y", "z"]);
    expect(a.getSnapshot().context.manualQueueIds).toEqual(["n1", "n2"]);
    expect(await screen.findByText("2 songs added to queue")).toBeTruthy();
    playback().enqueue(songs("e1"));
    expect(ids(a)).toEqual(["x", "n1", "n2", "y", "z", "e1"]);
    expect(current(a)).toBe("x");
  });

  it("queueing into an empty player makes the songs the queue, paused", async () => {
    const a = await player();
    controls()("Add to Queue");
    await waitFor(a, (s) => s.matches("paused"), { timeout: 1000 });
    expect(ids(a)).toEqual(["cs1", "cs2", "cs3"]);
    expect(a.getSnapshot().context.desiredTransport).toBe("paused");
  });

  it("records without an id are left out and the start song keeps its place", async () => {
    const a = await player();
    playback().playList({ id: "l", name: "L", tracks: [{ name: "no id" }, ...songs("s1", "s2", "s3")] }, 2);
    expect(ids(a)).toEqual(["s1", "s2", "s3"]);
    expect(current(a)).toBe("s2");
    expect(toPlayerTrack({ trackId: 7, title: "T" })).toMatchObject({ id: 7, type: "track", trackName: "T" });
    expect(toPlayerTrack({ id: "" })).toBeNull();
  });
});

describe("requests before the player registers", () => {
  it("wait and reach the player in order when it registers; a gone player makes them wait again", () => {
    const seen: string[] = [];
    const fake: CatalogPlayback = {
      playList: (l, i, o) => seen.push(`play ${l.id} ${i}${o?.shuffle ? " shuffled" : ""}`),
      enqueue: (t) => seen.push(`queue ${t.length}`),
      playNext: (t) => seen.push(`next ${t.length}`),
    };
    playback().playList(album, 1, { shuffle: true });
    playback().enqueue(album.tracks);
    playback().playNext(album.tracks.slice(0, 1));
    expect(seen).toEqual([]);
    setCatalogPlayback(fake);
    expect(seen).toEqual(["play album:al1 1 shuffled", "queue 3", "next 1"]);
    playback().enqueue([]);
    expect(seen).toHaveLength(4);
    setCatalogPlayback(null);
    for (let i = 0; i < 20; i++) playback().enqueue(album.tracks.slice(0, 1));
    setCatalogPlayback(fake);
    expect(seen).toHaveLength(4 + 16);
  });

  it("a machine-backed handler ignores lists without songs", async () => {
    const a = await player();
    catalogPlaybackFor(a).playList({ id: "e", name: "E", tracks: [] }, 0);
    catalogPlaybackFor(a).enqueue([{}]);
    expect(a.getSnapshot().matches("idle")).toBe(true);
  });
});
