// The router: a route table built from the page folders, the navigation
// primitive `go` over the browser history, and the history store that
// components read. No page instance is shared across the "/dj" boundary:
// crossing it loads the page anew.
import { createStore } from "./store";

export type PageModule = { default: (props: PageProps) => unknown };
export type PageLoader = () => Promise<PageModule>;

export interface PageProps {
  params: Promise<Record<string, string>>;
  searchParams: Promise<Record<string, string>>;
}

export interface Route {
  path: string;
  pattern: RegExp;
  names: string[];
  load: PageLoader;
}

/** Turns the page modules (by file path) into the ordered route table. */
export function buildRoutes(
  modules: Record<string, PageLoader>,
  root: string,
  desktopPages: Record<string, PageLoader> = {},
): Route[] {
  const entries: [string, PageLoader][] = Object.keys(modules)
    .map((file): [string, PageLoader] => {
      const folder = file.slice(file.indexOf(root) + root.length).replace(/\/page\.[jt]sx?$/, "");
      return [folder || "/", modules[file]];
    })
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  for (const [path, load] of Object.entries(desktopPages)) entries.push([path, load]);
  return entries.map(([path, load]) => {
    const names: string[] = [];
    const body = path
      .split("/")
      .map((seg) => {
        const m = /^\[(.+)\]$/.exec(seg);
        if (!m) return seg.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
        names.push(m[1]);
        return "([^/]+)";
      })
      .join("/");
    const pattern = path === "/" ? /^\/?$/ : new RegExp(`^${body}/?$`);
    return { path, pattern, names, load };
  });
}

export interface Match {
  route: Route;
  params: Record<string, string>;
}

/** The first route matching a path, with its parameters decoded; null when none does. */
export function matchRoute(routes: Route[], path: string): Match | null {
  for (const route of routes) {
    const m = route.pattern.exec(path);
    if (!m) continue;
    const params: Record<string, string> = {};
    try {
      route.names.forEach((name, i) => (params[name] = decodeURIComponent(m[i + 1])));
    } catch {
      // a broken escape names no page
      return null;
    }
    return { route, params };
  }
  return null;
}

/** A thrown navigation: a page redirects while it loads or renders. */
export class Navigation extends Error {
  readonly to?: string;
  constructor(to?: string) {
    super("navigation");
    this.to = to;
  }
}

export function notFound(): never {
  throw new Navigation();
}

/** Counts the address's changes; subscribers re-read the address. */
const moves = createStore(0);

export const subscribeHistory = moves.subscribe;

export function notifyHistory(): void {
  moves.set(moves.get() + 1);
}

let installed = false;

/** Follows the browser's back and forward. Installed once while the bundle loads. */
export function installRouterHistory(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("popstate", notifyHistory);
}

export interface Navigator {
  open(url: string): void;
  assign(url: string): void;
}

const browser: Navigator = {
  open: (url) => void window.open(url, "_blank"),
  assign: (url) => location.assign(url),
};

function isDj(path: string): boolean {
  return path === "/dj" || path === "/dj/";
}

/** Navigates: other origins outside, across "/dj" with a page load, else through the history. */
export function go(url: string, replace = false, nav: Navigator = browser): void {
  const target = new URL(url, location.href);
  if (target.protocol !== location.protocol || target.host !== location.host) {
    nav.open(target.href);
    return;
  }
  const next = target.pathname + target.search + target.hash;
  if (isDj(target.pathname) !== isDj(location.pathname)) {
    nav.assign(next);
    return;
  }
  if (replace) history.replaceState(history.state, "", next);
  else history.pushState(null, "", next);
  notifyHistory();
}

/** The path, query and fragment of a redirect target that stays on this page; else "/". */
export function safeRedirect(value: string | null | undefined): string {
  if (!value || !value.startsWith("/") || value.startsWith("//") || value.startsWith("/\\")) return "/";
  if (/[\u0000-\u001f\u007f]/.test(value)) return "/";
  try {
    const base = new URL(location.href);
    const target = new URL(value, base);
    if (target.protocol !== base.protocol || target.host !== base.host) return "/";
    return target.pathname + target.search + target.hash;
  } catch {
    return "/";
  }
}

export function currentHref(): string {
  return location.pathname + location.search;
}
