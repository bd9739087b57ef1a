// The platform label sent with the sign-in requests, and the desktop system
// a download banner would offer.
const TV =
  /android\s*tv|google\s*tv|googletv|smart-?tv|tv\s*box|leanback|aosp on|\batv\b|\bstb\b|crkey|chromecast|bravia|mi\s?box|mi\s?tv|nexus\s*player|adt-\d|\baft[a-z]{2,6}\b|amlogic|rockchip|\bmxq\b|\bx9[26]\b|\bh96\b|\bt95\b|\btx[3569]\b|\ba95x\b|beelink|tanix|ugoos|formuler|zidoo|nexbox|vontar|magicsee|dune\s?hd/i;

export function isTvUserAgent(agent: string): boolean {
  return TV.test(agent);
}

export function detectDesktopOs(agent: string): "windows" | "mac" | null {
  if (!agent) return null;
  if (/android|iphone|ipad|ipod|mobile|tablet/i.test(agent)) return null;
  if (/windows nt/i.test(agent)) return "windows";
  if (/macintosh|mac os x/i.test(agent)) return "mac";
  return null;
}

export function platformLabel(agent: string, standalone: boolean): string {
  let label = "Unknown Platform";
  if (isTvUserAgent(agent)) label = "Android TV";
  else if (/android/i.test(agent)) label = "PWA Android";
  else if (/iphone|ipad|ipod/i.test(agent)) label = "PWA iOS";
  else if (/chrome|chromium/i.test(agent)) label = "Web Chrome";
  return standalone ? label + " (PWA Mode)" : label;
}

export function currentPlatform(): string {
  const standalone =
    typeof window !== "undefined" && typeof window.matchMedia === "function"
      ? window.matchMedia("(display-mode: standalone)").matches
      : false;
  return platformLabel(typeof navigator === "undefined" ? "" : navigator.userAgent, standalone);
}

/** The platform label of this page. */
export function usePlatform(): string {
  return currentPlatform();
}
