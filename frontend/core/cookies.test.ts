// The cookie store behind document.cookie.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Cookies, installCookieJar } from "./cookies";

describe("cookie store", () => {
  beforeAll(() => installCookieJar());
  beforeEach(() => localStorage.clear());

  it("stores the language cookie by name and shows it in the cookie text", () => {
    document.cookie = "morvink-locale=en; path=/; max-age=31536000";
    expect(localStorage.getItem("cookie:morvink-locale")).toBe("en");
    expect(document.cookie).toContain("morvink-locale=en");
  });

  it.each([
    ["max-age of 0", "token=x; max-age=0"],
    ["negative max-age", "token=x; Max-Age= -5"],
    ["expiry in the past", "token=x; expires=Thu, 01 Jan 1970 00:00:00 GMT"],
  ])("a %s deletes the entry", (_what, text) => {
    Cookies.set("token", "abc");
    document.cookie = text;
    expect(localStorage.getItem("cookie:token")).toBeNull();
  });

  it.each(["=novalue", "noequals", "", " =x"])("the write %j changes nothing", (text) => {
    Cookies.set("token", "abc");
    document.cookie = text;
    expect(Cookies.get("token")).toBe("abc");
    expect(localStorage.length).toBe(1);
  });

  it("keeps one value per name whatever the path or domain", () => {
    document.cookie = "token=one; path=/a; domain=x";
    document.cookie = "token=two; path=/b; secure; samesite=lax";
    expect(document.cookie).toBe("token=two");
  });

  it("encodes values in the text and keeps them plain in the store", () => {
    Cookies.set("name", "a b");
    expect(document.cookie).toBe("name=a%20b");
    expect(Cookies.get("name")).toBe("a b");
    document.cookie = "other=c%3Bd";
    expect(Cookies.get("other")).toBe("c;d");
    expect(document.cookie).toBe("name=a%20b; other=c%3Bd");
  });

  it("stores a broken escape as written instead of throwing", () => {
    expect(() => (document.cookie = "token=%E0%A4%A")).not.toThrow();
    expect(Cookies.get("token")).toBe("%E0%A4%A");
  });

  it("reads nothing as the empty text and ignores other storage keys", () => {
    localStorage.setItem("morvink:x", "1");
    expect(document.cookie).toBe("");
    expect(Cookies.set("a", "1")).toBe("1");
    Cookies.remove("a");
    expect(Cookies.get("a")).toBeUndefined();
  });
});
