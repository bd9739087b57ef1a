// The page frame: the sidebar, the scroll region holding the page, and the
// back button. The player, queue and prompts of later work dock here.
import {
  ArrowLeft,
  CircleUser,
  Clock,
  Disc3,
  Download,
  Heart,
  Home,
  Library,
  ListMusic,
  LogIn,
  Mic2,
  Music2,
  Podcast,
  Search,
  Sparkles,
  Star,
  type LucideIcon,
} from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useAuth } from "../core/session/AuthProvider";
import { useMessages } from "../core/i18n";
import {
  filterNavItems,
  isNavItemActive,
  NAV_ITEMS,
  SIDEBAR_MENU_GROUPS,
  toGuestNavItems,
  type NavItem,
} from "../core/nav";
import { Link, usePathname } from "../core/navigation";
import { useScrollRestoration } from "./scroll";
import { shellMessages } from "./shellMessages";
import { CatalogFrame, EnableNotifications } from "../catalog";
import { PlayerSlot } from "../player";

const ICONS: Record<string, LucideIcon> = {
  new: Sparkles,
  home: Home,
  search: Search,
  library: Library,
  recent: Clock,
  artists: Mic2,
  albums: Disc3,
  songs: Music2,
  favorite: Heart,
  podcasts: Podcast,
  made: Star,
  playlists: ListMusic,
  login: LogIn,
  downloads: Download,
  requests: CircleUser,
};

function NavigationItem({ item, path, siblings }: { item: NavItem; path: string; siblings: string[] }) {
  const t = useMessages(shellMessages);
  const Icon = ICONS[item.id === "downloads" ? "downloads" : (item.icon ?? "")] ?? Music2;
  const active = isNavItemActive(path, item.href, siblings);
  const label = item.label === "Log in" ? t.logIn : (t.nav[item.id as keyof typeof t.nav] ?? item.label);
  return (
    <Link
      href={item.href}
      aria-current={active ? "page" : undefined}
      className={`navigation-item flex items-center gap-3 rounded-lg px-3 py-2 text-[13px] ${
        active ? "bg-selected text-fg" : "text-fg-2 hover:bg-hover"
      }`}
    >
      <Icon size={18} className={active ? "text-brand" : ""} aria-hidden />
      <span className="truncate">{label}</span>
    </Link>
  );
}

export function Sidebar() {
  const t = useMessages(shellMessages);
  const { isAuthenticated } = useAuth();
  const path = usePathname();
  const visible = toGuestNavItems(
    filterNavItems(
      NAV_ITEMS.filter((i) => !i.webOnly),
      isAuthenticated,
    ),
    isAuthenticated,
  );
  const hrefs = visible.map((i) => i.href);
  const groups = Object.entries(SIDEBAR_MENU_GROUPS)
    .map(
      ([name, ids]) => [name, ids.map((id) => visible.find((i) => i.id === id)).filter(Boolean) as NavItem[]] as const,
    )
    .filter(([, items]) => items.length);
  return (
    <aside className="navigation-rail hidden md:flex">
      <nav
        aria-label={t.navigation}
        className="navigation flex w-[var(--nav-width)] flex-col gap-4 overflow-y-auto px-3 pb-4"
      >
        <div className="navigation__header h-14 shrink-0" />
        {groups.map(([name, items]) => (
          <div key={name} className="flex flex-col gap-0.5">
            {name !== "primary" && (
              <p className="caption-upper px-3 pb-1 text-[11px] uppercase tracking-wider text-fg-3">
                {t.groups[name as keyof typeof t.groups]}
              </p>
            )}
            {items.map((item) => (
              <NavigationItem key={item.id} item={item} path={path} siblings={hrefs} />
            ))}
          </div>
        ))}
      </nav>
    </aside>
  );
}

function BackButton() {
  const t = useMessages(shellMessages);
  return (
    <button
      type="button"
      aria-label={t.back}
      title={t.back}
      onClick={() => history.back()}
      className="page-back fixed start-[calc(var(--nav-width)+12px)] top-[calc(var(--chrome-line)+8px)] z-20 hidden rounded-full p-1.5 text-fg-2 hover:bg-hover"
    >
      <ArrowLeft size={18} className="rtl:rotate-180" aria-hidden />
    </button>
  );
}

export function AppShell({ children }: { children: ReactNode }) {
  const scroll = useRef<HTMLElement>(null);
  useScrollRestoration(scroll);
  return (
    <PlayerSlot frame={CatalogFrame}>
      <div className="app-shell flex h-full">
        <Sidebar />
        <main
          id="main-scroll"
          ref={scroll}
          className="relative min-w-0 flex-1 overflow-y-auto pb-[var(--player-bar-height)]"
        >
          {children}
        </main>
        <BackButton />
        <EnableNotifications />
      </div>
    </PlayerSlot>
  );
}
