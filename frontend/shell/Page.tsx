// Page loading: the matched page module, its profile frame, the error
// boundary and the placeholder while a page loads.
import { Component, useEffect, useState, type ReactNode } from "react";
import { go, Navigation, type PageProps } from "../core/router";
import { loadProfileLayout, match } from "./routes";

declare global {
  interface Window {
    __morvinkParams?: Record<string, string>;
  }
}

export function RouteFallback() {
  return <div className="route-fallback min-h-full" aria-busy="true" />;
}

type Loaded = { href: string; node: ReactNode };

function searchObject(query: string): Record<string, string> {
  return Object.fromEntries(new URLSearchParams(query));
}

/** Loads the page of an href; a miss ends on "/home". */
export function Page({ href }: { href: string }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  useEffect(() => {
    let live = true;
    const [path, query = ""] = href.split("?");
    const found = match(path);
    if (!found) {
      go("/home", true);
      return;
    }
    window.__morvinkParams = found.params;
    const props: PageProps = {
      params: Promise.resolve(found.params),
      searchParams: Promise.resolve(searchObject(query)),
    };
    void (async () => {
      try {
        const mod = await found.route.load();
        let node = (await mod.default(props)) as ReactNode;
        if (path.startsWith("/profile")) {
          const Layout = (await loadProfileLayout()).default;
          node = <Layout>{node}</Layout>;
        }
        if (live) setLoaded({ href, node });
      } catch (e) {
        if (!live) return;
        if (e instanceof Navigation) go(e.to ?? "/home", true);
        else {
          console.error("[page]", href, e);
          setLoaded({ href, node: null });
        }
      }
    })();
    return () => {
      live = false;
    };
  }, [href]);
  if (!loaded || loaded.href !== href) return <RouteFallback />;
  return <>{loaded.node}</>;
}

interface BoundaryState {
  failed: boolean;
}

/** Catches what a page throws while rendering; its user keys it by the path, so a new path starts clean. */
export class Boundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    // After a navigation the new path keys a fresh boundary.
    if (error instanceof Navigation) {
      go(error.to ?? "/home", true);
      return;
    }
    console.error("[page]", location.pathname, error);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}
