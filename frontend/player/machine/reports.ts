// The listening and product reports the playback chart sends: a play once
// per entry, a skip with the play it ends, a completed play, and the
// controls a user touched. Ads are never reported.
import { currentItemFromContext } from "../context";
import type { PlaybackDependencies } from "./dependencies";
import { currentId, isAdMode, patch, type Args, type Ctx, type Guard } from "./patch";

function lengthFields(c: Ctx) {
  const item = currentItemFromContext(c);
  const d = c.duration > 0 ? c.duration : 0;
  return {
    trackId: item?.id,
    listenedSeconds: Math.round(c.listenedSeconds),
    ...(d ? { trackLengthSeconds: Math.round(d) } : {}),
  };
}

export function reportParts(deps: PlaybackDependencies) {
  const guards: Record<string, Guard> = {
    shouldTrackPlay: ({ context }) =>
      !isAdMode(context) && !!currentItemFromContext(context) && currentId(context) !== context.lastTrackedPlayId,
  };

  const actions = {
    trackSkip: ({ context }: Args) => {
      if (isAdMode(context) || !currentItemFromContext(context)) return;
      const fields = { ...lengthFields(context), skipCause: "user_skip" };
      deps.track({ eventType: "skip", ...fields });
      deps.track({ eventType: "play", ...fields });
    },
    trackCompletion: ({ context }: Args) => {
      const item = currentItemFromContext(context);
      if (isAdMode(context) || !item) return;
      if (context.repeatMode === "one")
        deps.product("replay", { targetKind: "track", targetId: item.id, reason: "repeat_one" });
      deps.track({ eventType: "complete_play", ...lengthFields(context) });
    },
    trackControl: ({ context, event }: Args) => {
      const base = { targetKind: "track", targetId: currentId(context), source_surface: "playback" };
      switch (event.type) {
        case "SEEK":
          return deps.product("seek", { ...base, positionSeconds: event.position });
        case "TOGGLE_SHUFFLE":
          return deps.product("shuffle", { ...base, enabled: !context.shuffled });
        case "TOGGLE_REPEAT":
          return deps.product("repeat", { ...base, mode: context.repeatMode, reason: "cycle" });
        case "ENQUEUE_TRACKS":
        case "REMOVE_QUEUE_ITEM":
        case "REORDER_QUEUE":
        case "CLEAR_MANUAL_QUEUE":
          return deps.product("queue", { ...base, reason: event.type.toLowerCase() });
      }
    },
    trackPlay: ({ context }: Args) => {
      const item = currentItemFromContext(context)!;
      deps.product("playback_started", { targetKind: "track", targetId: item.id });
      deps.track({
        eventType: "play",
        trackId: item.id,
        ...(context.duration > 0 ? { trackLengthSeconds: Math.round(context.duration) } : {}),
      });
    },
    markPlayTracked: patch((c) => ({ lastTrackedPlayId: currentId(c) ?? null, lastAudioPosition: c.position })),
  };

  return { guards, actions };
}
