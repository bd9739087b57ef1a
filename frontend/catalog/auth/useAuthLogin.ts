// The sign-in screen's state and actions.
import { useCallback, useEffect, useRef, useState } from "react";
import { Cookies } from "../../core/cookies";
import { useLocale } from "../../core/i18n";
import { go, safeRedirect } from "../../core/router";
import { useAuth } from "../../core/session/AuthProvider";
import {
  askAboutEmail,
  checkPhone,
  OTP_SECONDS,
  requestEmailCode,
  requestPhoneCode,
  validateCode as validate,
  loginWithPassword as passwordLogin,
  normaliseEmail,
  vibrate,
  type Result,
} from "./login";
import { authMessages } from "./messages";

export type Step = "phone" | "email" | "password" | "otp";
export type Channel = "phone" | "email";

export function redirectTarget(search: string = location.search): string {
  return safeRedirect(new URLSearchParams(search).get("redirect"));
}

export function useAuthLogin(onSuccess?: () => void) {
  const locale = useLocale();
  const auth = useAuth();
  const [step, setStep] = useState<Step>("phone");
  const [channel, setChannel] = useState<Channel>("phone");
  const [phone, setPhone] = useState("");
  const [email, setEmail] = useState("");
  const [timer, setTimer] = useState(0);
  const [sendError, setSendError] = useState<string | null>(null);
  const [loadingLogin, setLoadingLogin] = useState(false);
  const [newAccount, setNewAccount] = useState(false);
  const pending = useRef<string | null>(null);
  const busy = useRef(false);

  useEffect(() => {
    if (step !== "otp" || timer <= 0) return;
    const t = setTimeout(() => setTimer((s) => Math.max(0, s - 1)), 1000);
    return () => clearTimeout(t);
  }, [step, timer]);

  const run = useCallback(async <T>(work: () => Promise<Result<T>>): Promise<Result<T> | null> => {
    if (busy.current) return null;
    busy.current = true;
    setLoadingLogin(true);
    setSendError(null);
    try {
      const r = await work();
      if (!r.ok) {
        setSendError(r.error);
        vibrate("error");
      }
      return r;
    } finally {
      busy.current = false;
      setLoadingLogin(false);
    }
  }, []);

  const toCode = useCallback(
    async (ch: Channel, send: () => Promise<Result<{ target: string; newAccount: boolean }>>) => {
      const r = await run(send);
      if (!r?.ok) return false;
      setNewAccount(r.value.newAccount);
      if (ch === "phone") setPhone(r.value.target);
      else setEmail(r.value.target);
      setChannel(ch);
      setTimer(OTP_SECONDS);
      setStep("otp");
      return true;
    },
    [run],
  );

  const requestOtp = useCallback(
    (digits: string) => toCode("phone", () => requestPhoneCode(digits, locale)),
    [locale, toCode],
  );

  const handleSetPhone = useCallback(
    async (digits: string) => {
      const problem = checkPhone(digits);
      if (problem) {
        setSendError(authMessages[locale][problem]);
        vibrate("error");
        return false;
      }
      return requestOtp(digits);
    },
    [locale, requestOtp],
  );

  const sendEmailCode = useCallback(
    (address: string) => toCode("email", () => requestEmailCode(address, locale)),
    [locale, toCode],
  );

  const submitEmail = useCallback(
    async (address: string) => {
      const r = await run(() => askAboutEmail(address.trim(), locale));
      if (!r?.ok) return false;
      setEmail(r.value.email);
      if (r.value.hasPassword) {
        setStep("password");
        return true;
      }
      return sendEmailCode(r.value.email);
    },
    [locale, run, sendEmailCode],
  );

  const finishLogin = useCallback(async () => {
    const token = pending.current;
    if (!token) return;
    pending.current = null;
    Cookies.set("token", token);
    await auth.revalidateUserData();
    auth.login();
    onSuccess?.();
    go(redirectTarget());
  }, [auth, onSuccess]);

  const validateCode = useCallback(
    async (code: string): Promise<Result<string>> => {
      const target = channel === "phone" ? phone : email;
      const r = await validate(channel, target, code, locale);
      if (r.ok) pending.current = r.value;
      return r;
    },
    [channel, phone, email, locale],
  );

  const loginWithPassword = useCallback(
    async (password: string) => {
      const r = await run(() => passwordLogin(email, password, locale));
      if (!r?.ok) return false;
      pending.current = r.value;
      await finishLogin();
      return true;
    },
    [email, locale, run, finishLogin],
  );

  const editPhone = useCallback(() => {
    pending.current = null;
    setTimer(0);
    setSendError(null);
    setStep(channel === "email" ? "email" : "phone");
  }, [channel]);

  const switchChannel = useCallback(() => {
    setSendError(null);
    setStep((s) => (s === "phone" ? "email" : "phone"));
    setChannel((c) => (c === "phone" ? "email" : "phone"));
  }, []);

  const resend = useCallback(
    () => (channel === "phone" ? requestOtp(phone) : sendEmailCode(email)),
    [channel, phone, email, requestOtp, sendEmailCode],
  );

  return {
    step,
    channel,
    phone,
    email,
    timer,
    sendError,
    loadingLogin,
    newAccount,
    clearError: () => setSendError(null),
    requestOtp,
    handleSetPhone,
    validateCode,
    finishLogin,
    editPhone,
    switchChannel,
    submitEmail,
    requestEmailCode: () => sendEmailCode(normaliseEmail(email)),
    loginWithPassword,
    resend,
  };
}
