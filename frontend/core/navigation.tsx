// History hooks and the in-app link.
import { forwardRef, useMemo, useSyncExternalStore, type AnchorHTMLAttributes, type MouseEvent } from "react";
import { currentHref, go, subscribeHistory } from "./router";

export function useHref(): string {
  return useSyncExternalStore(subscribeHistory, currentHref);
}

export function usePathname(): string {
  return useHref().split("?")[0];
}

export function useSearchParams(): URLSearchParams {
  const href = useHref();
  return useMemo(() => new URLSearchParams(href.split("?")[1] ?? ""), [href]);
}

export const router = {
  push: (url: string) => go(url),
  replace: (url: string) => go(url, true),
  back: () => history.back(),
  forward: () => history.forward(),
  refresh: () => location.reload(),
  prefetch: () => {},
};

export function useRouter() {
  return router;
}

type Href = string | { pathname: string; query?: Record<string, string | number | boolean> };

export function hrefText(href: Href): string {
  if (typeof href === "string") return href;
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(href.query ?? {})) q.set(k, String(v));
  const text = q.toString();
  return text ? `${href.pathname}?${text}` : href.pathname;
}

export interface LinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href"> {
  href: Href;
  replace?: boolean;
}

export const Link = forwardRef<HTMLAnchorElement, LinkProps>(function Link({ href, replace, onClick, ...rest }, ref) {
  const text = hrefText(href);
  const click = (e: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(e);
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    if (rest.target === "_blank") return;
    e.preventDefault();
    go(text, replace);
  };
  return <a ref={ref} href={text} onClick={click} {...rest} />;
});
