// The route table of this build: the page folders below "(app)", then the
// desktop-only pages.
import { buildRoutes, matchRoute, type Match, type PageLoader } from "./router";

const ROOT = "(app)";

const modules = import.meta.glob<PageLoader extends () => Promise<infer M> ? M : never>(
  "../catalog/\\(app\\)/**/page.tsx",
) as unknown as Record<string, PageLoader>;

export const desktopPages: Record<string, PageLoader> = {
  "/profile/storage": () => import("../desktop/StoragePage") as unknown as ReturnType<PageLoader>,
};

/** Pages of the web player; they take their paths before the catalogue's. */
export const playerPages: Record<string, PageLoader> = {
  "/lyrics": () => import("../player/LyricsRoute") as unknown as ReturnType<PageLoader>,
};

export const ROUTES = [...buildRoutes({}, ROOT, playerPages), ...buildRoutes(modules, ROOT, desktopPages)];

export const loadProfileLayout = () => import("../catalog/(app)/profile/layout");

export function match(path: string): Match | null {
  return matchRoute(ROUTES, path);
}
