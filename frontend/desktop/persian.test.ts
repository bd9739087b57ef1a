// The Persian texts of the desktop pages against one fixture of the words
// that take U+200C, and a sweep for the joined forms it replaces.
import { describe, expect, it } from "vitest";
import { addDesktopNavigation, PROFILE_NAV_GROUPS } from "../core/nav";
import { downloadWords, storageWords } from "./messages";
import { ZWNJ_WORDS } from "./testing/persianWords";

addDesktopNavigation();
const storage = PROFILE_NAV_GROUPS.listening.find((i) => i.id === "storage")!;
const tables: Record<string, unknown> = {
  downloads: downloadWords.fa,
  storage: storageWords.fa,
  nav: { storage: { title: storage.title.fa, subtitle: storage.subtitle.fa } },
};

function at(path: string): unknown {
  return path.split(".").reduce<unknown>((v, k) => (v as Record<string, unknown>)?.[k], tables);
}

function texts(v: unknown): string[] {
  if (typeof v === "string") return [v];
  if (v && typeof v === "object") return Object.values(v).flatMap(texts);
  return [];
}

describe("Persian spelling", () => {
  it.each(Object.entries(ZWNJ_WORDS))("%s", (path, want) => {
    expect(at(path)).toBe(want);
  });

  it("no text joins the verb prefix, the plural or the linking ye without U+200C", () => {
    const joined = /(^|\s)می(?=[آ-ی])|(?<=[بپتثجچحخسشصضطظعغفقکگلمنهی])ها(?=[\s.،؟]|ی\s|$)|ه(?=ی\s)/u;
    expect(
      Object.values(tables)
        .flatMap(texts)
        .filter((t) => joined.test(t)),
    ).toEqual([]);
  });
});
