// Timed parts of the frame: the system-use readout, the code step's
// countdown and the scroll restoration, with fake timers.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { SystemStats } from "./SystemStats";
import { LocaleProvider } from "../../core/i18n";
import { go, installRouterHistory } from "../../core/router";
import { useScrollRestoration } from "../scroll";
import { ResendFooter } from "../../catalog/auth/Auth";
import { installShell, shell } from "../../testing/shell";
import { useRef } from "react";

beforeAll(() => {
  installShell();
  installRouterHistory();
});
beforeEach(() => {
  shell.reset();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("system-use readout", () => {
  it("waits for the DJ header, then draws the figures first in it and polls every 2 s", async () => {
    shell.answer = (m) =>
      m.cmd === "app_stats"
        ? {
            ok: true,
            value: { cpu: 85.4, memory: 15 * 1024 ** 3, memory_total: 16 * 1024 ** 3, disk: 512 * 1024 ** 2 },
          }
        : { ok: true, value: null };
    render(<SystemStats />);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(shell.calls("app_stats")).toHaveLength(0);
    const header = document.createElement("header");
    header.className = "dj__top";
    header.innerHTML = "<h1>DJ</h1>";
    document.body.append(header);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(header.firstElementChild?.className).toBe("system-stats-slot");
    const group = screen.getByRole("group", { name: "System use" });
    expect(group.textContent).toBe("CPU 85%RAM 15.0 GB/16.0 GBDisk 512 MB");
    expect(screen.getByText("CPU 85%").className).toBe("system-stats__high");
    expect(screen.getByText(/^RAM/).className).toBe("system-stats__high");
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(shell.calls("app_stats")).toHaveLength(3);
    header.remove();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    const after = shell.calls("app_stats").length;
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(shell.calls("app_stats")).toHaveLength(after);
  });
});

describe("resend countdown", () => {
  it.each([
    ["en", 65, "Resend in 1:05"],
    ["fa", 65, "ارسال دوباره تا ۱:۰۵"],
  ] as const)("%s shows %d seconds as %s", (locale, s, text) => {
    render(
      <LocaleProvider locale={locale}>
        <ResendFooter timer={s} onResend={() => {}} />
      </LocaleProvider>,
    );
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("offers the resend button at zero", () => {
    render(
      <LocaleProvider locale="en">
        <ResendFooter timer={0} onResend={() => {}} />
      </LocaleProvider>,
    );
    expect(screen.getByRole("button", { name: "Resend code" })).toBeTruthy();
  });
});

function Region({ rows }: { rows: number }) {
  const ref = useRef<HTMLDivElement>(null);
  useScrollRestoration(ref);
  return <div ref={ref} data-testid="region" data-rows={rows} />;
}

function fakeHeight(el: HTMLElement, height: () => number) {
  Object.defineProperty(el, "scrollHeight", { configurable: true, get: height });
  Object.defineProperty(el, "clientHeight", { configurable: true, get: () => 500 });
}

describe("scroll restoration", () => {
  it("restores the offset of a list that arrives within a second, and a click stops it", async () => {
    history.replaceState(null, "", "/list");
    render(<Region rows={0} />);
    const el = screen.getByTestId("region");
    let height = 5000;
    fakeHeight(el, () => height);
    el.scrollTop = 1200;
    el.dispatchEvent(new Event("scroll"));
    act(() => go("/other"));
    expect(el.scrollTop).toBe(0);
    height = 500;
    await act(async () => {
      history.back();
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(location.pathname).toBe("/list");
    height = 5000;
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(el.scrollTop).toBe(1200);

    act(() => go("/other"));
    height = 500;
    await act(async () => {
      history.back();
      await vi.advanceTimersByTimeAsync(50);
    });
    el.dispatchEvent(new Event("pointerdown"));
    height = 5000;
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(el.scrollTop).toBe(0);
  });
});
