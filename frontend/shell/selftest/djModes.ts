// The self-test modes that drive the DJ page and the native engine.
import { invoke, listen } from "../../core/bridge";
import type { Report } from "./modes";
import { canvasColours, samplePeak, sleep, typeInto, waitFor } from "./steps";

/** A meter holding the last peak the engine reported. */
export interface Peak {
  readonly peak: number;
}

export interface SelftestDeck {
  load(track: { id: string; link: string; name?: string; artist?: string; image?: string }): Promise<unknown> | void;
  play(): void;
  pause(): void;
  seek(seconds: number): void;
  position(): number;
  setEffect(name: string | null): void;
  setEffectPad(x: number, y: number): void;
  playSample(pad: number): void;
  preMeter: Peak;
  state: { status?: string; bpm?: number | null; vocals?: unknown[] | null; duration?: number; progress?: number };
}

export interface SelftestEngine {
  decks: [SelftestDeck, SelftestDeck];
  masterMeter: Peak;
  applySettings(settings: Record<string, unknown>): void;
  state: { settings: Record<string, unknown> };
}

declare global {
  interface Window {
    __MORVINK_ENGINE__?: SelftestEngine;
    __MORVINK_SELFTEST_FOLDER__?: string;
    __MORVINK_SELFTEST_STEMS__?: unknown;
  }
}

const engine = (limit = 20000) => waitFor("engine", () => window.__MORVINK_ENGINE__, limit);

/** Modes on the DJ page reload onto it first; true when the caller should stop. */
export function leaveForDj(): boolean {
  if (location.pathname === "/dj") return false;
  location.replace("/dj");
  return true;
}

interface Item {
  id: string;
  status: string;
}

interface StemsProgress {
  status: string;
  seconds?: number | null;
  [field: string]: unknown;
}

async function waitDeck(deck: SelftestDeck, states: string[], limit: number): Promise<string | null> {
  try {
    return await waitFor(
      "deck " + states.join("/"),
      () => (states.includes(deck.state.status ?? "") ? deck.state.status! : null),
      limit,
    );
  } catch {
    return null;
  }
}

export async function djMode(report: Report): Promise<boolean> {
  if (leaveForDj()) return false;
  const e = await engine();
  report.consoleShown = !!document.querySelector(".dj-deck");
  report.decks = document.querySelectorAll(".dj-deck").length;
  const a = e.decks[0];
  const done = (await invoke<Item[]>("downloads_list")).find((i) => i.status === "completed");
  if (done) {
    await a.load({ id: done.id, name: "selftest", artist: "selftest", link: "/api/mp3/" + done.id });
    await waitFor("deck ready", () => a.state.status === "ready", 60000);
    a.play();
    await sleep(2500);
    report.position = a.position();
    report.meters = {
      pre: await samplePeak(() => a.preMeter.peak),
      master: await samplePeak(() => e.masterMeter.peak),
    };
    a.pause();
    if (window.__MORVINK_SELFTEST_STEMS__ !== false) {
      const statuses: string[] = [];
      let final: StemsProgress | null = null;
      const start = Date.now();
      const off = await listen<StemsProgress>("stems", (p) => {
        if (statuses[statuses.length - 1] !== p.status) {
          statuses.push(p.status);
          void invoke("selftest_log", {
            line: `stems ${p.status} at ${((Date.now() - start) / 1000).toFixed(1)}s`,
          }).catch(() => {});
        }
        if (!final && (p.status === "ready" || p.status === "failed")) final = p;
      });
      await invoke("stems_separate", { deck: 0, model: "htdemucs" });
      const got = await waitFor("stems", () => final, 1500000).catch(() => null);
      off();
      report.stems = got ? { ...(got as StemsProgress), statuses } : { status: "timeout", statuses };
      a.play();
      await invoke("audio_send", { message: { type: "stemGains", deck: 0, gains: [0, 1, 1, 1] } });
      await sleep(1500);
      report.withoutVocals = await samplePeak(() => a.preMeter.peak);
      a.pause();
    }
  }
  a.playSample(0);
  await sleep(400);
  report.stemsPanel = !!document.querySelector('[aria-label="Vocal level"]');
  document.cookie = "morvink-locale=en; path=/; max-age=31536000";
  report.cookieJar = document.cookie.includes("morvink-locale=en");
  document.cookie = "morvink-locale=fa; path=/; max-age=31536000";
  return true;
}

interface LibraryTrack {
  id: string;
  title?: string;
  artist?: string;
  duration?: number;
  [field: string]: unknown;
}

const buttonWithText = (root: ParentNode, test: (t: string) => boolean) =>
  [...root.querySelectorAll("button")].find((b) => test(b.textContent ?? ""));

export async function libraryMode(report: Report): Promise<boolean> {
  if (leaveForDj()) return false;
  const e = await engine();
  let finished = false;
  const offScan = await listen<{ finished?: boolean }>("library-scan", (p) => (finished ||= p.finished === true));
  const folder = await invoke<number | string>("library_add_folder", {
    path: window.__MORVINK_SELFTEST_FOLDER__ ?? "",
  });
  await waitFor("scan", () => finished, 30000).catch(() => null);
  offScan();
  const tracks = await invoke<LibraryTrack[]>("library_tracks", { folderId: folder });
  // The library answers durations in milliseconds.
  const seconds = (t: LibraryTrack) =>
    Math.round(t.duration !== undefined ? Number(t.duration) : Number(t.duration_ms ?? 0) / 1000);
  report.folderTracks = tracks.map((t) => `${t.title} | ${t.artist} | ${seconds(t)}s`);
  await sleep(1500);
  const tree = document.querySelector(".dj-browser__sources") ?? document.body;
  report.sources = [...tree.querySelectorAll("button, h2, h3, h4")].map((el) => (el.textContent ?? "").trim());
  buttonWithText(tree, (t) => t.includes("music-test"))?.click();
  await sleep(1500);
  report.rowsShown = document.querySelectorAll(".dj-browser__table .dj-browser__row").length;
  report.rowButtons = {
    analyse: document.querySelectorAll('.dj-browser__table .dj-browser__actions button[title="Analyse"]').length,
    star: document.querySelectorAll(".dj-browser__table .dj-browser__star").length,
  };
  const finals = new Map<string, string>();
  const ids = new Set(tracks.map((t) => t.id));
  const started = Date.now();
  const offAnalysis = await listen<{ id: string; status: string; message?: string | null }>("analysis", (p) => {
    if (p.status === "done") finals.set(p.id, "done");
    if (p.status === "failed") finals.set(p.id, "failed: " + (p.message ?? ""));
  });
  // The bar's button carries the number of songs still to analyse: "Analyse all (2)".
  buttonWithText(document, (t) => /^(Analyse all|آنالیز همه)( \(.*\))?$/.test(t.trim()))?.click();
  const all = await waitFor("analysis", () => [...ids].every((id) => finals.has(id)), 300000).catch(() => null);
  offAnalysis();
  report.analysis = all ? Object.fromEntries(finals) : "timeout";
  report.analysisSeconds = (Date.now() - started) / 1000;
  const first = tracks[0];
  if (first) {
    const r = await fetch("/api/playback/analysis?id=" + encodeURIComponent(first.id));
    const body = (await r.json().catch(() => null)) as { tracks?: Record<string, Record<string, unknown>> } | null;
    const entry = body?.tracks?.[first.id] as
      | {
          features?: Record<string, unknown>;
          beatsMs?: unknown[];
          downbeatsMs?: unknown[];
          vocalRegions?: unknown[];
          audioStartMs?: unknown;
        }
      | undefined;
    report.saved = entry
      ? {
          bpm: entry.features?.bpm,
          energy: entry.features?.energy,
          lufs: entry.features?.integratedLufs,
          beats: entry.beatsMs?.length,
          downbeats: entry.downbeatsMs?.length,
          vocals: entry.vocalRegions?.length,
          start: entry.audioStartMs,
        }
      : body;
    await sleep(1000);
    report.bpmInRow =
      document.querySelector(".dj-browser__table .dj-browser__row td:nth-child(5)")?.textContent ?? null;
    report.analysedTags = document.querySelectorAll(".dj-browser__table .dj-browser__muted").length;
    const a = e.decks[0];
    await a.load({
      id: first.id,
      name: first.title,
      artist: first.artist,
      link: "local-track:" + first.id,
      image: "/api/local-art/" + encodeURIComponent(first.id),
    });
    await waitDeck(a, ["ready", "error"], 60000);
    report.deck = {
      status: a.state.status,
      bpm: a.state.bpm,
      vocals: Array.isArray(a.state.vocals) ? a.state.vocals.length : null,
      seconds: a.state.duration,
    };
    report.saveOfflineShownForLocal =
      !!document.querySelector(".dj-deck") && !!buttonWithText(document, (t) => t.includes("Save offline"));
  }
  await invoke("library_remove_folder", { folderId: folder });
  return true;
}

interface AudioStatus {
  positions: number[];
  playing: boolean[];
  headset_rate?: number | null;
  master_callbacks?: number;
  headset_callback_frames?: number;
  stream_errors?: number;
  headset_underruns?: number;
  [field: string]: unknown;
}

const FX = [
  "echo",
  "pingpong",
  "reverb",
  "flanger",
  "phaser",
  "vibrato",
  "crush",
  "slicer",
  "blast",
  "kick",
  "clap",
  "blower",
  "sweep",
  "roll",
  "brake",
  "reverse",
  "masher",
  "looper",
  "pitcher",
  "speed",
];

interface MidiPort {
  name: string;
  onmidimessage: ((e: { data: Uint8Array }) => void) | null;
}

/** The full run on the DJ page: MIDI, loading both decks, playing, effects, outputs. */
export async function fullRun(report: Report, mode: string): Promise<void> {
  const log = (line: string) => invoke("selftest_log", { line }).catch(() => {});
  const nav = navigator as unknown as {
    requestMIDIAccess?: () => Promise<{ inputs: Map<string, MidiPort>; outputs: Map<string, MidiPort> }>;
  };
  if (nav.requestMIDIAccess) {
    const midi = await nav.requestMIDIAccess();
    const inputs = [...midi.inputs.values()];
    report.midiInputs = inputs.map((p) => p.name);
    report.midiOutputs = [...midi.outputs.values()].map((p) => p.name);
    const test = inputs.find((p) => p.name.includes("Morvink Test"));
    if (test) {
      const got: number[][] = [];
      test.onmidimessage = (e) => got.push([...e.data]);
      await sleep(1500);
      report.midiReceived = got.length;
      report.midiFirst = got[0] ?? null;
      return;
    }
  }
  // The native list holds {id, name} entries; the report keeps the names.
  const devices = (await invoke<{ id?: unknown; name?: unknown }[] | null>("audio_list_outputs")) ?? [];
  const outputs = devices.map((d) => String(d.name ?? ""));
  report.outputs = outputs;
  await log("outputs ok; root children " + (document.getElementById("root")?.childElementCount ?? 0));
  const search = await waitFor("search field", () => document.querySelector<HTMLInputElement>('input[type="search"]'));
  search.focus();
  typeInto(search, "music");
  const loadButtons = (letter: string) =>
    [...document.querySelectorAll("button")].filter((b) =>
      (b.getAttribute("aria-label") ?? "").endsWith(`on deck ${letter}`),
    );
  await waitFor("rows", () => loadButtons("A").length >= 1 && loadButtons("B").length >= 2);
  await log("rows");
  report.searchRows = document.querySelectorAll(".dj-browser [role='row'], .dj-browser tbody tr").length;
  const e = await engine(60000);
  const paths = mode.includes("|") ? mode.split("|") : null;
  if (paths)
    paths.forEach(
      (path, i) => void e.decks[i].load({ id: "local" + i, name: path, artist: "test", link: "file://" + path }),
    );
  else {
    loadButtons("A")[0].click();
    loadButtons("B")[1].click();
  }
  const progress = setInterval(
    () =>
      void log(
        "progress " + e.decks.map((d) => `${d.state.status} ${Number(d.state.progress ?? 0).toFixed(2)}`).join(" / "),
      ),
    20000,
  );
  const started = Date.now();
  // The decks' play buttons.
  const plays = () => [...document.querySelectorAll<HTMLButtonElement>(".dj-btn--play, .dj-panel__play")];
  try {
    await waitFor("both decks loaded", () => plays().length === 2 && plays().every((b) => !b.disabled), 400000);
  } finally {
    clearInterval(progress);
  }
  report.bothDecksLoadedMs = Date.now() - started;
  await log("loaded");
  const canvases = () => [...document.querySelectorAll("canvas")];
  report.waveforms = canvases().map((c) => ({ w: c.width, h: c.height, colours: canvasColours(c) }));
  const ranges = [...document.querySelectorAll<HTMLInputElement>('input[type="range"]')];
  report.sliders = ranges.length;
  for (const r of ranges) if (r.getAttribute("aria-label") === "Volume") typeInto(r, "0.15");
  const xfader = ranges.find((r) => r.getAttribute("aria-label") === "Crossfader");
  if (xfader) typeInto(xfader, "-0.5");
  await sleep(100);
  report.crossfaderAfterMove = xfader?.value ?? null;
  plays()[0].click();
  await sleep(1000);
  const s1 = await invoke<AudioStatus>("audio_status");
  await sleep(3000);
  const s2 = await invoke<AudioStatus>("audio_status");
  report.enginePositionMoved = s2.positions[0] - s1.positions[0];
  report.status = s2;
  report.waveformsWhilePlaying = canvases().map((c) => canvasColours(c));
  const a = e.decks[0];
  a.seek(120);
  report.masterPeakMidSong = await samplePeak(() => e.masterMeter.peak);
  const fxPeaks: Record<string, number> = {};
  for (const name of FX) {
    a.setEffect(name);
    a.setEffectPad(0.6, 0.7);
    fxPeaks[name] = Math.round((await samplePeak(() => e.masterMeter.peak, 12)) * 1000) / 1000;
    a.setEffect(null);
    await sleep(60);
  }
  report.fxPeaks = fxPeaks;
  report.positionAfterFx = a.position();
  const hyper = devices.find((d) => String(d.name ?? "").includes("HyperDisplay"));
  if (hyper) {
    e.applySettings({ ...e.state.settings, headsetDevice: String(hyper.id ?? "") });
    await sleep(1000);
    const s = await invoke<AudioStatus>("audio_status");
    report.headsetAfterSwitch = {
      rate: s.headset_rate,
      callbacks: s.master_callbacks,
      frames: s.headset_callback_frames,
      stillPlaying: s.playing[0],
      errors: s.stream_errors,
      underruns: s.headset_underruns,
    };
    e.applySettings({ ...e.state.settings, headsetDevice: "" });
    await sleep(300);
  }
  plays()[0].click();
  const paused = await invoke<AudioStatus>("audio_status");
  await sleep(2000);
  const later = await invoke<AudioStatus>("audio_status");
  report.coastedAfterPause = later.positions[0] - paused.positions[0];
  report.deckAPausedOn = plays()[0].getAttribute("data-on");
  plays()[1].click();
  await sleep(1500);
  report.deckBPosition = (await invoke<AudioStatus>("audio_status")).positions[1];
  plays()[1].click();
}
