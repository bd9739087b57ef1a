// The notification settings: a line by status and the matching button.
import { useAuth } from "../../core/session/AuthProvider";
import { useI18n } from "../../core/i18n";
import { useNotifications } from "./notifications";
import { go } from "../../core/router";
import { useEffect } from "react";

export function NotificationSettings() {
  const t = useI18n().UI.NOTIFICATIONS;
  const auth = useAuth();
  const { status, enableNotifications, disableNotifications } = useNotifications();
  useEffect(() => {
    if (!auth.isLoading && !auth.isAuthenticated) go("/auth?redirect=" + encodeURIComponent("/profile"), true);
  }, [auth.isLoading, auth.isAuthenticated]);
  const row = {
    prompt: { text: t.PROMPT, button: t.ENABLE, run: enableNotifications, busy: false },
    enabling: { text: t.ENABLING, button: t.WAIT, run: undefined, busy: true },
    enabled: { text: t.ENABLED, button: t.DISABLE, run: disableNotifications, busy: false },
    disabling: { text: t.DISABLING, button: t.WAIT, run: undefined, busy: true },
    denied: { text: t.DENIED, button: null, run: undefined, busy: false },
  }[status];
  return (
    <section className="notification-settings">
      <h1 className="text-xl font-bold">{t.TITLE}</h1>
      <p className="mt-2 text-fg-2">{row.text}</p>
      {row.button && (
        <button
          type="button"
          disabled={row.busy}
          onClick={() => void row.run?.()}
          className="mt-4 rounded-full bg-raised px-4 py-2 text-fg hover:bg-active disabled:opacity-50"
        >
          {row.button}
        </button>
      )}
    </section>
  );
}
