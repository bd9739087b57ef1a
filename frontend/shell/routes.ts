// The route table of this build: the web player's pages, then the page
// folders below "(app)", then the desktop-only pages.
import { catalogPages, loadProfileLayout } from "../catalog";
import { buildRoutes, matchRoute, type Match } from "../core/router";
import { desktopPages } from "../desktop";
import { playerPages } from "../player";

const ROOT = "(app)";

export const ROUTES = [...buildRoutes({}, ROOT, playerPages), ...buildRoutes(catalogPages, ROOT, desktopPages)];

export { loadProfileLayout };

export function match(path: string): Match | null {
  return matchRoute(ROUTES, path);
}
