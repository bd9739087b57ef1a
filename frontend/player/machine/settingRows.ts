// The playback chart's settings rows: the transition mode and the crossfade,
// automatic-mix and loudness settings the settings page and the stored
// settings send, each sanitised again, so that the chart holds only valid
// values; and the automatic mix's plan for the next transition.
import {
  sanitizeAutoMixSettings,
  sanitizeCrossfadeDuration,
  sanitizeCrossfadeSettings,
  sanitizeNormalizationSettings,
  sanitizeStartPercent,
} from "../mix/settings";
import { patch, type Ctx } from "./patch";

export const settingRows = {
  "AUTOMIX.PLAN": {
    actions: patch((_c, event) => ({ autoMixPlan: (event as { plan: Ctx["autoMixPlan"] }).plan ?? null })),
  },
  // stored settings arrive sanitised again: the machine holds only valid values
  HYDRATE_CROSSFADE_SETTINGS: {
    actions: patch((_c, event) => {
      const s = sanitizeCrossfadeSettings((event as { settings: Record<string, unknown> }).settings);
      return {
        crossfadeEnabled: s.enabled,
        crossfadeDuration: s.duration,
        crossfadeOutgoingStartPercent: s.outgoingStartPercent,
        crossfadeIncomingStartPercent: s.incomingStartPercent,
        crossfadeOnNextPrev: s.crossfadeOnNextPrev,
        crossfadeOnSelect: s.crossfadeOnSelect,
        autoMixPlan: null,
      };
    }),
  },
  // the single settings of the playback settings page, sanitised like the stored ones
  SET_CROSSFADE_ENABLED: {
    actions: patch((_c, event) => ({
      crossfadeEnabled: (event as { enabled: unknown }).enabled === true,
      autoMixPlan: null,
    })),
  },
  SET_CROSSFADE_DURATION: {
    actions: patch((_c, event) => ({
      crossfadeDuration: sanitizeCrossfadeDuration((event as { duration: unknown }).duration),
    })),
  },
  SET_CROSSFADE_OUTGOING_START_PERCENT: {
    actions: patch((_c, event) => ({
      crossfadeOutgoingStartPercent: sanitizeStartPercent((event as { percent: unknown }).percent),
    })),
  },
  SET_CROSSFADE_INCOMING_START_PERCENT: {
    actions: patch((_c, event) => ({
      crossfadeIncomingStartPercent: sanitizeStartPercent((event as { percent: unknown }).percent),
    })),
  },
  SET_CROSSFADE_ON_NEXT_PREV: {
    actions: patch((_c, event) => ({ crossfadeOnNextPrev: (event as { enabled: unknown }).enabled === true })),
  },
  SET_CROSSFADE_ON_SELECT: {
    actions: patch((_c, event) => ({ crossfadeOnSelect: (event as { enabled: unknown }).enabled === true })),
  },
  SET_NORMALIZATION_SETTINGS: {
    actions: patch((_c, event) => ({
      normalization: sanitizeNormalizationSettings((event as { settings: Record<string, unknown> }).settings),
    })),
  },
  SET_AUTOMIX_SETTINGS: {
    actions: patch((_c, event) => ({
      autoMix: sanitizeAutoMixSettings((event as { settings: Record<string, unknown> }).settings),
      autoMixPlan: null,
    })),
  },
  SET_TRANSITION_MODE: {
    actions: patch((context, event) => {
      const mode = (event as { mode: string }).mode;
      return {
        autoMix: { ...context.autoMix, enabled: mode === "automix" },
        crossfadeEnabled: mode === "crossfade",
        autoMixPlan: null,
      };
    }),
  },
};
