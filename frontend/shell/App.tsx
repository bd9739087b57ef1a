// The application gate: the sign-in screen, the DJ page, or the page frame.
import { lazy, Suspense, useEffect } from "react";
import { Auth } from "../catalog";
import { loadDownloadsPage } from "../desktop";
import { loadDjPage } from "../dj";
import { useAuth } from "../core/session/AuthProvider";
import { AppShell } from "./AppShell";
import { useHref, usePathname } from "../core/navigation";
import { Boundary, Page, RouteFallback } from "./Page";
import { go } from "../core/router";

const DjPage = lazy(loadDjPage);
const DownloadsPage = lazy(loadDownloadsPage);

export function App() {
  const path = usePathname();
  const href = useHref();
  const { isLoading, isAuthenticated } = useAuth();
  const signedIn = !isLoading && isAuthenticated;

  useEffect(() => {
    if (path !== "/auth" && !isLoading && !isAuthenticated) go("/auth", true);
  }, [path, isLoading, isAuthenticated]);

  if (path === "/auth") return <Auth />;
  if (!signedIn) return null;
  if (path === "/dj")
    return (
      <Suspense fallback={<RouteFallback />}>
        <DjPage />
      </Suspense>
    );
  return (
    <AppShell>
      <Suspense fallback={<RouteFallback />}>
        <Boundary key={path}>{path === "/downloads" ? <DownloadsPage /> : <Page href={href} />}</Boundary>
      </Suspense>
    </AppShell>
  );
}
