// The sign-in screen: phone or e-mail, a one-time code or a password.
import { zodResolver } from "@hookform/resolvers/zod";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useForm } from "react-hook-form";
import { z } from "zod";
import { useLocale, useMessages } from "../../core/i18n";
import { formatClock } from "../../core/locale";
import { go } from "../../core/router";
import { useAuth } from "../../core/session/AuthProvider";
import {
  activeCell,
  AUTH_SUCCESS_TOTAL,
  AUTH_TIMINGS,
  EMAIL_RE,
  ERROR_HOLD,
  formatPhone,
  isOtpComplete,
  maskPhone,
  OTP_DIGITS,
  OTP_SECONDS,
  otpDigits,
  phoneDigits,
  PHONE_LENGTH,
  SHAKE_MS,
  vibrate,
} from "./login";
import { authMessages, emailAuthMessages } from "./messages";
import { redirectTarget, useAuthLogin } from "./useAuthLogin";

const field =
  "w-full rounded-[var(--radius-large)] border border-line bg-hover px-4 py-3 text-fg outline-none focus:border-brand";
const primary =
  "w-full rounded-full bg-brand px-4 py-3 font-semibold text-black disabled:opacity-50 transition-opacity";
const quiet = "text-fg-2 underline-offset-4 hover:underline";

export function AuthShell({ children, brandHidden }: { children: ReactNode; brandHidden?: boolean }) {
  const t = useMessages(authMessages);
  return (
    <div className="auth flex min-h-full items-center justify-center p-6">
      <div className="w-full max-w-sm">
        <a
          href="/"
          className={`mb-6 block text-center text-2xl font-bold text-brand transition-opacity ${brandHidden ? "opacity-0" : ""}`}
        >
          {t.brand}
        </a>
        <div className="auth__card rounded-2xl border border-[var(--color-glass-border)] bg-glass p-6 shadow-xl backdrop-blur">
          {children}
        </div>
      </div>
    </div>
  );
}

function StepActions({
  login,
  error,
  label,
  other,
}: {
  login: Login;
  error: string | null | undefined;
  label: string;
  other: string;
}) {
  return (
    <>
      <ErrorLine text={error} />
      <button type="submit" className={`${primary} mt-5`} disabled={login.loadingLogin}>
        {label}
      </button>
      <button type="button" className={`${quiet} mt-4 block w-full text-center text-sm`} onClick={login.switchChannel}>
        {other}
      </button>
    </>
  );
}

function ErrorLine({ text }: { text: string | null | undefined }) {
  return text ? (
    <p role="alert" className="mt-2 text-sm text-danger">
      {text}
    </p>
  ) : null;
}

export function PhoneProgressInput({
  digits,
  onDigits,
  placeholder,
  label,
}: {
  digits: string;
  onDigits: (d: string) => void;
  placeholder: string;
  label: string;
}) {
  const [pulse, setPulse] = useState(false);
  useEffect(() => {
    if (!pulse) return;
    const t = setTimeout(() => setPulse(false), 200);
    return () => clearTimeout(t);
  }, [pulse]);
  return (
    <div>
      <input
        dir="ltr"
        inputMode="numeric"
        autoComplete="tel"
        aria-label={label}
        placeholder={placeholder}
        maxLength={13}
        value={formatPhone(digits)}
        onChange={(e) => {
          const next = phoneDigits(e.target.value);
          if (next.length > digits.length) {
            vibrate("selection");
            setPulse(true);
          }
          onDigits(next);
        }}
        className={`${field} text-center text-lg tracking-wider transition-transform duration-200 ${pulse ? "scale-[1.03]" : ""}`}
      />
      <div className="mt-2 h-0.5 w-full overflow-hidden rounded bg-line" aria-hidden>
        <div
          className="h-full bg-brand transition-[width]"
          style={{ width: `${(digits.length / PHONE_LENGTH) * 100}%` }}
        />
      </div>
    </div>
  );
}

type Login = ReturnType<typeof useAuthLogin>;

export function PhoneLoginStep({ login }: { login: Login }) {
  const t = useMessages(authMessages);
  const [digits, setDigits] = useState(login.phone);
  return (
    <form
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (!login.loadingLogin) void login.handleSetPhone(digits);
      }}
    >
      <p className="text-fg-2">{t.greeting}</p>
      <h1 className="mt-1 text-xl font-bold">{t.phoneHeading}</h1>
      <p className="mb-5 text-sm text-fg-3">{t.subtitle}</p>
      <PhoneProgressInput
        digits={digits}
        label={t.phoneLabel}
        placeholder={t.phonePlaceholder}
        onDigits={(d) => {
          setDigits(d);
          login.clearError();
        }}
      />
      <StepActions login={login} error={login.sendError} label={t.continue} other={t.withEmail} />
      <p className="mt-4 text-center text-xs text-fg-3">
        {t.consent}{" "}
        <a href="/terms" className="text-fg-2 underline">
          {t.terms}
        </a>
      </p>
    </form>
  );
}

export function EmailLoginStep({ login }: { login: Login }) {
  const t = useMessages(emailAuthMessages);
  const ta = useMessages(authMessages);
  const schema = useMemo(() => z.object({ email: z.string().trim().regex(EMAIL_RE, t.invalid) }), [t]);
  const form = useForm<{ email: string }>({
    resolver: zodResolver(schema),
    defaultValues: { email: login.email },
    mode: "onSubmit",
    reValidateMode: "onSubmit",
  });
  const error = form.formState.errors.email?.message ?? login.sendError;
  return (
    <form
      noValidate
      onSubmit={form.handleSubmit(
        (v) => {
          if (!login.loadingLogin) void login.submitEmail(v.email);
        },
        () => vibrate("error"),
      )}
    >
      <h1 className="mb-5 text-xl font-bold">{t.heading}</h1>
      <input
        dir="ltr"
        type="email"
        autoComplete="email"
        aria-label={t.label}
        placeholder={t.placeholder}
        maxLength={254}
        className={field}
        {...form.register("email", {
          onChange: () => {
            form.clearErrors();
            login.clearError();
          },
        })}
      />
      <StepActions login={login} error={error} label={ta.continue} other={t.withPhone} />
    </form>
  );
}

export function PasswordStep({ login }: { login: Login }) {
  const t = useMessages(emailAuthMessages);
  const form = useForm<{ password: string }>({ defaultValues: { password: "" } });
  return (
    <form
      noValidate
      onSubmit={form.handleSubmit((v) => {
        if (!v.password) {
          vibrate("error");
          return;
        }
        if (!login.loadingLogin) void login.loginWithPassword(v.password);
      })}
    >
      <h1 className="text-xl font-bold">{t.passwordHeading}</h1>
      <p className="mb-4 flex items-center justify-between gap-2 text-sm text-fg-2">
        <span dir="ltr">{login.email}</span>
        <button type="button" className={quiet} onClick={login.editPhone}>
          {t.changeEmail}
        </button>
      </p>
      <input type="text" name="username" autoComplete="username" value={login.email} readOnly hidden />
      <input
        type="password"
        autoComplete="current-password"
        aria-label={t.password}
        placeholder={t.password}
        className={field}
        {...form.register("password", { onChange: login.clearError })}
      />
      <ErrorLine text={login.sendError} />
      <button type="submit" className={`${primary} mt-5`} disabled={login.loadingLogin}>
        {t.logIn}
      </button>
      <div className="mt-4 flex justify-between text-sm">
        <button type="button" className={quiet} onClick={() => void login.requestEmailCode()}>
          {t.codeInstead}
        </button>
        <button type="button" className={quiet} onClick={() => void login.requestEmailCode()}>
          {t.forgot}
        </button>
      </div>
    </form>
  );
}

export function OtpCells({ code, failed, onPick }: { code: string; failed: boolean; onPick: (cell: number) => void }) {
  const active = activeCell(code);
  return (
    <div dir="ltr" className={`flex justify-center gap-2 ${failed ? "animate-[shake_220ms]" : ""}`}>
      {Array.from({ length: OTP_DIGITS }, (_, i) => (
        <div
          key={i}
          data-cell={i}
          onClick={() => onPick(i)}
          className={`flex h-12 w-10 items-center justify-center rounded-lg border text-xl ${
            failed ? "border-danger text-danger" : i === active ? "border-brand" : "border-line"
          }`}
        >
          {code[i] ?? ""}
        </div>
      ))}
    </div>
  );
}

export function ResendFooter({ timer, onResend }: { timer: number; onResend: () => void }) {
  const t = useMessages(authMessages);
  const locale = useLocale();
  if (timer > 0)
    return (
      <div className="mt-5 text-center text-sm text-fg-3">
        <p>{t.resendIn(formatClock(timer, locale))}</p>
        <div className="mx-auto mt-2 h-0.5 w-32 overflow-hidden rounded bg-line" aria-hidden>
          <div className="h-full bg-fg-3" style={{ width: `${(timer / OTP_SECONDS) * 100}%` }} />
        </div>
      </div>
    );
  return (
    <button type="button" className={`${quiet} mt-5 block w-full text-center text-sm`} onClick={onResend}>
      {t.resend}
    </button>
  );
}

export function Success() {
  const t = useMessages(authMessages);
  return (
    <div role="status" className="py-6 text-center">
      <div className="mx-auto mb-4 flex h-14 w-14 items-center justify-center rounded-full border-2 border-brand text-2xl text-brand">
        ✓
      </div>
      <h1 className="text-xl font-bold">{t.verified}</h1>
      <p className="mt-1 text-sm text-fg-2">{t.signedIn}</p>
    </div>
  );
}

export function OtpVerifyStep({ login, onVerified }: { login: Login; onVerified: () => void }) {
  const t = useMessages(authMessages);
  const te = useMessages(emailAuthMessages);
  const locale = useLocale();
  const [code, setCode] = useState("");
  const [locked, setLocked] = useState(false);
  const [failed, setFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const t = setTimeout(() => input.current?.focus(), 400);
    return () => clearTimeout(t);
  }, []);

  const take = (next: string) => {
    if (locked) return;
    const digits = otpDigits(next);
    if (digits.length > code.length) vibrate("selection");
    setCode(digits);
    setError(null);
    if (!isOtpComplete(digits)) return;
    setLocked(true);
    void login.validateCode(digits).then((r) => {
      if (r.ok) {
        onVerified();
        return;
      }
      vibrate("error");
      setError(r.error);
      setFailed(true);
      setTimeout(() => setFailed(false), SHAKE_MS);
      setTimeout(() => {
        setCode("");
        setLocked(false);
        input.current?.focus();
      }, ERROR_HOLD);
    });
  };

  const takeRef = useRef(take);
  takeRef.current = take;
  const codeRef = useRef(code);
  codeRef.current = code;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      const el = document.activeElement;
      if (el === input.current) return;
      if (
        el instanceof HTMLInputElement ||
        el instanceof HTMLTextAreaElement ||
        (el as HTMLElement | null)?.isContentEditable
      )
        return;
      if (e.key === "Backspace") takeRef.current(codeRef.current.slice(0, -1));
      else if (/^[0-9\u06f0-\u06f9\u0660-\u0669]$/.test(e.key)) takeRef.current(codeRef.current + e.key);
      else return;
      e.preventDefault();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const email = login.channel === "email";
  return (
    <div>
      <h1 className="text-xl font-bold">{email ? te.verifyEmail : t.verifyNumber}</h1>
      <p className="mt-1 text-sm text-fg-2">{t.enterCode(OTP_DIGITS)}</p>
      <p className="mb-5 mt-1 flex items-center justify-between gap-2 text-sm text-fg-3">
        <span>
          {t.sendTo} <span dir="ltr">{email ? login.email : maskPhone(login.phone, locale)}</span>
        </span>
        <button type="button" className={quiet} onClick={login.editPhone}>
          {email ? te.changeEmail : t.changeNumber}
        </button>
      </p>
      <input
        ref={input}
        aria-label={t.codeLabel}
        inputMode="numeric"
        autoComplete="one-time-code"
        maxLength={OTP_DIGITS}
        value={code}
        readOnly={locked}
        onChange={(e) => take(e.target.value)}
        className="sr-only"
      />
      <OtpCells code={code} failed={failed} onPick={() => input.current?.focus()} />
      <ErrorLine text={error} />
      <ResendFooter timer={login.timer} onResend={() => void login.resend()} />
    </div>
  );
}

export function Auth({ onSuccess }: { onSuccess?: () => void }) {
  const auth = useAuth();
  const login = useAuthLogin(onSuccess);
  const [verified, setVerified] = useState(false);
  const [brandHidden, setBrandHidden] = useState(false);

  useEffect(() => {
    if (!auth.isLoading && auth.isAuthenticated && !verified) go(redirectTarget(), true);
  }, [auth.isLoading, auth.isAuthenticated, verified]);

  useEffect(() => {
    if (!verified) return;
    const timers = [
      setTimeout(() => setBrandHidden(true), AUTH_TIMINGS.successDelay),
      setTimeout(() => vibrate("success"), AUTH_TIMINGS.successDelay + AUTH_TIMINGS.contentCrossfade),
      setTimeout(() => void login.finishLogin(), AUTH_SUCCESS_TOTAL),
    ];
    return () => timers.forEach(clearTimeout);
    // finishing runs once per verification
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [verified]);

  let body: ReactNode;
  if (verified) body = <Success />;
  else if (login.step === "otp") body = <OtpVerifyStep login={login} onVerified={() => setVerified(true)} />;
  else if (login.step === "email") body = <EmailLoginStep login={login} />;
  else if (login.step === "password") body = <PasswordStep login={login} />;
  else body = <PhoneLoginStep login={login} />;
  return <AuthShell brandHidden={brandHidden}>{body}</AuthShell>;
}
