// Requests of the account page's sign-in settings and how refusals read.
import type { Locale } from "../../core/locale";
import { buildAuthHeaders, readJson, request } from "../../core/api";
import { URLS } from "../../core/urls";
import { accountMessages } from "./accountMessages";

export const SETTINGS_TIMEOUT_MS = 20000;

export interface EmailStatus {
  phone?: string | null;
  loginEmail?: string | null;
  hasPassword?: boolean;
}

type Texts = (typeof accountMessages)["en"];

/** The text a refusal shows; `previous` stands when a rate limit carries no message. */
export function refusalText(error: unknown, t: Texts, message?: unknown, previous?: string): string {
  switch (error) {
    case "invalid_email":
      return t.invalidEmail;
    case "email_in_use":
      return t.emailInUse;
    case "phone_in_use":
      return t.phoneInUse;
    case "code_expired":
      return t.codeExpired;
    case "too_many_attempts":
      return t.tooMany;
    case "rate_limited":
      return typeof message === "string" && message ? message : (previous ?? t.failed);
    case "password_too_short":
      return t.tooShort;
    case "send_failed":
      return t.sendFailed;
    case "timeout":
      return t.timeout;
    default:
      return t.failed;
  }
}

export type Outcome = { ok: true; body: Record<string, unknown> } | { ok: false; error: string };

export async function settingsRequest(
  path: string,
  payload: unknown,
  locale: Locale,
  previous?: string,
): Promise<Outcome> {
  const t = accountMessages[locale];
  let r: Response;
  try {
    r = await request(path, {
      method: payload === undefined ? "GET" : "POST",
      cache: "no-store",
      headers: { "Content-Type": "application/json", ...buildAuthHeaders() },
      body: payload === undefined ? undefined : JSON.stringify(payload),
      timeoutMs: SETTINGS_TIMEOUT_MS,
    });
  } catch (e) {
    return { ok: false, error: refusalText((e as Error)?.name === "AbortError" ? "timeout" : "network", t) };
  }
  const body = (await readJson<Record<string, unknown>>(r)) ?? {};
  if (r.ok && !body.error) return { ok: true, body };
  return { ok: false, error: refusalText(body.error, t, body.message, previous) };
}

export const loadEmailStatus = (locale: Locale) => settingsRequest(URLS.EMAIL_STATUS, undefined, locale);

export const LINKS = {
  phone: { send: URLS.PHONE_LINK_OTP, confirm: URLS.PHONE_LINK_VALIDATE, key: "phone" },
  email: { send: URLS.EMAIL_LINK_OTP, confirm: URLS.EMAIL_LINK_VALIDATE, key: "email" },
} as const;
