// Why a native job failed, in words for the page: the native error text, or
// a short sentence for the failures people meet most (no network), in the
// interface language.
import { toPersianDigits, type Locale } from "../core/locale";

// What the HTTP client says when the host's name does not resolve or nothing
// answers at its address: the computer is offline, or the service is down.
const UNREACHABLE =
  /could(?: not|n't) resolve|name or service not known|failed to connect|couldn't connect|could not connect|connection refused|network is unreachable/i;

/** True when `message` says that the service could not be reached at all. */
export function isUnreachable(message: string | null | undefined): boolean {
  return typeof message === "string" && UNREACHABLE.test(message);
}

/**
 * The reason to show beside a failure: `offline` when the message says the
 * network is missing, else the native text itself (Persian digits in
 * Persian), or "" without a message.
 */
export function reasonOf(message: string | null | undefined, offline: string, locale: Locale): string {
  const text = typeof message === "string" ? message.trim() : "";
  if (!text) return "";
  if (isUnreachable(text)) return offline;
  return locale === "fa" ? toPersianDigits(text) : text;
}
