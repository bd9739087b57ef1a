// Interface languages: the locale model, message tables and number rules.
// The locale is read once per page load from the "morvink-locale" cookie;
// changing it rewrites the cookie and reloads the page.
import { Cookies } from "./cookies";

export type Locale = "fa" | "en";

export const APP_LOCALE: Locale = "fa";
export const LOCALE_COOKIE = "morvink-locale";
export const LOCALE_COOKIE_MAX_AGE = 31536000;

/** A message table: an English and a Persian tree with the same keys. */
export interface MessageTable<T> {
  en: T;
  fa: T;
}

/** Marks a message table; returns it unchanged. */
export function defineMessages<T>(table: MessageTable<T>): MessageTable<T> {
  return table;
}

export function parseLocale(value: unknown): Locale {
  return value === "fa" || value === "en" ? value : APP_LOCALE;
}

export function directionOf(locale: Locale): "rtl" | "ltr" {
  return locale === "fa" ? "rtl" : "ltr";
}

/** The locale for code outside the component tree: the root element's lang. */
export function getAppLocale(): Locale {
  const lang = typeof document === "undefined" ? "" : document.documentElement.lang || "";
  if (lang.startsWith("en")) return "en";
  if (lang.startsWith("fa")) return "fa";
  return APP_LOCALE;
}

export function pickMessages<T>(table: MessageTable<T>, locale: string): T {
  return locale === "fa" ? table.fa : table.en;
}

const PERSIAN_DIGITS = "۰۱۲۳۴۵۶۷۸۹";

export function toPersianDigits(value: unknown): string {
  return String(value).replace(/[0-9]/g, (d) => PERSIAN_DIGITS[Number(d)]);
}

/** An English count and its noun, singular for exactly one: "1 song", "3 songs". */
export function countOf(n: number, one: string, other: string): string {
  return `${n} ${n === 1 ? one : other}`;
}

export function numberLocaleOf(locale: Locale): string {
  return locale === "fa" ? "fa-IR" : "en-US";
}

export function formatNumberFor(value: number, locale: Locale): string {
  return new Intl.NumberFormat(numberLocaleOf(locale)).format(value);
}

/** Minutes, a colon and two-digit seconds; Persian digits for "fa". */
export function formatClock(seconds: number, locale: Locale): string {
  const s = Math.max(0, Math.floor(seconds));
  const text = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  return locale === "fa" ? toPersianDigits(text) : text;
}

/** The locale of this page load, from the cookie store. */
export function readLocaleCookie(): Locale {
  return parseLocale(Cookies.get(LOCALE_COOKIE));
}

/** Sets the root element's lang and dir for a locale. */
export function applyLocaleToDocument(locale: Locale, root: HTMLElement = document.documentElement): void {
  root.lang = locale;
  root.dir = directionOf(locale);
}

/** Stores the language and reloads the page so everything follows. */
export function setLocalePreference(locale: Locale, reload: () => void = () => location.reload()): void {
  document.cookie = `${LOCALE_COOKIE}=${locale}; path=/; max-age=${LOCALE_COOKIE_MAX_AGE}; samesite=lax`;
  reload();
}
