import { render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { TrackAnalysis } from "./analysis";
import { clearPreparedAnalysis, preparedTrackAnalysis } from "./planner";
import { AutoMixPreparation, CrossfadePreferences, preparationKey, type PreferenceEvent } from "./preferences";
import { DEFAULT_AUTOMIX, DEFAULT_CROSSFADE } from "./settings";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";
import { track } from "./testing/tracks";

const records = new Map<string, TrackAnalysis>(["a", "b", "c"].map((id) => [id, track({ id, bpm: 120 })]));
const page = desktopPage((req, res) => {
  const url = new URL(req.url, "http://x");
  const ids = url.searchParams.getAll("id");
  json(res, 200, {
    tracks: Object.fromEntries(ids.filter((id) => records.has(id)).map((id) => [id, records.get(id)])),
  });
});

describe("crossfade preferences", () => {
  it("hydrates once, keeps the machine's defaults from overwriting, then stores its changes", () => {
    localStorage.setItem("morvink_crossfade_v4", JSON.stringify({ duration: 6.4, outgoingStartPercent: 37 }));
    const sent: PreferenceEvent[] = [];
    const send = (e: PreferenceEvent) => sent.push(e);
    const stored = { ...DEFAULT_CROSSFADE, duration: 6, outgoingStartPercent: 40 };
    const view = render(<CrossfadePreferences settings={DEFAULT_CROSSFADE} send={send} />);
    expect(sent).toEqual([{ type: "HYDRATE_CROSSFADE_SETTINGS", settings: stored }]);
    // the machine has not applied them yet: nothing is written
    view.rerender(<CrossfadePreferences settings={{ ...DEFAULT_CROSSFADE, enabled: false }} send={send} />);
    expect(JSON.parse(localStorage.getItem("morvink_crossfade_v4")!).duration).toBe(6.4);
    view.rerender(<CrossfadePreferences settings={stored} send={send} />);
    view.rerender(<CrossfadePreferences settings={{ ...stored, duration: 4 }} send={send} />);
    expect(JSON.parse(localStorage.getItem("morvink_crossfade_v4")!)).toEqual({ ...stored, duration: 4 });
    expect(sent).toHaveLength(1);
  });
});

describe("automatic mix preparation", () => {
  it("keys up to three distinct entries with their audio identity", () => {
    expect(
      preparationKey([
        { id: "a", audioFeatures: { audioHash: "h", sourceGeneration: 2 } },
        { id: "a" },
        { id: "b" },
        { id: "c" },
        { id: "d" },
      ]),
    ).toBe("a:h:2|b::|c::");
  });

  it("loads three analyses in one request and plans the first two", async () => {
    clearPreparedAnalysis();
    const sent: PreferenceEvent[] = [];
    render(
      <AutoMixPreparation
        automix={DEFAULT_AUTOMIX}
        active
        entries={[{ id: "a" }, { id: "b" }, { id: "c" }]}
        entryDurationSeconds={300}
        effectiveSeconds={10}
        settings={{ crossfadeDuration: 10, crossfadeOutgoingStartPercent: 0, crossfadeIncomingStartPercent: 0 }}
        positionMs={() => 0}
        send={(e) => sent.push(e)}
      />,
    );
    await waitFor(() => expect(sent.filter((e) => e.type === "AUTOMIX.PLAN")).toHaveLength(2));
    const plans = sent.flatMap((e) => (e.type === "AUTOMIX.PLAN" ? [e.plan] : []));
    expect(plans[0]).toBeNull();
    expect([plans[1]?.fromTrackId, plans[1]?.toTrackId]).toEqual(["a", "b"]);
    expect(page.server().seen.map((s) => s.url)).toEqual(["/api/playback/analysis?id=a&id=b&id=c"]);
    expect(preparedTrackAnalysis("c")?.trackId).toBe("c");
    expect(sent[0]).toEqual({ type: "SET_AUTOMIX_SETTINGS", settings: DEFAULT_AUTOMIX });
  });
});
