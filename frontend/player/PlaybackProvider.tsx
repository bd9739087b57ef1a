// The web player's provider: one playback machine per page load with the
// real services, the source resolver and its preload worker, the audio
// engine, and the invisible synchronisers that keep the machine in step
// with sign-in, the keyboard, the preload window, the listening reports and
// the frame's menu actions.
import { useCallback, useEffect, useMemo, useRef, type ReactNode } from "react";
import { toast } from "sonner";
import { isDesktop } from "../core/bridge";
import { Cookies } from "../core/cookies";
import { useLocale } from "../core/i18n";
import { pickMessages } from "../core/locale";
import { localApiBase, route } from "../core/net";
import { go } from "../core/router";
import { toSameOriginRoute } from "../core/address";
import { useAuth } from "../core/session/AuthProvider";
import { postUserEvent, trackProductEvent, uuid } from "../core/events";
import { setPlayerActions } from "../core/playerActions";
import { registerCatalogPlayback } from "./catalogPlayback";
import { crossfadeOf, crossfadeTargetShown, currentItemFromContext, type PlaybackContext, type Track } from "./context";
import { queueKeyFor } from "./continuation";
import { displayPlaybackTitle } from "./display";
import { AudioEngine } from "./AudioEngine";
import { fetchPlaybackConfig, playbackClientConfig, pollPlaybackConfig, usePlaybackClientConfig } from "./clientConfig";
import { createPlaybackMachine, selectCurrentItem, type PlaybackDependencies } from "./machine";
import { effectiveCrossfadeDuration, entryDuration } from "./mix/sessionRules";
import {
  PlaybackActorContext,
  ResolverContext,
  usePlaybackActor,
  usePlaybackSelector,
  usePlaybackSourceResolver,
} from "./playbackContext";
import { playerMessages } from "./messages";
import {
  AutoMixPreparation,
  CrossfadePreferences,
  CrossfadeSettingsSynchronizer,
  NormalizationPreferences,
  type PreferenceEvent,
  type PreparationEntry,
} from "./mix/preferences";
import type { CrossfadeSettings, NormalizationSettings } from "./mix/settings";
import {
  checkAdBreak,
  createContinuationClient,
  fetchMixerSources,
  hydratePlayback,
  persistPlayback,
  toRecentlyPlayedEntry,
} from "./services";
import {
  createLateValue,
  createSourceResolver,
  planTrackPreloadFromContext,
  RESOLVER_WAIT_MS,
  type SourceResolver,
  type WorkerLike,
} from "./sources";
import { bindPlaybackKeyboardShortcuts } from "./shortcuts";
import { request } from "../core/api";

export const DB_WORKER_URL = "/assets/db-worker-BochttLF.js";

function texts() {
  return pickMessages(playerMessages, document.documentElement.lang === "en" ? "en" : "fa");
}

/** Once per track id per page load, signed-in users only. */
export function createUnavailableTrackNotifier(show: (entry: Track) => void) {
  const seen = new Set<string>();
  return (entry: Track) => {
    const key = String(entry.id);
    if (seen.has(key)) return;
    seen.add(key);
    show(entry);
  };
}

function buildDependencies(
  resolver: ReturnType<typeof createLateValue<SourceResolver>>,
  userId: () => string | null,
  locale: () => string,
): PlaybackDependencies {
  const notifyUnavailable = createUnavailableTrackNotifier((entry) => {
    const t = texts();
    toast.info(t.unavailable.queued(displayPlaybackTitle(entry, locale()) || undefined), {
      duration: 8000,
      action: { label: t.unavailable.viewRequests, onClick: () => go("/profile?tab=requests") },
    });
  });
  return {
    hydrate: async () => hydratePlayback(),
    persist: (c) => persistPlayback(c),
    resolveSource: async (entry) => {
      if (entry.type === "ad") return entry.downloadLink ?? "";
      const r = await resolver.get(RESOLVER_WAIT_MS);
      return r ? r.resolve(entry) : toSameOriginRoute(entry.downloadLink ?? "");
    },
    checkAds: () => checkAdBreak(Cookies.get("token")),
    loadMixer: (entry) => fetchMixerSources(toSameOriginRoute(entry.downloadLink ?? "")),
    fetchContinuation: createContinuationClient(() => Cookies.get("token")),
    requireAuthentication: () => go("/auth?redirect=" + encodeURIComponent(location.pathname || "/")),
    notifyTrackUnavailable: notifyUnavailable,
    notifyMixerUnavailable: () => void toast.info(texts().sing.unavailable, { duration: 5000 }),
    notifyMixerServerError: () => void toast.error(texts().sing.serverError, { duration: 5000 }),
    track: (e) => postUserEvent(userId(), e as { eventType: string }),
    product: (name, fields) => trackProductEvent(name, fields),
    nowMilliseconds: () => performance.now(),
  };
}

function createWorker(): (WorkerLike & { terminate(): void }) | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(DB_WORKER_URL, { type: "module" }) as unknown as WorkerLike & { terminate(): void };
  } catch {
    return null;
  }
}

export function PlaybackProvider({ children }: { children: ReactNode }) {
  const { isAuthenticated, userData } = useAuth();
  const locale = useLocale();
  const user = useRef<string | null>(null);
  user.current = isAuthenticated && userData?.id !== undefined ? String(userData.id) : null;
  const loc = useRef(locale);
  loc.current = locale;
  const late = useMemo(() => createLateValue<SourceResolver>(), []);
  const machine = useMemo(
    () =>
      createPlaybackMachine(
        buildDependencies(
          late,
          () => user.current,
          () => loc.current,
        ),
      ),
    [late],
  );
  const authStatus: "guest" | "authenticated" = isAuthenticated ? "authenticated" : "guest";
  const initialAuth = useRef(authStatus);
  return (
    <PlaybackActorContext.Provider logic={machine} options={{ input: { authStatus: initialAuth.current } }}>
      <ResolverHost late={late}>
        <PlaybackAuthSynchronizer status={authStatus} />
        <AdsConfigSynchronizer status={authStatus} />
        <PlaybackKeyboardShortcuts />
        <PlaybackPreloadSynchronizer />
        <PlaybackAnalyticsSynchronizer />
        <RecentlyPlayedReporter userId={user.current} />
        <PlayerActionsBridge />
        <PlaybackMixSynchronizers />
        <AudioEngine />
        {children}
      </ResolverHost>
    </PlaybackActorContext.Provider>
  );
}

function ResolverHost({
  late,
  children,
}: {
  late: ReturnType<typeof createLateValue<SourceResolver>>;
  children: ReactNode;
}) {
  const actor = usePlaybackActor();
  const resolver = useMemo(() => {
    const worker = createWorker();
    if (!worker) return null;
    const desktop = isDesktop();
    const base = desktop ? localApiBase() : "";
    return {
      worker,
      resolver: createSourceResolver(worker, {
        preloadBaseUrl: location.origin + "/",
        // Requests made inside the worker are not routed by the page's
        // network bridge: it gets the local API's address and the token.
        routeTarget: desktop ? (a) => route(a, base) ?? a : undefined,
        token: desktop ? () => Cookies.get("token") : undefined,
      }),
    };
  }, []);
  useEffect(() => {
    if (!resolver) return;
    late.set(resolver.resolver);
    const off = resolver.resolver.subscribeUnavailable((trackId) =>
      actor.send({ type: "TRACK_UNAVAILABLE", trackId, source: "preload" }),
    );
    return () => {
      off();
      late.set(null);
      resolver.resolver.dispose();
      resolver.worker.terminate();
    };
  }, [resolver, late, actor]);
  return <ResolverContext.Provider value={resolver?.resolver ?? null}>{children}</ResolverContext.Provider>;
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The entries whose analyses the next plan needs: the current one and the two after it. */
export function mixPreparationEntries(c: PlaybackContext): PreparationEntry[] {
  const s = crossfadeOf(c);
  const pendingElsewhere = s && s.direction !== "natural" && s.status === "pending" && !crossfadeTargetShown(c);
  const list = pendingElsewhere ? (s.incomingPlaylist ?? c.playlist) : c.playlist;
  const from = pendingElsewhere ? s.targetIndex : c.currentIndex;
  const current = currentItemFromContext(c);
  if (!list || from === null || !current) return [];
  const ahead = list.tracks.slice(from + (pendingElsewhere ? 0 : 1), from + (pendingElsewhere ? 2 : 3));
  const feature = (t: Track) => {
    const f = t.audioFeatures as { audioHash?: string | null; sourceGeneration?: number | string | null } | undefined;
    return {
      id: String(t.id),
      audioFeatures: f ? { audioHash: f.audioHash, sourceGeneration: f.sourceGeneration } : null,
    };
  };
  return [current, ...ahead].map(feature);
}

function mixInputs(c: PlaybackContext) {
  const duration = entryDuration(c);
  return {
    crossfade: {
      enabled: c.crossfadeEnabled,
      duration: c.crossfadeDuration,
      outgoingStartPercent: c.crossfadeOutgoingStartPercent,
      incomingStartPercent: c.crossfadeIncomingStartPercent,
      crossfadeOnNextPrev: c.crossfadeOnNextPrev,
      crossfadeOnSelect: c.crossfadeOnSelect,
    } satisfies CrossfadeSettings,
    normalization: c.normalization as NormalizationSettings,
    autoplay: c.autoplayEnabled,
    automix: c.autoMix,
    active:
      c.autoMix.enabled && c.contentMode === "content" && c.mixer.status === "disabled" && !!currentItemFromContext(c),
    entries: mixPreparationEntries(c),
    entryDurationSeconds: duration,
    effectiveSeconds: effectiveCrossfadeDuration(duration, c.crossfadeDuration),
    settings: {
      crossfadeDuration: c.crossfadeDuration,
      crossfadeOutgoingStartPercent: c.crossfadeOutgoingStartPercent,
      crossfadeIncomingStartPercent: c.crossfadeIncomingStartPercent,
    },
  };
}

/** The stored transition settings and the preparation of the next automatic-mix plan. */
function PlaybackMixSynchronizers() {
  const actor = usePlaybackActor();
  const m = usePlaybackSelector((s) => mixInputs(s.context), sameJson);
  const send = useCallback((e: PreferenceEvent) => actor.send(e), [actor]);
  const positionMs = useCallback(() => actor.getSnapshot().context.position * 1000, [actor]);
  return (
    <>
      <CrossfadePreferences settings={m.crossfade} send={send} />
      <NormalizationPreferences settings={m.normalization} send={send} />
      <CrossfadeSettingsSynchronizer autoplay={m.autoplay} send={send} />
      <AutoMixPreparation
        automix={m.automix}
        active={m.active}
        entries={m.entries}
        entryDurationSeconds={m.entryDurationSeconds}
        effectiveSeconds={m.effectiveSeconds}
        settings={m.settings}
        positionMs={positionMs}
        send={send}
      />
    </>
  );
}

function PlaybackAuthSynchronizer({ status }: { status: "guest" | "authenticated" }) {
  const actor = usePlaybackActor();
  useEffect(() => {
    actor.send({ type: "AUTH_CHANGED", status });
  }, [actor, status]);
  return null;
}

/** Keeps the client configuration current and hands its ad rules to the machine (no ads while signed out). */
function AdsConfigSynchronizer({ status }: { status: "guest" | "authenticated" }) {
  const actor = usePlaybackActor();
  const config = usePlaybackClientConfig();
  useEffect(
    () =>
      pollPlaybackConfig({
        fetch: () => fetchPlaybackConfig(Cookies.get("token")),
        store: playbackClientConfig,
        document,
      }),
    [],
  );
  useEffect(() => {
    actor.send({
      type: "ADS_CONFIG",
      adsEnabled: status === "authenticated" && config.adsEnabled,
      playAfterTracks: config.playAfterTracks,
      playAdsAfterPodcastMinutes: config.playAdsAfterPodcastMinutes,
    });
  }, [actor, status, config]);
  return null;
}

function PlaybackKeyboardShortcuts() {
  const actor = usePlaybackActor();
  useEffect(
    () =>
      bindPlaybackKeyboardShortcuts(window, {
        active: () => !!currentItemFromContext(actor.getSnapshot().context),
        snapshot: () => actor.getSnapshot().context,
        send: (e) => actor.send(e),
        frameKeys: isDesktop(),
      }),
    [actor],
  );
  return null;
}

function PlaybackPreloadSynchronizer() {
  const actor = usePlaybackActor();
  const resolver = usePlaybackSourceResolver();
  useEffect(() => {
    if (!resolver) return;
    const push = () => {
      const window = planTrackPreloadFromContext(actor.getSnapshot().context);
      if (window) resolver.updatePreloadWindow(window);
    };
    push();
    const sub = actor.subscribe(push);
    return () => sub.unsubscribe();
  }, [actor, resolver]);
  return null;
}

/** Listening segments: one per played entry, flushed on pause, every 30 s and when the page goes. */
export function createListeningSegments(emit: (fields: Record<string, unknown>) => void, id = uuid) {
  let seg: {
    id: unknown;
    playbackId: string;
    sequence: number;
    total: number;
    sent: number;
    position: number;
    duration: number;
  } | null = null;
  const flush = (reason: string) => {
    if (!seg) return;
    const unreported = seg.total - seg.sent;
    if (unreported < 1) return;
    seg.sequence++;
    emit({
      targetKind: "track",
      targetId: seg.id,
      playbackId: seg.playbackId,
      sequence: seg.sequence,
      listenedSeconds: Math.min(3600, Math.round(unreported)),
      positionSeconds: Math.round(seg.position),
      durationSeconds: Math.round(seg.duration),
      reason,
    });
    seg.sent = seg.total;
  };
  return {
    update(trackId: unknown, listened: number, position: number, duration: number, paused: boolean) {
      if (seg && (trackId !== seg.id || listened < seg.total)) {
        flush("track_changed");
        seg = null;
      }
      if (trackId === undefined || trackId === null) return;
      seg ??= { id: trackId, playbackId: id(), sequence: 0, total: 0, sent: 0, position: 0, duration: 0 };
      seg.total = Math.max(seg.total, listened);
      seg.position = position;
      seg.duration = duration;
      if (paused) flush("pause");
      else if (seg.total - seg.sent >= 30) flush("heartbeat");
    },
    flush,
  };
}

function PlaybackAnalyticsSynchronizer() {
  const actor = usePlaybackActor();
  useEffect(() => {
    const segments = createListeningSegments((f) => trackProductEvent("listening_segment", f));
    const sub = actor.subscribe((s) => {
      const c = s.context;
      const id = c.contentMode === "ad" ? undefined : currentItemFromContext(c)?.id;
      segments.update(id, c.listenedSeconds, c.position, c.duration, c.desiredTransport === "paused");
    });
    const hidden = () => document.visibilityState === "hidden" && segments.flush("background");
    const exit = () => segments.flush("exit");
    document.addEventListener("visibilitychange", hidden);
    window.addEventListener("pagehide", exit);
    return () => {
      sub.unsubscribe();
      document.removeEventListener("visibilitychange", hidden);
      window.removeEventListener("pagehide", exit);
      segments.flush("unmount");
    };
  }, [actor]);
  return null;
}

/** Posts the list or track being played to the signed-in user's recently played, once per item. */
function RecentlyPlayedReporter({ userId }: { userId: string | null }) {
  const actor = usePlaybackActor();
  const last = useRef("");
  useEffect(() => {
    if (!userId) return;
    const sub = actor.subscribe((s) => {
      const c = s.context;
      if (!s.matches("playing") || c.contentMode !== "content") return;
      const entry = toRecentlyPlayedEntry(
        c.playlist,
        currentItemFromContext(c),
        c.continuation,
        queueKeyFor(c.playlist),
      );
      if (!entry) return;
      const key = `${userId}:${entry.itemType}:${entry.itemId}`;
      if (key === last.current) return;
      last.current = key;
      void request("/api/user/recentlyPlay", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ userId, ...entry }),
      }).catch(() => {});
    });
    return () => sub.unsubscribe();
  }, [actor, userId]);
  return null;
}

/** The frame's menu rows, shortcuts and DJ button, and the catalogue's play and queue requests, act on this machine. */
function PlayerActionsBridge() {
  const actor = usePlaybackActor();
  useEffect(() => {
    const ctx = () => actor.getSnapshot().context;
    setPlayerActions({
      snapshot: () => {
        const c = ctx();
        const item = selectCurrentItem(actor.getSnapshot());
        return {
          position: c.position,
          duration: c.duration,
          volume: c.volume,
          muted: c.muted,
          current: item ? { ...item, isAd: c.contentMode === "ad" } : null,
        };
      },
      togglePlay: () => actor.send({ type: "TOGGLE_PLAY" }),
      next: () => actor.send({ type: "NEXT", cause: "user_skip" }),
      previous: () => actor.send({ type: "PREVIOUS", cause: "user_skip" }),
      seek: (seconds) => actor.send({ type: "SEEK", position: seconds }),
      toggleShuffle: () => actor.send({ type: "TOGGLE_SHUFFLE" }),
      toggleRepeat: () => actor.send({ type: "TOGGLE_REPEAT" }),
      setVolume: (v) => actor.send({ type: "SET_VOLUME", volume: v }),
      setMuted: (m) => {
        if (ctx().muted !== m) actor.send({ type: "TOGGLE_MUTE" });
      },
    });
    const offCatalog = registerCatalogPlayback(actor);
    return () => {
      offCatalog();
      setPlayerActions(null);
    };
  }, [actor]);
  return null;
}
