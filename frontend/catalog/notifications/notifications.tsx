// The notification switch shared by the prompt and the settings page.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { invoke } from "../../core/bridge";
import { isInboxEnabled, setInboxEnabled, unregisterInbox } from "./inbox";

export type NotificationStatus = "prompt" | "enabling" | "enabled" | "denied" | "disabling";

export interface NotificationState {
  status: NotificationStatus;
  error: null;
  errorCode: null;
  errorOperation: null;
  enableNotifications: () => Promise<void>;
  disableNotifications: () => Promise<void>;
}

const NotificationContext = createContext<NotificationState | null>(null);

export function NotificationProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<NotificationStatus>(() => (isInboxEnabled() ? "enabled" : "prompt"));
  const enableNotifications = useCallback(async () => {
    setStatus("enabling");
    let answer: unknown;
    try {
      answer = await invoke("plugin:notification|request_permission");
    } catch {
      answer = "denied";
    }
    if (answer !== "granted") {
      setStatus("denied");
      return;
    }
    setInboxEnabled(true);
    setStatus("enabled");
  }, []);
  const disableNotifications = useCallback(async () => {
    setStatus("disabling");
    setInboxEnabled(false);
    await unregisterInbox();
    setStatus("prompt");
  }, []);
  const value = useMemo<NotificationState>(
    () => ({ status, error: null, errorCode: null, errorOperation: null, enableNotifications, disableNotifications }),
    [status, enableNotifications, disableNotifications],
  );
  return <NotificationContext.Provider value={value}>{children}</NotificationContext.Provider>;
}

export function useNotifications(): NotificationState {
  const v = useContext(NotificationContext);
  if (!v) throw new Error("useNotifications outside its provider");
  return v;
}
