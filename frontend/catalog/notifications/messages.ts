// Texts of the notification prompt.
import { defineMessages } from "../../core/locale";

export const notificationPromptMessages = defineMessages({
  en: {
    title: "Stay in the loop with Morvink",
    body: "Turn on notifications for a better experience and to hear about new songs and what's new on Morvink.",
    failed: "Couldn't turn them on. Try again.",
    turnOn: "Turn on notifications",
    turningOn: "Turning on…",
    retry: "Try again",
    notNow: "Not now",
  },
  fa: {
    title: "از Morvink باخبر بمون",
    body: "برای تجربه بهتر و باخبر شدن از آهنگ‌ها و اتفاق‌های جدید Morvink، اعلان‌ها رو فعال کن.",
    failed: "فعال‌سازی انجام نشد. دوباره تلاش کن.",
    turnOn: "فعال کردن اعلان‌ها",
    turningOn: "در حال فعال‌سازی…",
    retry: "دوباره تلاش کن",
    notNow: "فعلاً نه",
  },
});
