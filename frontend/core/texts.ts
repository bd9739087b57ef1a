// The shared catalogue of texts used across the catalogue pages, one frozen
// record per language. Groups are added here as their pages arrive.
import { defineMessages, pickMessages, type Locale } from "./locale";

const catalog = defineMessages({
  en: {
    COMMON: {
      CLOSE: "Close",
      CANCEL: "Cancel",
      SAVE: "Save",
      LOADING: "Loading",
    },
    UI: {
      NOTIFICATIONS: {
        TITLE: "Notifications",
        CHECKING: "Checking notification support…",
        UNSUPPORTED: "Push notifications are not supported by this browser.",
        NOT_CONFIGURED: "Notifications are not configured for this environment.",
        UPDATE_FAILED: "Could not update notification settings.",
        PROMPT: "Get updates from Morvink on this device.",
        ENABLING: "Enabling notifications…",
        ENABLED: "Notifications are enabled on this device.",
        DISABLING: "Disabling notifications…",
        DENIED: "Notifications are blocked. Allow them in your browser settings to continue.",
        ENABLE: "Enable notifications",
        DISABLE: "Disable notifications",
        WAIT: "Please wait…",
      },
    },
  },
  fa: {
    COMMON: {
      CLOSE: "بستن",
      CANCEL: "انصراف",
      SAVE: "ذخیره",
      LOADING: "در حال بارگذاری",
    },
    UI: {
      NOTIFICATIONS: {
        TITLE: "اعلان‌ها",
        CHECKING: "در حال بررسی پشتیبانی از اعلان…",
        UNSUPPORTED: "این مرورگر از اعلان‌های پوش پشتیبانی نمی‌کند.",
        NOT_CONFIGURED: "اعلان‌ها برای این محیط تنظیم نشده‌اند.",
        UPDATE_FAILED: "تنظیمات اعلان به‌روزرسانی نشد.",
        PROMPT: "به‌روزرسانی‌های Morvink را روی این دستگاه دریافت کنید.",
        ENABLING: "در حال فعال‌سازی اعلان…",
        ENABLED: "اعلان‌ها روی این دستگاه فعال است.",
        DISABLING: "در حال غیرفعال‌سازی اعلان…",
        DENIED: "اعلان‌ها مسدود شده‌اند. در تنظیمات مرورگر اجازه دهید.",
        ENABLE: "فعال‌سازی اعلان",
        DISABLE: "غیرفعال‌سازی اعلان",
        WAIT: "لطفاً صبر کنید…",
      },
    },
  },
});

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

deepFreeze(catalog);

export const catalogTable = catalog;
export type Catalog = typeof catalog.en;

export function getCatalog(locale: Locale | string = "en"): Catalog {
  return pickMessages(catalog, locale);
}
