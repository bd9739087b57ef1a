// The theme's binding tokens, read from the style sheet itself.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const css = readFileSync(resolve(process.cwd(), "shell/theme.css"), "utf8");

function block(selector: string): string {
  const at = css.indexOf(selector + " {");
  expect(at, selector).toBeGreaterThanOrEqual(0);
  return css.slice(at, css.indexOf("}", at));
}

function token(scope: string, name: string): string | undefined {
  const m = new RegExp(`${name}:\\s*([^;]+);`).exec(block(scope));
  return m?.[1].trim();
}

describe("theme tokens", () => {
  it.each([
    ["--color-background-primary", "#1f1f1f"],
    ["--color-background-secondary", "#2c2c2e"],
    ["--color-font-primary", "#ffffffeb"],
    ["--color-divider", "#ffffff1a"],
    ["--color-glass-background", "#26262899"],
    ["--color-danger", "#ff453a"],
    ["--color-link", "#148eff"],
    ["--color-brand", "#d1fe17"],
    ["--color-brand-selection", "#5e720a"],
    ["--text-body", "400 13px / 1.2307692308 var(--font-family)"],
    ["--text-headline-emphasized", "800 13px / 1.2307692308 var(--font-family)"],
    ["--text-large-title", "400 26px / 1.2307692308 var(--font-family-display)"],
    ["--queue-width", "300px"],
    ["--radius-large", "10px"],
    ["--chrome-line", "56px"],
    ["--player-bar-height", "0px"],
  ])("root %s is %s", (name, value) => {
    expect(token(":root", name)).toBe(value);
  });

  it("switches families by language and title bar height by chrome kind", () => {
    expect(token(":root", "--font-family")).toMatch(/^"Inter"/);
    expect(token(":root", "--font-family-display")).toMatch(/^"Inter"/);
    expect(token(":root:lang(fa)", "--font-family")).toMatch(/^"Vazirmatn"/);
    expect(token(":root:lang(fa)", "--font-family-display")).toBe("var(--font-family)");
    expect(token(':root[data-chrome="windows"]', "--chrome-line")).toBe("32px");
    expect(token(':root[data-player-active="true"]', "--player-bar-height")).toBe("5rem");
  });

  it.each([
    ["--dj-bg", "#111214"],
    ["--dj-a", "#d1fe17"],
    ["--dj-b", "#4fd8ff"],
    ["--dj-orange", "#ff8a00"],
  ])("DJ %s is %s", (name, value) => {
    expect(token(".dj", name)).toBe(value);
  });
});
