// The audio engine's place in the page: hidden elements, the shared graph,
// the user gestures that may rebuild the output, page visibility, the
// system media session and the telemetry delivery. Renders nothing visible.
import { useEffect, useRef } from "react";
import { useLocale } from "../core/i18n";
import { pickMessages } from "../core/locale";
import { toSameOriginRoute } from "../core/address";
import { uuid } from "../core/events";
import { currentItemFromContext, displayItemFromContext, isPodcast } from "./context";
import { displayPlaybackArtistNames, displayPlaybackListName, displayPlaybackTitle, pickImage } from "./display";
import {
  createHtmlAudioGraph,
  createPlaybackTelemetry,
  getEqualizer,
  mediaSessionFields,
  PlaybackEngine,
  realClock,
  startsInDirectOutput,
  subscribeEqualizer,
} from "./engine";
import { bindInterruptionRecoverySignals, type AudioSessionLike } from "./interruptions";
import { bindMediaSession, mediaPositionState, type MediaSessionLike } from "./mediaSession";
import { selectMediaSessionPlaybackOverride, type PlaybackSnapshot } from "./machine";
import { playerMessages } from "./messages";
import { preparedTrackAnalysis } from "./mix/planner";
import { usePlaybackActor, usePlaybackSourceResolver } from "./playbackContext";
import { checkTrackAvailability } from "./sources";
import { request } from "../core/api";

function readStorage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

function makeElement(host: HTMLElement): () => HTMLAudioElement {
  return () => {
    const el = document.createElement("audio");
    el.crossOrigin = "anonymous";
    el.preload = "auto";
    el.setAttribute("playsinline", "");
    el.setAttribute("aria-hidden", "true");
    host.appendChild(el);
    return el;
  };
}

export function AudioEngine() {
  const actor = usePlaybackActor();
  const locale = useLocale();
  const sourceResolver = usePlaybackSourceResolver();
  const resolver = useRef(sourceResolver);
  resolver.current = sourceResolver;
  useEffect(() => {
    const host = document.createElement("div");
    host.hidden = true;
    host.className = "player-audio";
    document.body.appendChild(host);
    const store = readStorage();
    const eq = getEqualizer();
    const Ctor =
      (window as unknown as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext })
        .AudioContext ?? (window as unknown as { webkitAudioContext?: new () => AudioContext }).webkitAudioContext;
    const graph = createHtmlAudioGraph(Ctor, eq);
    const offEqualizer = subscribeEqualizer((s) => graph.setEqualizer(s));
    const direct = startsInDirectOutput(store);
    if (direct) graph.setBypass(true);
    const telemetry = createPlaybackTelemetry({
      sessionId: uuid(),
      deliver: (body) => {
        try {
          if (navigator.sendBeacon?.("/api/playback/events", new Blob([body], { type: "application/json" })))
            return true;
          void request("/api/playback/events", {
            method: "POST",
            body,
            keepalive: true,
            headers: { "content-type": "application/json" },
          }).catch(() => {});
          return true;
        } catch {
          return false;
        }
      },
      schedule: (fn, ms) => void setTimeout(fn, ms),
    });
    const engine = new PlaybackEngine({
      send: (e) => actor.send(e),
      createElement: makeElement(host),
      graph,
      clock: realClock,
      storage: store,
      telemetry,
      checkAvailability: checkTrackAvailability,
      online: () => navigator.onLine !== false,
      visibility: () => (document.visibilityState === "hidden" ? "hidden" : "visible"),
      resolveTrack: async (t) =>
        resolver.current ? resolver.current.resolve(t) : toSameOriginRoute(t.downloadLink ?? ""),
      // a song without its own loudness is levelled by the analysis prepared for the mix
      analysisLufs: (id) => preparedTrackAnalysis(String(id))?.features?.integratedLufs,
    });
    if (direct) actor.send({ type: "AUDIO.OUTPUT_DIRECT" });

    const session = typeof navigator !== "undefined" && "mediaSession" in navigator ? navigator.mediaSession : null;
    let firstPlay = false;
    let metaKey = "";
    const texts = pickMessages(playerMessages, locale).mediaSession;
    const publish = (s: PlaybackSnapshot) => {
      if (!session || !firstPlay) return;
      const item = displayItemFromContext(s.context);
      const f = mediaSessionFields(
        item,
        texts,
        displayPlaybackTitle(item, locale),
        displayPlaybackArtistNames(item, locale),
        displayPlaybackListName(s.context.playlist, locale),
        pickImage(item?.images),
      );
      if (f.key !== metaKey && typeof MediaMetadata !== "undefined") {
        metaKey = f.key;
        try {
          session.metadata = new MediaMetadata({
            title: f.title,
            artist: f.artist,
            album: f.album,
            artwork: f.artwork,
          });
        } catch {
          // An engine without metadata support keeps the controls only.
        }
      }
      const override = selectMediaSessionPlaybackOverride(s);
      session.playbackState = override ?? (engine.primary.paused || engine.primary.ended ? "paused" : "playing");
    };
    let sessionPodcast: boolean | null = null;
    const updatePosition = () => {
      if (!session?.setPositionState) return;
      const snap = actor.getSnapshot();
      const state = mediaPositionState(
        engine.primary.duration,
        currentItemFromContext(snap.context),
        engine.primary.playbackRate,
        snap.context.position,
      );
      try {
        session.setPositionState(state ?? undefined);
      } catch {
        // An inconsistent state is refused; the next report sets it again.
      }
    };
    const bindSession = () => {
      if (!session) return;
      const podcast = isPodcast(currentItemFromContext(actor.getSnapshot().context));
      if (podcast === sessionPodcast) return;
      sessionPodcast = podcast;
      bindMediaSession(session as unknown as MediaSessionLike, {
        context: () => actor.getSnapshot().context,
        current: () => currentItemFromContext(actor.getSnapshot().context),
        send: (e) => actor.send(e),
        gesture: () => engine.gesture(),
        playingHealthily: () => {
          const snap = actor.getSnapshot();
          return snap.matches("playing") && snap.context.audioOutput.status === "healthy" && !engine.primary.paused;
        },
        republish: () => {
          metaKey = "";
          publish(actor.getSnapshot());
        },
        seekElement: (t) => engine.seekTo(t),
        updatePosition,
      });
    };
    const signals = bindInterruptionRecoverySignals({
      window,
      document,
      audioSession: (navigator as { audioSession?: AudioSessionLike }).audioSession ?? null,
      subscribeContextState: (fn) => graph.subscribeState(fn),
      resumeContext: () => void graph.resume(),
      snapshot: () => {
        const snap = actor.getSnapshot();
        return { state: String(snap.value), context: snap.context };
      },
      send: (e) => actor.send(e),
      republish: () => {
        metaKey = "";
        publish(actor.getSnapshot());
      },
    });

    const sub = actor.subscribe((s) => {
      engine.update({ state: String(s.value), context: s.context });
      if (!firstPlay && s.context.desiredTransport === "playing" && currentItemFromContext(s.context)) firstPlay = true;
      if (firstPlay) bindSession();
      publish(s);
      if (firstPlay) updatePosition();
    });
    engine.update({ state: String(actor.getSnapshot().value), context: actor.getSnapshot().context });

    const onGesture = (e: Event) => {
      if (!e.isTrusted) return;
      const activation = (navigator as { userActivation?: { isActive: boolean } }).userActivation;
      if (e.type !== "touchend" && activation && !activation.isActive) return;
      if (e.type !== "touchend") {
        engine.gesture();
        signals.restoreSessionType();
      }
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") engine.hidden();
    };
    for (const t of ["touchend", "click", "keydown"])
      window.addEventListener(t, onGesture, { capture: true, passive: true });
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", () => telemetry.flush());
    return () => {
      offEqualizer();
      sub.unsubscribe();
      signals.dispose();
      for (const t of ["touchend", "click", "keydown"]) window.removeEventListener(t, onGesture, { capture: true });
      document.removeEventListener("visibilitychange", onVisibility);
      engine.dispose();
      graph.reset();
      host.remove();
    };
  }, [actor, locale]);
  return null;
}
