// The prompt that invites a signed-in user to turn notifications on.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";
import { useAuth } from "../../core/session/AuthProvider";
import { useMessages } from "../../core/i18n";
import { notificationPromptMessages } from "./messages";
import { useNotifications, type NotificationStatus } from "./notifications";

export const STANDALONE_NOTIFICATION_SNOOZE_KEY = "morvink:standalone-notification-prompt-snoozed-until";
export const STANDALONE_NOTIFICATION_SNOOZE_MS = 10080 * 60000;

export function readPromptSnooze(): number | null {
  try {
    const v = Number(localStorage.getItem(STANDALONE_NOTIFICATION_SNOOZE_KEY));
    return Number.isFinite(v) && v > 0 ? v : null;
  } catch {
    return null;
  }
}

export interface Audience {
  standalone: boolean;
  signedIn: boolean;
  loading: boolean;
  onboarded: boolean;
  snoozeRead: boolean;
  dismissed: boolean;
  snoozedUntil: number | null;
}

export function inAudience(a: Audience, now = Date.now()): boolean {
  return (
    a.standalone &&
    a.signedIn &&
    !a.loading &&
    a.onboarded &&
    a.snoozeRead &&
    !a.dismissed &&
    (a.snoozedUntil === null || now >= a.snoozedUntil)
  );
}

export function useEnableNotifications() {
  const auth = useAuth();
  const { status, enableNotifications } = useNotifications();
  const [snoozedUntil, setSnoozedUntil] = useState<number | null>(null);
  const [snoozeRead, setSnoozeRead] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const [opened, setOpened] = useState(false);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setSnoozedUntil(readPromptSnooze());
    setSnoozeRead(true);
  }, []);
  const audience = inAudience({
    standalone: typeof window.matchMedia === "function" && window.matchMedia("(display-mode: standalone)").matches,
    signedIn: auth.isAuthenticated,
    loading: auth.isLoading,
    onboarded: auth.onboardingCompleted === true,
    snoozeRead,
    dismissed,
    snoozedUntil,
  });
  const keeps: NotificationStatus[] = ["prompt", "enabling"];
  useEffect(() => {
    if (audience && status === "prompt") setOpened(true);
    if (status === "denied" && opened) setFailed(true);
    if (status === "enabled") setOpened(false);
  }, [audience, status, opened]);
  const open = opened && audience && (keeps.includes(status) || (failed && status === "denied"));
  const notNow = () => {
    const until = Date.now() + STANDALONE_NOTIFICATION_SNOOZE_MS;
    try {
      localStorage.setItem(STANDALONE_NOTIFICATION_SNOOZE_KEY, String(until));
    } catch {
      // hidden for this page load anyway
    }
    setSnoozedUntil(until);
    setDismissed(true);
  };
  return { open, status, failed, enable: enableNotifications, notNow };
}

export function EnableNotifications() {
  const t = useMessages(notificationPromptMessages);
  const { open, status, failed, enable, notNow } = useEnableNotifications();
  const primary = useRef<HTMLButtonElement>(null);
  const enabling = status === "enabling";
  return (
    <Dialog.Root open={open}>
      <Dialog.Portal>
        <Dialog.Overlay className="notification-layer fixed inset-0 z-50 bg-black/60" />
        <Dialog.Content
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            primary.current?.focus();
          }}
          onEscapeKeyDown={notNow}
          className="fixed left-1/2 top-1/2 z-50 w-[min(92vw,380px)] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-[var(--color-glass-border)] bg-glass-strong p-6 shadow-xl"
        >
          <Dialog.Title className="text-lg font-bold">{t.title}</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-fg-2">{t.body}</Dialog.Description>
          {failed && !enabling && <p className="mt-2 text-sm text-danger">{t.failed}</p>}
          <div className="mt-5 flex flex-col gap-2">
            <button
              ref={primary}
              type="button"
              disabled={enabling}
              onClick={() => void enable()}
              className="rounded-full bg-brand px-4 py-2.5 font-semibold text-black disabled:opacity-50"
            >
              {enabling ? t.turningOn : failed ? t.retry : t.turnOn}
            </button>
            <button
              type="button"
              disabled={enabling}
              onClick={notNow}
              className="rounded-full px-4 py-2.5 text-fg-2 hover:bg-hover disabled:opacity-50"
            >
              {t.notNow}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
