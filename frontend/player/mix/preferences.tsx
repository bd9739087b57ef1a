// Components of the player's provider that render nothing: they hand the
// stored transition settings to the playback machine once when mounted and
// store the machine's values afterwards (only from the first moment the
// machine holds the stored values, so its defaults never overwrite stored
// settings), and prepare the next automatic-mix plan ahead of time. [main]
import { useEffect, useRef } from "react";
import type { TrackAnalysis } from "./analysis";
import { QueueAnalysisLoader, type AnalysisRequest } from "./analysisLoader";
import {
  planLiveMix,
  playbackMixOptions,
  recentMixHistory,
  rememberPreparedAnalysis,
  type MixPlan,
  type MixSettingsContext,
} from "./planner";
import {
  AUTOMIX_KEY,
  AUTOPLAY_KEY,
  CROSSFADE_KEY,
  loadAutoMixSettings,
  loadAutoplayEnabled,
  loadCrossfadeSettings,
  loadNormalizationSettings,
  NORMALIZATION_KEY,
  storeSetting,
  type AutoMixSettings,
  type CrossfadeSettings,
  type NormalizationSettings,
} from "./settings";

export type PreferenceEvent =
  | { type: "HYDRATE_CROSSFADE_SETTINGS"; settings: CrossfadeSettings }
  | { type: "SET_NORMALIZATION_SETTINGS"; settings: NormalizationSettings }
  | { type: "SET_AUTOMIX_SETTINGS"; settings: AutoMixSettings }
  | { type: "SET_AUTOPLAY_ENABLED"; enabled: boolean }
  | { type: "AUTOMIX.PLAN"; plan: MixPlan | null };

type Send = (event: PreferenceEvent) => void;

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function useStoredSetting<T>(value: T, load: () => T, store: (v: T) => void, hydrate: (v: T) => void): void {
  const stored = useRef<T | null>(null);
  const applied = useRef(false);
  useEffect(() => {
    if (stored.current !== null) return;
    stored.current = load();
    hydrate(stored.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the stored value is read once, on mount
  }, []);
  useEffect(() => {
    if (stored.current === null) return;
    if (!applied.current) {
      if (!same(value, stored.current)) return;
      applied.current = true;
      return;
    }
    store(value);
  }, [value, store]);
}

export function CrossfadePreferences({ settings, send }: { settings: CrossfadeSettings; send: Send }): null {
  useStoredSetting(settings, loadCrossfadeSettings, storeCrossfade, (s) =>
    send({ type: "HYDRATE_CROSSFADE_SETTINGS", settings: s }),
  );
  return null;
}

export function NormalizationPreferences({ settings, send }: { settings: NormalizationSettings; send: Send }): null {
  useStoredSetting(settings, loadNormalizationSettings, storeNormalization, (s) =>
    send({ type: "SET_NORMALIZATION_SETTINGS", settings: s }),
  );
  return null;
}

export function CrossfadeSettingsSynchronizer({ autoplay, send }: { autoplay: boolean; send: Send }): null {
  useStoredSetting(autoplay, loadAutoplayEnabled, storeAutoplay, (enabled) =>
    send({ type: "SET_AUTOPLAY_ENABLED", enabled }),
  );
  return null;
}

const storeCrossfade = (v: CrossfadeSettings) => storeSetting(CROSSFADE_KEY, v);
const storeNormalization = (v: NormalizationSettings) => storeSetting(NORMALIZATION_KEY, v);
const storeAutoplay = (enabled: boolean) => storeSetting(AUTOPLAY_KEY, { enabled });
const storeAutoMix = (v: AutoMixSettings) => storeSetting(AUTOMIX_KEY, v);

/** A queue entry as the preparation needs it. */
export interface PreparationEntry {
  id: string;
  audioFeatures?: { audioHash?: string | null; sourceGeneration?: number | string | null } | null;
}

/** Up to three distinct entries, the current one first, written as the preparation key. */
export function preparationKey(entries: readonly PreparationEntry[]): string {
  const seen = new Set<string>();
  const parts: string[] = [];
  for (const e of entries) {
    if (!e?.id || seen.has(e.id) || parts.length >= 3) continue;
    seen.add(e.id);
    parts.push([e.id, e.audioFeatures?.audioHash ?? "", e.audioFeatures?.sourceGeneration ?? ""].join(":"));
  }
  return parts.join("|");
}

export interface AutoMixPreparationProps {
  automix: AutoMixSettings;
  /** Automatic mix on, content mode, Sing off and an entry current; otherwise nothing is prepared. */
  active: boolean;
  /** The current entry and the next two (or the pending session's target and the two after it). */
  entries: readonly PreparationEntry[];
  entryDurationSeconds: number;
  effectiveSeconds: number;
  settings: MixSettingsContext;
  positionMs: () => number;
  send: Send;
  loader?: QueueAnalysisLoader;
}

export function AutoMixPreparation(props: AutoMixPreparationProps): null {
  const { automix, send } = props;
  useStoredSetting(automix, loadAutoMixSettings, storeAutoMix, (s) =>
    send({ type: "SET_AUTOMIX_SETTINGS", settings: s }),
  );
  const loaderRef = useRef<QueueAnalysisLoader | null>(props.loader ?? null);
  const latest = useRef(props);
  latest.current = props;
  const key = props.active ? preparationKey(props.entries) : "";
  const { settings, entryDurationSeconds, effectiveSeconds } = props;
  const { crossfadeDuration, crossfadeOutgoingStartPercent, crossfadeIncomingStartPercent } = settings;

  useEffect(() => {
    const loader = (loaderRef.current ??= new QueueAnalysisLoader());
    send({ type: "AUTOMIX.PLAN", plan: null });
    if (!key) {
      loader.cancel();
      return;
    }
    const ids = new Set<string>();
    const requests: AnalysisRequest[] = [];
    for (const e of latest.current.entries)
      if (e?.id && !ids.has(e.id) && requests.length < 3) {
        ids.add(e.id);
        requests.push({
          id: e.id,
          audioHash: e.audioFeatures?.audioHash,
          sourceGeneration: e.audioFeatures?.sourceGeneration,
        });
      }
    let live = true;
    void loader.load(requests).then((records) => {
      if (!live || !records) return;
      rememberPreparedAnalysis(records);
      const [first, second] = requests.map((r) => records.get(r.id) ?? null) as (TrackAnalysis | null)[];
      if (!first || !second) return;
      const p = latest.current;
      const options = playbackMixOptions(p.settings, p.effectiveSeconds);
      send({
        type: "AUTOMIX.PLAN",
        plan: planLiveMix(first, second, { ...options, positionMs: p.positionMs(), history: recentMixHistory() }),
      });
    });
    return () => {
      live = false;
    };
  }, [
    key,
    entryDurationSeconds,
    effectiveSeconds,
    crossfadeDuration,
    crossfadeOutgoingStartPercent,
    crossfadeIncomingStartPercent,
    send,
  ]);
  return null;
}
