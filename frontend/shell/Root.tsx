// The provider stack around the application and its frame siblings.
import type { ReactNode } from "react";
import { Toaster } from "sonner";
import { AuthProvider } from "../core/session/AuthProvider";
import { App } from "./App";
import { MenuBridge } from "./chrome/MenuBridge";
import { SystemStats } from "./chrome/SystemStats";
import { WindowChrome } from "./chrome/WindowChrome";
import { ConnectivityGuard } from "./ConnectivityNotice";
import { LocaleProvider } from "../core/i18n";
import type { Locale } from "../core/locale";
import { NotificationProvider } from "../catalog";

export function Providers({ locale, children }: { locale: Locale; children: ReactNode }) {
  return (
    <LocaleProvider locale={locale}>
      <AuthProvider>
        <NotificationProvider>
          {children}
          <Toaster
            theme="dark"
            position="bottom-center"
            dir={locale === "fa" ? "rtl" : "ltr"}
            offset={{ bottom: "calc(var(--player-bar-height) + 24px)" }}
          />
        </NotificationProvider>
      </AuthProvider>
    </LocaleProvider>
  );
}

export function Root({ locale }: { locale: Locale }) {
  return (
    <Providers locale={locale}>
      <App />
      <MenuBridge />
      <WindowChrome />
      <SystemStats />
      <ConnectivityGuard />
    </Providers>
  );
}
