// The display preferences of the general settings page, as switches.
import { useSyncExternalStore } from "react";
import { useMessages } from "../../core/i18n";
import { defineMessages } from "../../core/locale";
import {
  DEFAULT_PREFERENCES,
  getUserPreferences,
  setUserPreference,
  subscribeUserPreferences,
  type UserPreferences,
} from "../prefs";

export const preferenceMessages = defineMessages({
  en: {
    hideRecentlyPlayedHome: "Hide recently played on Home",
    hideRecentlySearch: "Hide recent searches",
    showCanvasVideoPlayer: "Show canvas videos in the player",
    showPlaylistAnimationCover: "Show animated playlist covers",
    showSvgAnimationCover: "Show animated covers",
  },
  fa: {
    hideRecentlyPlayedHome: "پنهان کردن پخش‌های اخیر در خانه",
    hideRecentlySearch: "پنهان کردن جستجوهای اخیر",
    showCanvasVideoPlayer: "نمایش ویدیوی کانواس در پخش‌کننده",
    showPlaylistAnimationCover: "نمایش کاور متحرک پلی‌لیست‌ها",
    showSvgAnimationCover: "نمایش کاورهای متحرک",
  },
});

export function DisplayPreferences() {
  const t = useMessages(preferenceMessages);
  const prefs = useSyncExternalStore(subscribeUserPreferences, getUserPreferences);
  return (
    <section className="mt-6 flex flex-col gap-2">
      {(Object.keys(DEFAULT_PREFERENCES) as (keyof UserPreferences)[]).map((key) => (
        <label key={key} className="flex items-center justify-between rounded-lg bg-raised px-4 py-3 text-sm">
          <span>{t[key]}</span>
          <input
            type="checkbox"
            role="switch"
            checked={prefs[key]}
            onChange={(e) => setUserPreference(key, e.target.checked)}
            className="h-4 w-4 accent-[var(--color-brand)]"
          />
        </label>
      ))}
    </section>
  );
}
