// Downloads page benchmark: a queue of 300 entries (3 downloading, the rest
// waiting, paused, failed or done) rendered once, then the time from one
// "downloads" progress event to the page's committed update (median of 200
// events). Goal: a progress event within 16 ms. Prints its measurements.
import { act, render } from "@testing-library/react";
import { availableParallelism } from "node:os";
import { it } from "vitest";
import { LocaleProvider } from "../../frontend/core/i18n";
import { DownloadsView } from "../../frontend/desktop/DownloadsPage";
import type { Item } from "../../frontend/desktop/downloads";
import { installShell, shell } from "../../frontend/testing/shell";

const STATUSES: Item["status"][] = ["downloading", "pending", "paused", "failed", "completed"];

function queue(step: number): Item[] {
  return Array.from({ length: 300 }, (_, i) => ({
    id: "t" + i,
    title: "Song number " + i,
    artist: "Artist " + (i % 17),
    source: "/api/mp3/t" + i,
    track: { id: "t" + i, images: "/cover/" + i + ".jpg" },
    status: i < 3 ? "downloading" : STATUSES[1 + (i % 4)],
    progress: i < 3 ? (step % 100) / 100 : i % 4 === 3 ? 1 : 0.1,
    error: null,
    has_art: false,
  }));
}

it("downloads page", async () => {
  installShell();
  render(
    <LocaleProvider locale="en">
      <DownloadsView />
    </LocaleProvider>,
  );
  await act(async () => shell.event("downloads", queue(0)));
  const times: number[] = [];
  for (let step = 1; step <= 220; step++) {
    const payload = queue(step);
    const t = performance.now();
    act(() => shell.event("downloads", payload));
    times.push(performance.now() - t);
  }
  const rest = times.slice(20).sort((a, b) => a - b);
  const median = rest[rest.length >> 1];
  const p95 = rest[Math.floor(rest.length * 0.95)];
  console.log(
    `[bench] desktop_downloads cores=${availableParallelism()} entries=300 rows=${document.querySelectorAll(".download-row").length} ` +
      `progress_event_ms median=${median.toFixed(2)} p95=${p95.toFixed(2)} goal<=16`,
  );
});
