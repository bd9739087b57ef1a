// The playback actor's React context and the song source resolver's, apart
// from the provider that fills them (PlaybackProvider.tsx), so that what
// runs under the provider (the audio element host, the hooks) need not
// import it.
import { createActorContext } from "@xstate/react";
import { createContext, useContext } from "react";
import { playbackMachine } from "./machine";
import type { SourceResolver } from "./sources";

export const PlaybackActorContext = createActorContext(playbackMachine);
export const usePlaybackActor = PlaybackActorContext.useActorRef;
export const usePlaybackSelector = PlaybackActorContext.useSelector;

export const ResolverContext = createContext<SourceResolver | null>(null);
export const usePlaybackSourceResolver = () => useContext(ResolverContext);
