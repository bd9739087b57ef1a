// The self-test modes that drive the page frame and the service requests.
import { localArtAddress } from "../../core/address";
import { invoke } from "../../core/bridge";
import { Cookies } from "../../core/cookies";
import { markedPlaylists, SELFTEST_MARK } from "./cleanup";
import { firstOfKind, firstSong, plainId, searchMusic, sleep, textOf, visit, waitFor } from "./steps";

export type Report = Record<string, unknown>;

const JSON_HEADERS = { "content-type": "application/json" };
/** A service path that takes a JSON body, for the POST calls. */
export const JSON_POST_PATH = "/api/morvink/ai/search";
export const SELFTEST_PLAYLIST = "selftest " + SELFTEST_MARK;

function xhr(method: string, path: string, body?: string): Promise<string> {
  return new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.open(method, path);
    if (body !== undefined) r.setRequestHeader("content-type", "application/json");
    r.onloadend = () => resolve(`${r.status} ${String(r.responseText ?? "").slice(0, 90)}`);
    r.send(body ?? null);
  });
}

async function call(path: string, init?: RequestInit): Promise<string> {
  try {
    const r = await fetch(path, init);
    return `${r.status} ${(await r.text()).slice(0, 90)}`;
  } catch (e) {
    return "failed " + String(e);
  }
}

async function currentName(): Promise<string | null> {
  try {
    const r = await fetch("/api/v3/user/validate");
    const body = (await r.json()) as { user?: { name?: unknown }[] };
    const name = body.user?.[0]?.name;
    return typeof name === "string" ? name : null;
  } catch {
    return null;
  }
}

/** Every request kind through the bridge; the account's name is put back and the playlist is marked. */
export async function callsMode(report: Report): Promise<void> {
  const empty = "{}";
  const body = JSON.stringify({ query: "music", source: "selftest" });
  report.xhrGet = await xhr("GET", "/api/v3/search?q=music");
  report.xhrPostEmpty = await xhr("POST", JSON_POST_PATH, empty);
  report.xhrPostBody = await xhr("POST", JSON_POST_PATH, body);
  report.fetchPostEmpty = await call(JSON_POST_PATH, { method: "POST", headers: JSON_HEADERS, body: empty });
  report.fetchPostBody = await call(JSON_POST_PATH, { method: "POST", headers: JSON_HEADERS, body });
  const name = await currentName();
  report.fetchPut = await call("/api/user/profile/update", {
    method: "PUT",
    headers: JSON_HEADERS,
    body: JSON.stringify({ name: "x" }),
  });
  if (name !== null)
    report.nameRestored = await call("/api/user/profile/update", {
      method: "PUT",
      headers: JSON_HEADERS,
      body: JSON.stringify({ name }),
    });
  report.fetchDelete = await call("/api/user/favorite", { method: "DELETE", headers: JSON_HEADERS, body: empty });
  report.likeRoute = await call("/api/user/save/track?userId=selftest&trackId=selftest");
  report.createPlaylist = await xhr("POST", "/api/user/createPlaylistV2", JSON.stringify({ name: SELFTEST_PLAYLIST }));
}

function pageRecord(path: string, extra: (main: Element) => Report, n: number): Report {
  const main = document.querySelector("main") ?? document.body;
  const text = (main as HTMLElement).innerText ?? main.textContent ?? "";
  return {
    path,
    chars: text.length,
    images: main.querySelectorAll("img").length,
    downloadAll: [...document.querySelectorAll(".primary-actions button")].some((b) =>
      b.textContent?.includes("Download all"),
    ),
    ...extra(main),
    text: textOf(text, n),
  };
}

/** Pages with the user's session, and removal of test playlists of earlier runs. */
export async function signedInMode(report: Report): Promise<void> {
  const token = Cookies.get("token");
  report.hasToken = !!token;
  if (!token) return;
  const headers = { authorization: token };
  const validate = await fetch("/api/v3/user/validate", { headers });
  const user = ((await validate.json().catch(() => ({}))) as { user?: { id?: unknown }[] }).user?.[0];
  report.signedInUser = user?.id !== undefined && user?.id !== null;
  const results = await searchMusic();
  const ids = {
    song: firstSong(results)?.song.id,
    album: firstOfKind(results, "album")?.id,
    artist: firstOfKind(results, "artist")?.id,
    playlist: firstOfKind(results, "playlist")?.id,
  };
  report.ids = ids;
  const pages: Report[] = [];
  for (const [kind, id] of [
    ["album", ids.album],
    ["artist", ids.artist],
  ] as const) {
    if (!id) continue;
    const path = `/${kind}/${encodeURIComponent(plainId(id))}`;
    await visit(path, 12000);
    pages.push(pageRecord(path, () => ({ ticks: document.querySelectorAll('[aria-label="Downloaded"]').length }), 60));
  }
  report.pages = pages;
  const library = await fetch("/api/v3/user/library", { headers });
  const marked = markedPlaylists(await library.json().catch(() => null));
  const cleanup: number[] = [];
  for (const id of marked) {
    const r = await fetch("/api/v3/playlist-morvink/delete", {
      method: "POST",
      headers: { ...headers, ...JSON_HEADERS },
      body: JSON.stringify({ id }),
    });
    cleanup.push(r.status);
  }
  report.cleanup = cleanup;
}

function mediaEvent(el: HTMLMediaElement, name: string, limit: number): Promise<boolean> {
  return new Promise((resolve) => {
    const t = setTimeout(() => resolve(false), limit);
    el.addEventListener(
      name,
      () => {
        clearTimeout(t);
        resolve(true);
      },
      { once: true },
    );
  });
}

/** Web-view capabilities, address read-back and streaming. */
export async function capsMode(report: Report): Promise<void> {
  const a = document.createElement("audio");
  a.setAttribute("src", "/api/mp3/selftest");
  const b = document.createElement("audio");
  b.src = "/api/mp3/selftest";
  const img = document.createElement("img");
  img.src = "/api/image?url=selftest";
  report.sourceReadback = {
    attribute: a.getAttribute("src"),
    property: b.src,
    propertyAttribute: b.getAttribute("src"),
    image: img.getAttribute("src"),
  };
  a.removeAttribute("src");
  let notification: unknown;
  try {
    notification = await invoke("plugin:notification|is_permission_granted");
  } catch (e) {
    notification = String(e);
  }
  const w = window as unknown as Record<string, unknown>;
  report.caps = {
    secure: window.isSecureContext,
    mic: typeof navigator.mediaDevices?.getUserMedia === "function",
    audioContext: typeof (w.AudioContext ?? w.webkitAudioContext),
    media: "mediaSession" in navigator,
    share: typeof navigator.share === "function",
    clipboard: !!navigator.clipboard,
    fullscreen: typeof document.documentElement.requestFullscreen === "function",
    standalone: window.matchMedia?.("(display-mode: standalone)").matches ?? false,
    worker: typeof w.Worker,
    idb: typeof w.indexedDB,
    midi: typeof (navigator as { requestMIDIAccess?: unknown }).requestMIDIAccess === "function",
    notification,
  };
  const first = firstSong(await searchMusic());
  if (!first) return;
  const el = document.createElement("audio");
  el.muted = true;
  const events: Record<string, number> = { waiting: 0, stalled: 0, error: 0, seeked: 0 };
  for (const name of Object.keys(events)) el.addEventListener(name, () => events[name]++);
  const start = Date.now();
  const ready = mediaEvent(el, "canplay", 30000);
  el.src = first.stream;
  report.startMs = (await ready) ? Date.now() - start : null;
  try {
    await el.play();
  } catch (e) {
    report.playError = String(e);
  }
  await sleep(25000);
  report.after25s = {
    time: el.currentTime,
    duration: el.duration,
    events: { ...events },
    networkState: el.networkState,
  };
  const seekStart = Date.now();
  const seeked = mediaEvent(el, "seeked", 20000);
  el.currentTime = (el.duration || 0) * 0.7;
  report.seekMs = (await seeked) ? Date.now() - seekStart : null;
  await sleep(4000);
  report.afterSeek = { time: el.currentTime, events: { ...events } };
  el.pause();
}

interface Item {
  id: string;
  status: string;
  progress: number;
  error?: string | null;
  has_art?: boolean;
}

const list = () => invoke<Item[]>("downloads_list");

/** The downloads queue, answers from finished downloads, and the picture fallback. */
export async function downloadsMode(report: Report): Promise<void> {
  const first = firstSong(await searchMusic());
  if (!first) throw new Error("no song found");
  const id = "selftest-" + String(first.song.id);
  await invoke("downloads_add", {
    items: [{ id, title: "selftest", artist: "selftest", source: first.stream, track: { id: first.song.id } }],
  });
  await sleep(4000);
  await invoke("downloads_pause", { ids: [id] });
  await sleep(500);
  const paused = (await list()).find((i) => i.id === id);
  report.paused = paused ? { status: paused.status, progress: paused.progress } : null;
  await invoke("downloads_resume", { ids: [id] });
  let finished: Item | null = null;
  for (const start = Date.now(); Date.now() - start < 240000; await sleep(1000)) {
    const item = (await list()).find((i) => i.id === id);
    if (item && (item.status === "completed" || item.status === "failed")) {
      finished = item;
      break;
    }
  }
  report.finished = finished ? { status: finished.status, error: finished.error ?? null } : null;
  const range = await fetch(first.stream, { headers: { range: "bytes=0-1023" } });
  const bytes = (await range.arrayBuffer()).byteLength;
  report.hasArt = finished?.has_art ?? false;
  if (finished?.has_art) {
    const art = await fetch(localArtAddress(id));
    report.art = `${art.status} ${art.headers.get("content-type")} ${(await art.arrayBuffer()).byteLength}`;
  }
  const img = document.createElement("img");
  img.src = "/api/image?url=selftest-missing";
  document.body.append(img);
  await sleep(3000);
  report.brokenImageNow = img.getAttribute("src");
  img.remove();
  report.localRange = { status: range.status, range: range.headers.get("content-range"), bytes };
  const audio = document.createElement("audio");
  audio.src = first.stream;
  report.audioSrc = audio.src.slice(0, 40);
  report.audioElement = await new Promise<string>((resolve) => {
    const t = setTimeout(() => resolve("timeout"), 15000);
    audio.addEventListener("canplay", () => {
      clearTimeout(t);
      resolve(`canplay ${Math.round(audio.duration)}s`);
    });
    audio.addEventListener("error", () => {
      clearTimeout(t);
      resolve("error " + (audio.error?.message ?? ""));
    });
  });
  await invoke("downloads_remove", { ids: [id] });
  report.afterRemove = (await list()).filter((i) => i.id === id).length;
}

/** The catalogue frame under the window chrome. */
export async function shellMode(report: Report): Promise<void> {
  report.player = !!(await waitFor("player", () => document.querySelector(".player-bar"), 20000));
  report.rail = [...document.querySelectorAll("a[href^='/']")].slice(0, 25).map((a) => a.getAttribute("href"));
  report.bodyFont = getComputedStyle(document.body).fontFamily.slice(0, 40);
  report.background = getComputedStyle(document.body).backgroundColor;
  await visit("/search");
  const field = await waitFor(
    "search field",
    () =>
      document.querySelector<HTMLInputElement>('input[type="search"], input[role="searchbox"], input[name="search"]'),
    20000,
  ).catch(() => null);
  if (field) {
    await sleep(3000);
    const chrome = document.querySelector(".window-chrome");
    report.chromeHeight = chrome ? getComputedStyle(chrome).height : null;
    const r = field.getBoundingClientRect();
    const cx = r.left + r.width / 2;
    const hits = [r.top + 2, r.top + r.height / 2, r.bottom - 2].map((y) => {
      const top = document.elementsFromPoint(cx, y).find((el) => !el.closest(".notification-layer"));
      if (!top) return null;
      if (top === field || field.contains(top) || (top.tagName === "LABEL" && top.contains(field))) return "input";
      return `${top.tagName.toLowerCase()}.${String(top.className).slice(0, 60)}`;
    });
    report.searchBox = {
      rect: [r.left, r.top, r.width, r.height].map(Math.round),
      hits,
    };
  }
  const album = firstOfKind(await searchMusic(), "album")?.id;
  const pages: Report[] = [];
  for (let i = 0; album && i < 2; i++) {
    const path = "/album/" + encodeURIComponent(album);
    await visit(path, 20000);
    pages.push(
      pageRecord(
        path,
        () => ({
          actions: document.querySelector(".primary-actions")?.children.length ?? 0,
          inHeader: !!document.querySelector("header .primary-actions"),
          rows: document.querySelectorAll('[role="row"]').length,
        }),
        120,
      ),
    );
  }
  report.pages = pages;
}
