// The Storage page against scripted `storage_usage` and `storage_clear`
// answers, and its size texts.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { LocaleProvider } from "../core/i18n";
import type { Locale } from "../core/locale";
import { storageWords } from "./messages";
import { StorageView } from "./StoragePage";
import { sizeText } from "./storage";
import { installShell, shell, type Answer } from "../testing/shell";

beforeAll(installShell);
beforeEach(() => shell.reset());
afterEach(cleanup);

const usage = (downloads: number, stems: number, analysis: number, models: number) => [
  { kind: "downloads", bytes: downloads, items: downloads ? 3 : 0 },
  { kind: "stems", bytes: stems, items: stems ? 2 : 0 },
  { kind: "analysis", bytes: analysis, items: analysis ? 12 : 0 },
  { kind: "models", bytes: models, items: models ? 1 : 0 },
];

/** Holds the answers of one command until the test releases them. The page
 * script keeps the handler it found at start, so the hold sits in the
 * scripted answers. */
function hold(cmd: string): { release: (a: Answer) => void; restore: () => void } {
  const original = shell.answer;
  const held: ((a: Answer) => void)[] = [];
  shell.answer = (m) => (m.cmd === cmd ? new Promise<Answer>((r) => held.push(r)) : original(m));
  return { release: (a) => held.shift()?.(a), restore: () => (shell.answer = original) };
}

async function page(answers: Record<string, () => Answer>, locale: Locale = "en") {
  shell.answer = (m) => answers[m.cmd]?.() ?? { ok: true, value: null };
  render(
    <LocaleProvider locale={locale}>
      <StorageView />
    </LocaleProvider>,
  );
  await act(async () => {});
}

const clearButtons = () => screen.getAllByRole("button").filter((b) => b.closest(".storage-card"));

describe("size text", () => {
  it.each([
    [0, "0 B", "۰ بایت"],
    [999, "999 B", "۹۹۹ بایت"],
    [1500, "1.5 KB", "۱.۵ کیلوبایت"],
    [123456789, "123 MB", "۱۲۳ مگابایت"],
    [5e12, "5000 GB", "۵۰۰۰ گیگابایت"],
  ])("%d bytes", (bytes, en, fa) => {
    expect(sizeText(bytes, storageWords.en.units, false)).toBe(en);
    expect(sizeText(bytes, storageWords.fa.units, true)).toBe(fa);
  });
});

describe("item counts", () => {
  it.each([
    ["downloads", 1, "1 song", "۱ آهنگ"],
    ["stems", 2, "2 songs", "۲ آهنگ"],
    ["analysis", 0, "0 songs", "۰ آهنگ"],
    ["models", 1, "1 file", "۱ فایل"],
    ["models", 11, "11 files", "۱۱ فایل"],
  ] as const)("%s: %d", (kind, n, en, fa) => {
    expect(storageWords.en.kinds[kind].count(n)).toBe(en);
    expect(storageWords.fa.kinds[kind].count(n)).toBe(fa);
  });
});

describe("Storage page", () => {
  it("shows three coloured segments and the cards when nothing is downloaded", async () => {
    await page({ storage_usage: () => ({ ok: true, value: usage(0, 400_000_000, 12_000, 100_000_000) }) });
    expect(document.querySelector(".storage-sum")!.textContent).toBe("500 MB");
    const segments = [...document.querySelectorAll<HTMLElement>(".storage-bar > div")];
    expect(segments.map((s) => [s.dataset.kind, s.style.background, s.style.width.slice(0, 5)])).toEqual([
      ["stems", "rgb(79, 216, 255)", "79.99"],
      ["analysis", "rgb(255, 138, 0)", "0.002"],
      ["models", "rgb(255, 92, 154)", "19.99"],
    ]);
    const lines = [...document.querySelectorAll(".storage-line")].map((l) => l.textContent);
    expect(lines).toEqual(["Nothing stored", "400 MB · 2 songs", "12.0 KB · 12 songs", "100 MB · 1 file"]);
    expect(clearButtons().map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, false, false, false]);
  });

  it("clears a kind after its confirmation, every button disabled meanwhile, then reads again", async () => {
    let reads = 0;
    await page({
      storage_usage: () => ({
        ok: true,
        value: reads++ === 0 ? usage(1000, 2000, 3000, 4000) : usage(1000, 0, 3000, 4000),
      }),
    });
    const clear = hold("storage_clear");
    onTestFinished(clear.restore);
    await userEvent.click(clearButtons()[1]);
    expect(screen.getByText("Remove every saved stem? Songs can be separated again in the DJ.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(shell.calls("storage_clear")).toEqual([]);

    await userEvent.click(clearButtons()[1]);
    await userEvent.click(screen.getAllByRole("button", { name: "Clear" }).at(-1)!);
    expect(shell.calls("storage_clear")).toEqual([{ kind: "stems" }]);
    await waitFor(() =>
      expect(clearButtons().map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
        ["Clear", true],
        ["Clearing…", true],
        ["Clear", true],
        ["Clear", true],
      ]),
    );
    // a refused clear is silent; the new reading shows what is left
    await act(async () => clear.release({ ok: false, error: "disk says no" }));
    expect(reads).toBe(2);
    expect(document.querySelectorAll(".storage-line")[1].textContent).toBe("Nothing stored");
    expect(clearButtons().map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, true, false, false]);
  });

  it("shows 0 B and no cards when the reading fails", async () => {
    await page({ storage_usage: () => ({ ok: false, error: "database is locked" }) });
    expect(document.querySelector(".storage-sum")!.textContent).toBe("0 B");
    expect(document.querySelector(".storage-bar")).toBeNull();
    expect(document.querySelectorAll(".storage-card")).toHaveLength(0);
  });

  it("writes Persian digits and units in Persian", async () => {
    await page({ storage_usage: () => ({ ok: true, value: usage(1500, 0, 0, 0) }) }, "fa");
    expect(screen.getByText("فضای استفاده\u200cشده روی این مک")).toBeTruthy();
    expect(document.querySelector(".storage-line")!.textContent).toBe("۱.۵ کیلوبایت · ۳ آهنگ");
  });
});
