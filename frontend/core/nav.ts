// Navigation items, link builders and the rules that light the active item.
import { encodeSegment } from "./address";

export const APP_VERSION = "1.1.0";

export const PAGES = {
  PROFILE: "/profile",
  MY_LIBRARY: "/my-library",
  RECENTLY_ADDED: "/my-library/recently-added",
  LIBRARY_SONGS: "/my-library/songs",
  FAVORITE_SONGS: "/my-library/favorite-songs",
  MADE_FOR_YOU: "/my-library/made-for-you",
  DOWNLOADED_SONGS: "/my-library/downloaded",
  SEARCH: "/search",
  AUTH: "/auth",
  TERMS: "/terms",
  ABOUT_US: "/about-us",
  OFFLINE: "/~offline",
  APPS: "/apps",
} as const;

const link = (first: string) => (id: string) => `/${first}/${encodeSegment(id)}`;

/** Link builders of cards and menus; each id is one escaped segment. */
export const routes = {
  artist: link("artist"),
  album: link("album"),
  playlist: link("playlist"),
  playlistMorvink: link("playlistMorvink"),
  track: link("track"),
  podcast: link("podcast"),
  genre: link("genre"),
  user: link("user"),
  artistAllSongs: (id: string) => `/artist/${encodeSegment(id)}/all-songs`,
};

export interface NavItem {
  id: string;
  href: string;
  label: string;
  icon?: string;
  signedInOnly?: boolean;
  guestOnNarrow?: boolean;
  opensSection?: boolean;
  webOnly?: boolean;
  imageTitle?: string;
}

export const NAV_ITEMS: NavItem[] = [
  { id: "new", href: "/", label: "New", icon: "new" },
  { id: "home", href: "/home", label: "Home", icon: "home", signedInOnly: true },
  { id: "search", href: "/search", label: "Search", icon: "search" },
  {
    id: "library",
    href: "/my-library",
    label: "My Library",
    icon: "library",
    signedInOnly: true,
    guestOnNarrow: true,
    opensSection: true,
  },
  {
    id: "application",
    href: "/apps",
    label: "Application",
    icon: "apps",
    webOnly: true,
    imageTitle: "Version " + APP_VERSION,
  },
  {
    id: "recently-added",
    href: "/my-library/recently-added",
    label: "Recently Added",
    icon: "recent",
    signedInOnly: true,
  },
  { id: "artists", href: "/my-library/artists", label: "Artists", icon: "artists", signedInOnly: true },
  { id: "albums", href: "/my-library/albums", label: "Albums", icon: "albums", signedInOnly: true },
  { id: "songs", href: "/my-library/songs", label: "Songs", icon: "songs", signedInOnly: true },
  {
    id: "favorite-songs",
    href: "/my-library/favorite-songs",
    label: "Favorite Songs",
    icon: "favorite",
    signedInOnly: true,
  },
  { id: "podcasts", href: "/my-library/podcasts", label: "Podcasts", icon: "podcasts", signedInOnly: true },
  { id: "made-for-you", href: "/my-library/made-for-you", label: "Made for You", icon: "made", signedInOnly: true },
  {
    id: "playlists",
    href: "/my-library/my-playlists",
    label: "My Playlists",
    icon: "playlists",
    signedInOnly: true,
    opensSection: true,
  },
];

export const SIDEBAR_MENU_GROUPS: Record<string, string[]> = {
  primary: ["new", "home", "search"],
  library: ["library", "recently-added", "artists", "albums", "songs", "podcasts", "made-for-you"],
  playlists: ["playlists", "favorite-songs"],
};

export const MOBILE_NAV_IDS = ["new", "home", "search", "library", "application"];

export interface ProfileNavItem {
  id: string;
  href: string;
  icon: string;
  title: { en: string; fa: string };
  subtitle: { en: string; fa: string };
}

/** The settings pages, by group, as the profile page links them. */
export const PROFILE_NAV_GROUPS: Record<string, ProfileNavItem[]> = {
  account: [
    {
      id: "account",
      href: "/profile/account",
      icon: "account",
      title: { en: "Account", fa: "حساب کاربری" },
      subtitle: { en: "Profile picture • Sign-in", fa: "عکس پروفایل • ورود به حساب" },
    },
    {
      id: "general",
      href: "/profile/general",
      icon: "general",
      title: { en: "General", fa: "عمومی" },
      subtitle: { en: "Language • Display", fa: "زبان • نمایش" },
    },
    {
      id: "notifications",
      href: "/profile/notifications",
      icon: "notifications",
      title: { en: "Notifications", fa: "اعلان‌ها" },
      subtitle: { en: "Alerts on this device", fa: "اعلان‌های این دستگاه" },
    },
    {
      id: "devices",
      href: "/profile/devices",
      icon: "devices",
      title: { en: "Devices", fa: "دستگاه‌ها" },
      subtitle: { en: "Where you’re signed in", fa: "دستگاه‌هایی که وارد حسابت شدی" },
    },
  ],
  listening: [
    {
      id: "playback",
      href: "/profile/playback",
      icon: "playback",
      title: { en: "Playback", fa: "پخش" },
      subtitle: { en: "Crossfade • Equalizer", fa: "کراس‌فید • اکولایزر" },
    },
    {
      id: "requests",
      href: "/profile/requests",
      icon: "requests",
      title: { en: "Requests", fa: "درخواست‌ها" },
      subtitle: { en: "Songs you asked for", fa: "آهنگ‌هایی که درخواست دادی" },
    },
    {
      id: "feedback",
      href: "/profile/feedback",
      icon: "feedback",
      title: { en: "Feedback", fa: "بازخورد" },
      subtitle: { en: "Report a problem", fa: "گزارش مشکل" },
    },
  ],
};

/** The desktop's additions to the navigation tables (start-up). */
export function addDesktopNavigation(): void {
  if (!NAV_ITEMS.some((i) => i.id === "downloads")) {
    NAV_ITEMS.push({ id: "downloads", href: "/downloads", label: "Downloads", icon: "songs" });
    SIDEBAR_MENU_GROUPS.library.push("downloads");
  }
  if (!PROFILE_NAV_GROUPS.listening.some((i) => i.id === "storage"))
    PROFILE_NAV_GROUPS.listening.push({
      id: "storage",
      href: "/profile/storage",
      icon: "requests",
      title: { en: "Storage", fa: "فضای ذخیره‌سازی" },
      subtitle: { en: "Downloads • Stems • Analysis", fa: "دانلودها • استم‌ها • آنالیز" },
    });
}

export function isNavItemActive(path: string | null | undefined, href: string, siblings: string[] = []): boolean {
  if (!path) return false;
  if (path === href) return true;
  if (href === "/" || !path.startsWith(href + "/")) return false;
  return !siblings.some((s) => s !== href && s.startsWith(href + "/") && (path === s || path.startsWith(s + "/")));
}

/** Items a guest sees: signed-in items hidden, except those shown on narrow screens. */
export function filterNavItems(items: NavItem[], signedIn: boolean, narrow = false): NavItem[] {
  if (signedIn) return items;
  return items.filter((i) => !i.signedInOnly || (narrow && i.guestOnNarrow));
}

/** Signed-in items shown to a guest become a "Log in" link. */
export function toGuestNavItems(items: NavItem[], signedIn: boolean): NavItem[] {
  if (signedIn) return items;
  return items.map((i) =>
    i.signedInOnly ? { ...i, href: "/auth?redirect=%2Fmy-library", label: "Log in", icon: "login" } : i,
  );
}
