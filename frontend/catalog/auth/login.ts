// Sign-in screen rules and requests, without React: digit input, phone and
// e-mail checks, the code and password requests and how their refusals
// read. Each request answers a result; nothing throws to the screen.
import { toPersianDigits, type Locale } from "../../core/locale";
import { readJson, request } from "../../core/api";
import { URLS } from "../../core/urls";
import { authMessages, emailAuthMessages } from "./messages";

export const OTP_DIGITS = 5;
export const PHONE_LENGTH = 11;
export const OTP_SECONDS = 120;
export const AUTH_TIMINGS = {
  successDelay: 350,
  contentCrossfade: 400,
  checkDelay: 805,
  checkBorder: 400,
  checkStroke: 350,
  hold: 900,
};
export const AUTH_SUCCESS_TOTAL =
  AUTH_TIMINGS.checkDelay + AUTH_TIMINGS.checkBorder + AUTH_TIMINGS.checkStroke + AUTH_TIMINGS.hold;
export const ERROR_HOLD = 260;
export const SHAKE_MS = 220;
export const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;
export const PATTERNS = { selection: [8], success: [12, 60, 24], error: [24, 40, 24] };
const REQUEST_MS = 20000;

export function vibrate(kind: keyof typeof PATTERNS): void {
  if (typeof navigator !== "undefined" && typeof navigator.vibrate === "function") navigator.vibrate(PATTERNS[kind]);
}

/** Persian and Arabic-Indic digits become Latin digits; everything else but digits goes. */
export function latinDigits(text: string): string {
  return text
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/\D/g, "");
}

export function phoneDigits(text: string): string {
  return latinDigits(text).slice(0, PHONE_LENGTH);
}

/** Groups digits 4-3-4: 0912 345 6789. */
export function formatPhone(digits: string): string {
  return [digits.slice(0, 4), digits.slice(4, 7), digits.slice(7, 11)].filter(Boolean).join(" ");
}

export type PhoneError = "phoneRequired" | "phoneStart" | "phoneLength";

export function checkPhone(digits: string): PhoneError | null {
  if (!digits) return "phoneRequired";
  if (!digits.startsWith("09")) return "phoneStart";
  if (digits.length !== PHONE_LENGTH || !/^09\d{9}$/.test(digits)) return "phoneLength";
  return null;
}

export function otpDigits(text: string): string {
  return latinDigits(text).slice(0, OTP_DIGITS);
}

export function isOtpComplete(code: string): boolean {
  return code.length >= OTP_DIGITS;
}

export function activeCell(code: string): number {
  return Math.min(code.length, OTP_DIGITS - 1);
}

export function maskPhone(phone: string, locale: Locale): string {
  const shown = phone.length < PHONE_LENGTH ? phone : phone.slice(0, 4) + "•••" + phone.slice(7);
  return locale === "fa" ? toPersianDigits(shown) : shown;
}

type Body = Record<string, unknown>;

interface Answer {
  status: number;
  ok: boolean;
  body: Body | null;
}

async function post(path: string, payload: unknown): Promise<Answer | null> {
  try {
    const r = await request(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload),
      timeoutMs: REQUEST_MS,
    });
    return { status: r.status, ok: r.ok, body: await readJson<Body>(r) };
  } catch {
    return null;
  }
}

export type Result<T> = { ok: true; value: T } | { ok: false; error: string };

export interface CodeSent {
  target: string;
  newAccount: boolean;
}

export async function requestPhoneCode(phone: string, locale: Locale): Promise<Result<CodeSent>> {
  const t = authMessages[locale];
  const a = await post(URLS.OTP, { phone, includeSignupStatus: true });
  if (!a || !a.ok || !a.body) return { ok: false, error: t.sendFailed };
  const message = (a.body.sms as { message?: unknown } | undefined)?.message;
  if (message !== "موفق")
    return { ok: false, error: locale === "fa" && typeof message === "string" && message ? message : t.sendFailed };
  const newAccount = typeof a.body.newSignup === "boolean" ? a.body.newSignup : a.body.existingUser === 0;
  return { ok: true, value: { target: typeof a.body.phone === "string" ? a.body.phone : phone, newAccount } };
}

function codeRefusal(error: unknown, locale: Locale): string {
  const t = authMessages[locale];
  if (error === "code_expired") return t.codeExpired;
  if (error === "too_many_attempts") return t.tooMany;
  return t.wrongCode;
}

export async function validateCode(
  channel: "phone" | "email",
  target: string,
  code: string,
  locale: Locale,
): Promise<Result<string>> {
  const a =
    channel === "phone"
      ? await post(URLS.OTP_VALIDATE, { phone: target, otp: code })
      : await post(URLS.EMAIL_VALIDATE, { email: target, code });
  const token = a?.ok ? a.body?.token : undefined;
  if (typeof token === "string" && token) return { ok: true, value: token };
  return { ok: false, error: codeRefusal(a?.body?.error, locale) };
}

export interface EmailAccount {
  email: string;
  hasPassword: boolean;
}

export function normaliseEmail(text: string): string {
  return text.trim().toLowerCase();
}

export async function askAboutEmail(email: string, locale: Locale): Promise<Result<EmailAccount>> {
  const t = emailAuthMessages[locale];
  const a = await post(URLS.EMAIL_OTP, { email, send: false });
  if (!a || !a.ok || !a.body)
    return { ok: false, error: a?.body?.error === "invalid_email" ? t.invalid : t.sendFailed };
  return { ok: true, value: { email: normaliseEmail(email), hasPassword: a.body.hasPassword === true } };
}

export async function requestEmailCode(email: string, locale: Locale): Promise<Result<CodeSent>> {
  const t = emailAuthMessages[locale];
  const a = await post(URLS.EMAIL_OTP, { email });
  if (!a || !a.ok || !a.body) {
    const error = a?.body?.error;
    if (error === "invalid_email") return { ok: false, error: t.invalid };
    if (error === "rate_limited") {
      const m = a?.body?.message;
      return { ok: false, error: locale === "fa" && typeof m === "string" && m ? m : t.tooMany };
    }
    return { ok: false, error: t.sendFailed };
  }
  return {
    ok: true,
    value: { target: typeof a.body.email === "string" ? a.body.email : email, newAccount: !a.body.existingUser },
  };
}

export async function loginWithPassword(email: string, password: string, locale: Locale): Promise<Result<string>> {
  const t = emailAuthMessages[locale];
  const a = await post(URLS.EMAIL_LOGIN, { email, password });
  if (!a) return { ok: false, error: t.failed };
  const token = a.ok ? a.body?.token : undefined;
  if (typeof token === "string" && token) return { ok: true, value: token };
  return { ok: false, error: a.status === 429 ? t.tooMany : t.wrongPassword };
}
