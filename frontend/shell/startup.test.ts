// Start-up's language step: cookie, root language and direction.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installCookieJar } from "../core/cookies";
import { applyLocaleToDocument, readLocaleCookie, setLocalePreference } from "../core/locale";
import { addDesktopNavigation, NAV_ITEMS, PROFILE_NAV_GROUPS, SIDEBAR_MENU_GROUPS } from "../core/nav";

beforeAll(() => installCookieJar());
beforeEach(() => localStorage.clear());

describe("start-up language", () => {
  it.each([
    [null, "fa", "rtl"],
    ["en", "en", "ltr"],
    ["fa", "fa", "rtl"],
    ["EN", "fa", "rtl"],
  ])("cookie %j starts in %s, %s", (value, lang, dir) => {
    if (value !== null) localStorage.setItem("cookie:morvink-locale", value);
    applyLocaleToDocument(readLocaleCookie());
    expect(document.documentElement.lang).toBe(lang);
    expect(document.documentElement.dir).toBe(dir);
  });

  it("stores a language choice and reloads", () => {
    let reloads = 0;
    setLocalePreference("en", () => reloads++);
    expect(localStorage.getItem("cookie:morvink-locale")).toBe("en");
    expect(reloads).toBe(1);
  });

  it("adds the desktop navigation once", () => {
    addDesktopNavigation();
    addDesktopNavigation();
    expect(NAV_ITEMS.filter((i) => i.id === "downloads")).toEqual([
      { id: "downloads", href: "/downloads", label: "Downloads", icon: "songs" },
    ]);
    expect(SIDEBAR_MENU_GROUPS.library.at(-1)).toBe("downloads");
    expect(
      PROFILE_NAV_GROUPS.listening.filter((i) => i.id === "storage").map((i) => [i.href, i.title.fa, i.subtitle.en]),
    ).toEqual([["/profile/storage", "فضای ذخیره‌سازی", "Downloads • Stems • Analysis"]]);
  });
});
