// Languages: locale parsing, digits, the DJ texts that carry behaviour, and
// the key parity of every text table between English and Persian.
import { describe, expect, it } from "vitest";
import { catalogTable, getCatalog } from "../core/texts";
import {
  APP_LOCALE,
  directionOf,
  formatClock,
  getAppLocale,
  parseLocale,
  pickMessages,
  toPersianDigits,
  type MessageTable,
} from "../core/locale";
import { browserWords, djMessages } from "../dj/messages";
import { allTables } from "../testing/tables";

type Tree = { [key: string]: unknown };

function shape(tree: unknown, path = ""): string[] {
  if (typeof tree === "function") return [`${path}()${tree.length}`];
  if (typeof tree === "string") return [path];
  return Object.keys(tree as Tree)
    .sort()
    .flatMap((k) => shape((tree as Tree)[k], path ? `${path}.${k}` : k));
}

function leaves(tree: unknown): unknown[] {
  if (typeof tree !== "object" || tree === null) return [tree];
  return Object.values(tree).flatMap(leaves);
}

describe("locale", () => {
  it.each([
    ["fa", "fa"],
    ["en", "en"],
    ["EN", "fa"],
    ["de", "fa"],
    [undefined, "fa"],
    ["", "fa"],
  ])("parseLocale(%j) is %s", (value, want) => {
    expect(parseLocale(value)).toBe(want);
  });

  it("defaults to Persian, right to left", () => {
    expect(APP_LOCALE).toBe("fa");
    expect(directionOf("fa")).toBe("rtl");
    expect(directionOf("en")).toBe("ltr");
  });

  it.each([
    ["en-US", "en"],
    ["fa-IR", "fa"],
    ["", "fa"],
    ["de", "fa"],
  ])("getAppLocale reads the root lang %j as %s", (lang, want) => {
    document.documentElement.lang = lang;
    expect(getAppLocale()).toBe(want);
  });

  it("writes Persian digits", () => {
    expect(toPersianDigits(2024)).toBe("\u06f2\u06f0\u06f2\u06f4");
    expect(formatClock(187, "fa")).toBe("۳:۰۷");
    expect(formatClock(187, "en")).toBe("3:07");
  });

  it("picks the Persian member only for fa", () => {
    expect(pickMessages(djMessages, "fa").title).toBe("دیجی");
    expect(pickMessages(djMessages, "en").title).toBe("DJ");
    expect(pickMessages(djMessages, "xx").title).toBe("DJ");
  });
});

describe("DJ texts", () => {
  it("counts 146 DJ texts and 61 browser words per language", () => {
    expect(leaves(djMessages.en)).toHaveLength(146);
    expect(leaves(djMessages.fa)).toHaveLength(146);
    expect(leaves(browserWords.en)).toHaveLength(61);
    expect(leaves(browserWords.fa)).toHaveLength(61);
  });

  it.each([
    [0, "Mixing…", "میکس…"],
    [12, "Mixing in 12s", "میکس تا ۱۲ ثانیه دیگه"],
  ])("mix.startsIn(%d)", (s, en, fa) => {
    expect(djMessages.en.mix.startsIn(s)).toBe(en);
    expect(djMessages.fa.mix.startsIn(s)).toBe(fa);
  });

  it("keeps the overlap seconds as passed", () => {
    expect(djMessages.en.mix.overlap("3.5")).toBe("Overlap 3.5s");
    expect(djMessages.fa.mix.overlap("3.5")).toBe("تداخل 3.5 ثانیه");
  });

  it("writes browser counts and names", () => {
    expect(browserWords.en.scanning(3, 10)).toBe("Reading 3 of 10…");
    expect(browserWords.fa.scanning(3, 10)).toBe("خوندن ۳ از ۱۰…");
    expect(browserWords.en.addToLast("Gym")).toBe("Add to “Gym”");
    expect(browserWords.fa.addToLast("Gym")).toBe("افزودن به «Gym»");
  });
});

describe("text tables", () => {
  it.each(Object.entries(allTables))("%s has the same keys and parameters in both languages", (_name, table) => {
    const t = table as MessageTable<unknown>;
    expect(shape(t.fa)).toEqual(shape(t.en));
    for (const leaf of [...leaves(t.en), ...leaves(t.fa)]) {
      if (typeof leaf === "string") expect(leaf.length).toBeGreaterThan(0);
    }
  });

  it("freezes the shared catalogue", () => {
    expect(Object.isFrozen(getCatalog("fa").UI.NOTIFICATIONS)).toBe(true);
    expect(getCatalog()).toBe(catalogTable.en);
  });
});
