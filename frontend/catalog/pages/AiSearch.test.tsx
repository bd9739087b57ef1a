// The conversational search block against a loopback service: recent AI
// searches, asking, refreshing, the answer's notes and saving as a playlist.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Toaster } from "sonner";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Cookies } from "../../core/cookies";
import { LocaleProvider } from "../../core/i18n";
import { AuthProvider } from "../../core/session/AuthProvider";
import { SessionController } from "../../core/session/session";
import { CatalogFrame } from "../CatalogFrame";
import {
  AI_EXAMPLES,
  AiSearch,
  aiAnswerNotes,
  aiContinuationOf,
  aiHistoryEntries,
  aiMessages,
  drawExamples,
} from "./AiSearch";
import { setCatalogPlayback, type PlayableList } from "../playback";
import { desktopPage } from "../../testing/fixture";
import { json } from "../../testing/server";

const song = (id: string) => ({ id, type: "track", name: `Song ${id}`, artists: [{ name: "A" }] });
let history: { status: number; body: unknown } = { status: 200, body: { entries: [] } };
let answers: { status: number; body: unknown }[] = [];
let addFailed = 0;
const page = desktopPage((req, res) => {
  const path = req.url.split("?")[0];
  if (path === "/api/v3/user/validate") return json(res, 200, { user: [{ id: 7, name: "U" }] });
  if (path === "/api/morvink/ai/history") return json(res, history.status, history.body);
  if (path === "/api/morvink/ai/search") {
    const a = answers.shift() ?? { status: 500, body: {} };
    return json(res, a.status, a.body);
  }
  if (path === "/api/user/createPlaylistV2") return json(res, 200, { success: true, playlist: { id: "91" } });
  if (path === "/api/morvink/tracks/addToPlaylist") {
    const n = JSON.parse(req.body).trackIds.length;
    const failed = addFailed;
    addFailed = 0;
    return json(res, 200, { success: true, added: n - failed, duplicates: 0, failed });
  }
  json(res, 200, {});
});
const seen = (path: string) => page.server().seen.filter((s) => s.url.split("?")[0] === path);
const bodies = (path: string) => seen(path).map((s) => JSON.parse(s.body));

afterEach(cleanup);
beforeEach(() => {
  Cookies.set("token", "tok");
  history = { status: 200, body: { entries: [] } };
  answers = [];
});

function block() {
  render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <LocaleProvider locale="en">
        <AuthProvider controller={new SessionController()}>
          <CatalogFrame>
            <AiSearch title="Ask Morvink" />
          </CatalogFrame>
          <Toaster />
        </AuthProvider>
      </LocaleProvider>
    </SWRConfig>,
  );
}

async function ask(text: string) {
  fireEvent.change(await screen.findByPlaceholderText("Describe the music you want"), { target: { value: text } });
  fireEvent.click(screen.getByRole("button", { name: "Search" }));
}

describe("recent AI searches", () => {
  it("show as cards that reopen their stored result; a failed history says so", async () => {
    history = {
      status: 200,
      body: {
        entries: [
          {
            id: "h1",
            title: "Rainy piano",
            prompt: "calm piano",
            result: { title: "Rainy piano", items: [song("p1"), song("p2")] },
          },
          { id: "h2" },
        ],
      },
    };
    block();
    fireEvent.click(await screen.findByRole("button", { name: "Rainy piano" }));
    expect(await screen.findByText("Song p2")).toBeTruthy();
    expect(screen.getByText("Recent searches")).toBeTruthy();
    expect(seen("/api/morvink/ai/history")[0].headers.authorization).toBe("tok");
    cleanup();
    history = { status: 503, body: {} };
    block();
    expect(await screen.findByText("Recent searches are temporarily unavailable.")).toBeTruthy();
  });

  it.each([
    [
      { entries: [{ id: 1, prompt: "  a long request  ", result: {} }] },
      [{ id: "1", title: "a long request", prompt: "  a long request  " }],
    ],
    [
      {
        entries: [
          { id: "x", title: "T", prompt: "p", result: null },
          { title: "no id", result: {} },
        ],
      },
      [],
    ],
    [{ entries: "nope" }, []],
    [null, []],
  ])("entries of %j", (body, want) => {
    expect(aiHistoryEntries(body).map(({ id, title, prompt }) => ({ id, title, prompt }))).toEqual(want);
  });
});

describe("asking", () => {
  it("an answer lists its songs with its notes, reloads the history, and refreshes with its token", async () => {
    answers = [
      {
        status: 200,
        body: {
          title: "Morning run",
          items: [song("r1"), song("r2")],
          refreshToken: "rt1",
          complete: false,
          requested: 5,
          mediaType: "track",
        },
      },
      { status: 200, body: { items: [], refreshToken: "rt2" } },
    ];
    block();
    await ask("upbeat running songs");
    expect(await screen.findByText("Song r2")).toBeTruthy();
    expect(screen.getByText("Found 2 of 5 requested tracks; the result is incomplete.")).toBeTruthy();
    await waitFor(() => expect(seen("/api/morvink/ai/history")).toHaveLength(2));
    expect(bodies("/api/morvink/ai/search")[0]).toMatchObject({ locale: "en", prompt: "upbeat running songs" });
    expect(bodies("/api/morvink/ai/search")[0].refreshToken).toBeUndefined();
    fireEvent.click(screen.getByRole("button", { name: "Refresh with different results" }));
    expect(
      await screen.findByText("No new tracks matched these conditions. Change your request to find more results."),
    ).toBeTruthy();
    expect(bodies("/api/morvink/ai/search")[1]).toMatchObject({ prompt: "upbeat running songs", refreshToken: "rt1" });
    expect(screen.getByText("Song r1")).toBeTruthy();
    // played, the list carries what the player continues it with
    const played: PlayableList[] = [];
    setCatalogPlayback({ playList: (l) => played.push(l), enqueue: () => {}, playNext: () => {} });
    fireEvent.doubleClick(screen.getByText("Song r2").closest("[data-selectable-row]")!);
    setCatalogPlayback(null);
    expect(played[0]).toMatchObject({
      id: "morvink-ai-result:r1,r2",
      name: "Morning run",
      aiContinuation: { prompt: "upbeat running songs", refreshToken: "rt1" },
    });
  });

  it.each([
    [
      { status: 429, body: { code: "AI_DAILY_LIMIT_REACHED" } },
      "You have reached your daily Morvink AI limit. Please try again tomorrow.",
    ],
    [{ status: 429, body: { error: "Slow down" } }, "Slow down"],
    [{ status: 500, body: {} }, "Search unavailable"],
    [
      { status: 200, body: { items: [song("u1")], historySaved: false } },
      "This search could not be saved to your history.",
    ],
  ])("answer %j shows its text", async (a, text) => {
    answers = [a];
    block();
    await ask("anything");
    expect(await screen.findByText(text)).toBeTruthy();
    // without a refresh token there is nothing to refresh
    expect(screen.queryByRole("button", { name: "Refresh with different results" })).toBeNull();
    if (a.status === 200) expect(seen("/api/morvink/ai/history")).toHaveLength(1);
  });

  it("saving as a playlist creates one private playlist; a second press completes it", async () => {
    answers = [
      { status: 200, body: { title: "Focus", message: "m".repeat(400), items: [song("f1"), song("f2"), song("f3")] } },
    ];
    addFailed = 2;
    block();
    await ask("focus music");
    fireEvent.click(await screen.findByRole("button", { name: "Save as playlist" }));
    expect(await screen.findByText("2 tracks were not added. Press + again to complete this playlist.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save as playlist" }));
    expect(await screen.findByText("3 songs added to “Focus”")).toBeTruthy();
    const created = bodies("/api/user/createPlaylistV2");
    expect(created).toHaveLength(1);
    expect(created[0]).toMatchObject({ title: "Focus", isPublic: false, userId: "7" });
    expect(created[0].description).toHaveLength(300);
    expect(bodies("/api/morvink/tracks/addToPlaylist").map((b) => b.playlistId)).toEqual(["91", "91"]);
  });
});

describe("answer rules", () => {
  it("four distinct examples drawn from the twelve", () => {
    const picks = drawExamples(() => 0.99);
    expect(picks).toHaveLength(4);
    expect(new Set(picks.map((p) => p.en)).size).toBe(4);
    expect(AI_EXAMPLES).toHaveLength(12);
    expect(drawExamples(() => 0)).not.toEqual(drawExamples(() => 0.99));
  });

  it.each([
    [{ refreshToken: "t" }, { prompt: "p", refreshToken: "t" }],
    [
      { refreshToken: "t", mediaType: "track" },
      { prompt: "p", refreshToken: "t" },
    ],
    [{ refreshToken: "t", mediaType: "podcast" }, undefined],
    [{ refreshToken: "" }, undefined],
    [{}, undefined],
  ])("continuation of %j", (answer, want) => {
    expect(aiContinuationOf(answer, "p")).toEqual(want);
  });

  it.each([
    [
      { complete: false, requested: 3, items: [{}], mediaType: "podcast" },
      ["Found 1 of 3 requested podcasts; the result is incomplete."],
    ],
    [{ complete: true, requested: 3, items: [{}] }, []],
    [{ complete: false, items: [] }, []],
    [{ historySaved: false }, ["This search could not be saved to your history."]],
  ])("notes of %j", (answer, want) => {
    expect(aiAnswerNotes(answer, aiMessages.en)).toEqual(want);
  });
});
