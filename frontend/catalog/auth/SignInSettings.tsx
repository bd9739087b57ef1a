// The sign-in rows of the account page: phone, e-mail and password.
import { zodResolver } from "@hookform/resolvers/zod";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useForm } from "react-hook-form";
import { toast } from "sonner";
import { z } from "zod";
import { Cookies } from "../../core/cookies";
import { useLocale, useMessages } from "../../core/i18n";
import { URLS } from "../../core/urls";
import { accountMessages } from "./accountMessages";
import { useAuth } from "../../core/session/AuthProvider";
import { LINKS, loadEmailStatus, settingsRequest, type EmailStatus } from "./accountSettings";
import { latinDigits } from "./login";

const field = "w-full rounded-lg border border-line bg-hover px-3 py-2 text-fg outline-none focus:border-brand";
const button = "rounded-full bg-raised px-4 py-1.5 text-sm hover:bg-active disabled:opacity-50";

function LinkForm({ kind, onDone, onCancel }: { kind: "phone" | "email"; onDone: () => void; onCancel: () => void }) {
  const t = useMessages(accountMessages);
  const locale = useLocale();
  const auth = useAuth();
  const [target, setTarget] = useState("");
  const [sent, setSent] = useState(false);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const link = LINKS[kind];
  const run = async (path: string, payload: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    const r = await settingsRequest(path, payload, locale, error ?? undefined);
    setBusy(false);
    if (!r.ok) setError(r.error);
    return r;
  };
  const send = async () => {
    const r = await run(link.send, { [link.key]: target.trim() });
    if (r.ok) setSent(true);
  };
  const confirm = async () => {
    const r = await run(link.confirm, { [link.key]: target.trim(), code });
    if (!r.ok) return;
    if (typeof r.body.token === "string" && r.body.token) Cookies.set("token", r.body.token);
    await auth.revalidateUserData();
    toast.success(kind === "email" ? t.saved : t.verified);
    onDone();
  };
  return (
    <div className="mt-3 flex flex-col gap-2">
      {!sent ? (
        <input
          dir="ltr"
          aria-label={kind === "phone" ? t.phone : t.email}
          placeholder={kind === "phone" ? t.phonePlaceholder : t.emailPlaceholder}
          className={field}
          value={target}
          onChange={(e) => setTarget(kind === "phone" ? latinDigits(e.target.value) : e.target.value)}
        />
      ) : (
        <>
          <p className="text-sm text-fg-2">{t.codeSent(target.trim())}</p>
          <input
            dir="ltr"
            inputMode="numeric"
            aria-label={t.code}
            maxLength={6}
            className={field}
            value={code}
            onChange={(e) => setCode(latinDigits(e.target.value).slice(0, 6))}
          />
        </>
      )}
      {error && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}
      <div className="flex gap-2">
        <button type="button" className={button} disabled={busy} onClick={() => void (sent ? confirm() : send())}>
          {sent ? t.confirm : t.sendCode}
        </button>
        <button type="button" className={button} onClick={onCancel}>
          {t.cancel}
        </button>
      </div>
    </div>
  );
}

function PasswordForm({ onDone, onCancel }: { onDone: () => void; onCancel: () => void }) {
  const t = useMessages(accountMessages);
  const locale = useLocale();
  const schema = useMemo(() => z.object({ password: z.string().min(8, t.tooShort) }), [t]);
  const form = useForm<{ password: string }>({ resolver: zodResolver(schema), defaultValues: { password: "" } });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  return (
    <form
      noValidate
      className="mt-3 flex flex-col gap-2"
      onSubmit={form.handleSubmit(async ({ password }) => {
        setBusy(true);
        const r = await settingsRequest(URLS.EMAIL_PASSWORD, { password }, locale);
        setBusy(false);
        if (!r.ok) return setError(r.error);
        toast.success(t.saved);
        onDone();
      })}
    >
      <input
        type="password"
        aria-label={t.password}
        autoComplete="new-password"
        className={field}
        {...form.register("password")}
      />
      {(form.formState.errors.password?.message ?? error) && (
        <p role="alert" className="text-sm text-danger">
          {form.formState.errors.password?.message ?? error}
        </p>
      )}
      <div className="flex gap-2">
        <button type="submit" className={button} disabled={busy}>
          {t.save}
        </button>
        <button type="button" className={button} onClick={onCancel}>
          {t.cancel}
        </button>
      </div>
    </form>
  );
}

function Row({
  label,
  value,
  action,
  onAction,
}: {
  label: string;
  value: string;
  action?: string;
  onAction?: () => void;
}) {
  return (
    <div className="flex items-center justify-between gap-3 border-b border-line py-3">
      <div>
        <p className="text-sm text-fg-3">{label}</p>
        <p dir="auto">{value}</p>
      </div>
      {action && (
        <button type="button" className={button} onClick={onAction}>
          {action}
        </button>
      )}
    </div>
  );
}

export function SignInSettings() {
  const t = useMessages(accountMessages);
  const locale = useLocale();
  const [status, setStatus] = useState<EmailStatus | null>(null);
  const [open, setOpen] = useState<"phone" | "email" | "password" | null>(null);
  const reload = useCallback(async () => {
    const r = await loadEmailStatus(locale);
    if (r.ok) setStatus(r.body as EmailStatus);
  }, [locale]);
  useEffect(() => void reload(), [reload]);
  const done = () => {
    setOpen(null);
    void reload();
  };
  const phone = status?.phone && !String(status.phone).startsWith("em_") ? String(status.phone) : null;
  const email = status?.loginEmail ? String(status.loginEmail) : null;
  return (
    <section className="sign-in-settings">
      <h2 className="mb-2 text-lg font-bold">{t.title}</h2>
      <Row
        label={t.phone}
        value={phone ?? t.notVerified}
        action={phone ? undefined : t.verifyPhone}
        onAction={() => setOpen("phone")}
      />
      {open === "phone" && <LinkForm kind="phone" onDone={done} onCancel={() => setOpen(null)} />}
      <Row
        label={t.email}
        value={email ?? t.none}
        action={email ? t.change : t.addEmail}
        onAction={() => setOpen("email")}
      />
      {open === "email" && <LinkForm kind="email" onDone={done} onCancel={() => setOpen(null)} />}
      <Row
        label={t.password}
        value={!email ? t.emailFirst : status?.hasPassword ? t.hidden : t.none}
        action={email ? (status?.hasPassword ? t.changePassword : t.setPassword) : undefined}
        onAction={() => setOpen("password")}
      />
      {open === "password" && <PasswordForm onDone={done} onCancel={() => setOpen(null)} />}
    </section>
  );
}
