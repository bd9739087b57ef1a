// The application gate: the sign-in screen, the DJ page, or the page frame.
import { lazy, Suspense, useEffect } from "react";
import { Auth } from "../catalog/auth/Auth";
import { useAuth } from "../catalog/auth/AuthProvider";
import { AppShell } from "./AppShell";
import { useHref, usePathname } from "./navigation";
import { Boundary, Page, RouteFallback } from "./Page";
import { go } from "./router";

const DjPage = lazy(() => import("../dj/DjPage"));
const DownloadsPage = lazy(() => import("../desktop/DownloadsPage"));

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
