// The vocabulary the playback chart's parts share: the record and its events
// as the parts name them, the action that applies a patch to the record, and
// the patches more than one part applies (a new entry, Sing off, another
// list, a completed song counted).
import { assign } from "xstate";
import { currentItemFromContext, DISABLED_MIXER, type PlaybackContext, type Playlist } from "../context";
import type { PlaybackEvent } from "./events";

export type Ctx = PlaybackContext;
export type Ev = PlaybackEvent;
export type Patch = Partial<Ctx>;
export type Args = { context: Ctx; event: Ev };
export type Guard = (args: Args) => boolean;
/** The event an invoked actor's answer arrives in. */
export type DoneEvent<T> = { output: T };
export type ErrorEvent = { error: unknown };

/** An action that applies to the record the patch `fn` makes of it and the event. */
export const patch = (fn: (c: Ctx, e: Ev) => Patch) => assign(({ context, event }: Args) => fn(context, event) as Ctx);

export const signedIn = (c: Ctx) => c.authStatus === "authenticated";
export const isAdMode = (c: Ctx) => c.contentMode === "ad";
export const currentId = (c: Ctx) => currentItemFromContext(c)?.id;
export const clampIndex = (i: number | undefined, n: number) =>
  n ? Math.min(Math.max(0, Math.floor(i ?? 0)), n - 1) : null;

/** A new entry starts from nothing: no sources, no position, Sing off, no session. */
export function entryReset(c: Ctx): Patch {
  return {
    resolvedPrimarySource: null,
    resolvedMixerSource: null,
    position: 0,
    duration: 0,
    listenedSeconds: 0,
    lastAudioPosition: 0,
    mixer: { ...DISABLED_MIXER, secondaryVolume: c.mixer.secondaryVolume },
    lastTrackedPlayId: null,
    crossfadeSession: null,
  };
}

export const mixerReset = (c: Ctx): Patch => ({
  mixer: { ...DISABLED_MIXER, secondaryVolume: c.mixer.secondaryVolume },
});

export function switchToList(c: Ctx, list: Playlist): Patch {
  return { playlist: list, originalPlaylist: list, shuffled: false, manualQueueIds: [] };
}

/** The songs since the last ad once this one is complete: a guest's are not counted. */
export function completionCount(c: Ctx): number {
  return signedIn(c) ? c.completedSinceAd + 1 : c.completedSinceAd;
}

export function selectionOf(e: Ev): { playlist: Playlist; index: number } | null {
  if (e.type === "LOAD_PLAYLIST") return { playlist: e.playlist, index: e.index ?? 0 };
  if (e.type === "SELECT_TRACK") return { playlist: e.playlist, index: e.index };
  return null;
}

/** Whether the user may start what the event selects (signed in, or nothing to start). */
export function mayStartSelection(c: Ctx, e: Ev): boolean {
  const sel = selectionOf(e);
  if (!sel || !sel.playlist?.tracks?.length) return true;
  return signedIn(c);
}

export function errorText(e: unknown): string | undefined {
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === "string" && m ? m : undefined;
}
