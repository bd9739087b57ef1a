import type { ServerResponse } from "node:http";
import { describe, expect, it } from "vitest";
import type { TrackAnalysis } from "./analysis";
import { QueueAnalysisLoader } from "./analysisLoader";
import type { MixPlan } from "./planner";
import { MixStretcher } from "./stretch";
import { loadSoundReference, loadStretchWindow, STRETCH_WINDOW_BYTES, type DecodeTarget } from "./stretchWindow";
import { desktopPage } from "../../testing/fixture";
import { json, type Seen } from "../../testing/server";
import { track } from "./testing/tracks";

// The stand-in for the local API: analysis records for every asked id, and
// song files answered in ranges of at most 256 KiB as the song cache does.
const CHUNK = 256 * 1024;
const files = new Map<string, Uint8Array>();
const records = new Map<string, TrackAnalysis>();
let analysisStatus = 200;
let analysisDelay = 0;

function serveRange(req: Seen, res: ServerResponse, file: Uint8Array): void {
  const m = /^bytes=(\d+)-(\d*)$/.exec(String(req.headers.range ?? ""));
  if (!m) {
    res.writeHead(200, { "content-length": file.length });
    res.end(Buffer.from(file));
    return;
  }
  const start = Number(m[1]);
  const end = Math.min(file.length - 1, m[2] ? Number(m[2]) : Infinity, start + CHUNK - 1);
  res.writeHead(206, {
    "content-range": `bytes ${start}-${end}/${file.length}`,
    "accept-ranges": "bytes",
    "access-control-expose-headers": "content-length, content-range, accept-ranges",
  });
  res.end(Buffer.from(file.subarray(start, end + 1)));
}

const page = desktopPage(async (req, res) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname === "/api/playback/analysis") {
    if (analysisDelay) await new Promise((ok) => setTimeout(ok, analysisDelay));
    const tracks = Object.fromEntries(
      url.searchParams.getAll("id").flatMap((id) => (records.has(id) ? [[id, records.get(id)]] : [])),
    );
    json(res, analysisStatus, { tracks });
    return;
  }
  const file = files.get(url.pathname);
  if (file) serveRange(req, res, file);
  else json(res, 404, {});
});

const analysisRequests = () => page.server().seen.filter((s) => s.url.startsWith("/api/playback/analysis"));
const ids = (n: number, from = 0) => Array.from({ length: n }, (_v, i) => `t${from + i}`);
const put = (...names: string[]) => names.forEach((id) => records.set(id, track({ id, bpm: 120, seconds: 60 })));

describe("analysis loader", () => {
  it("asks for three ids in one request and gets every record", async () => {
    put("a", "b", "c", "d");
    const loader = new QueueAnalysisLoader();
    const got = await loader.load(["a", "b", "c", "d"].map((id) => ({ id })));
    expect(analysisRequests().map((s) => s.url)).toEqual(["/api/playback/analysis?id=a&id=b&id=c"]);
    expect([...got!.keys()]).toEqual(["a", "b", "c"]);
    expect([...got!.values()].map((r) => r?.trackId)).toEqual(["a", "b", "c"]);
  });

  it("reuses cached records and asks only for the others", async () => {
    put("a", "b", "c");
    const loader = new QueueAnalysisLoader();
    await loader.load([{ id: "a" }, { id: "b" }]);
    const got = await loader.load([{ id: "a", audioHash: "h-a", sourceGeneration: 1 }, { id: "c" }]);
    expect(analysisRequests().map((s) => s.url)).toEqual([
      "/api/playback/analysis?id=a&id=b",
      "/api/playback/analysis?id=c",
    ]);
    expect(got!.get("a")?.trackId).toBe("a");
  });

  it.each([
    ["a record of another song", (id: string) => ({ ...track({ id: "other", bpm: 120 }) }), {}],
    ["a record of another audio file", (id: string) => track({ id, bpm: 120 }), { audioHash: "new-hash" }],
    ["a record of another generation", (id: string) => track({ id, bpm: 120 }), { sourceGeneration: 2 }],
  ])("refuses %s", async (_name, make, expect_) => {
    records.set("x", make("x"));
    const got = await new QueueAnalysisLoader().load([{ id: "x", ...expect_ }]);
    expect(got!.get("x")).toBeNull();
  });

  it("a cached record of another audio file is fetched again", async () => {
    put("a");
    const loader = new QueueAnalysisLoader();
    await loader.load([{ id: "a" }]);
    await loader.load([{ id: "a", audioHash: "changed" }]);
    expect(analysisRequests()).toHaveLength(2);
  });

  it("keeps the 12 most recent records", async () => {
    put(...ids(13));
    const loader = new QueueAnalysisLoader();
    for (let i = 0; i < 13; i += 3) await loader.load(ids(Math.min(3, 13 - i), i).map((id) => ({ id })));
    // t0 was dropped for t12; t1 is still held
    expect([loader.cached("t0"), loader.cached("t1")?.trackId]).toEqual([null, "t1"]);
    page.server().seen = [];
    await loader.load([{ id: "t1" }, { id: "t0" }]);
    expect(analysisRequests().map((s) => s.url)).toEqual(["/api/playback/analysis?id=t0"]);
  });

  it("a newer load supersedes an older one", async () => {
    put("a", "b");
    const loader = new QueueAnalysisLoader();
    analysisDelay = 150;
    try {
      const older = loader.load([{ id: "a" }]);
      await new Promise((ok) => setTimeout(ok, 30));
      const newer = loader.load([{ id: "b" }]);
      expect(await older).toBeNull();
      expect((await newer)!.get("b")?.trackId).toBe("b");
    } finally {
      analysisDelay = 0;
    }
  });

  it("a failed answer gives null for every asked id", async () => {
    put("a", "b");
    analysisStatus = 503;
    try {
      const got = await new QueueAnalysisLoader().load([{ id: "a" }, { id: "b" }]);
      expect([...got!.entries()]).toEqual([
        ["a", null],
        ["b", null],
      ]);
    } finally {
      analysisStatus = 200;
    }
  });
});

describe("stretch window", () => {
  const MiB = 1024 * 1024;
  const file = (name: string, bytes: number) => {
    const data = new Uint8Array(bytes);
    for (let i = 0; i < bytes; i++) data[i] = (i * 31 + (i >> 10)) & 0xff;
    files.set(`/api/mp3/${name}`, data);
    return data;
  };
  // A decoder that needs the whole file when `whole` is set; it turns each
  // byte into one sample so that the test can see which bytes arrived.
  const decoder = (whole: number | null): DecodeTarget & { seen: Uint8Array[] } => {
    const seen: Uint8Array[] = [];
    return {
      seen,
      sampleRate: 1000,
      async decodeAudioData(buf: ArrayBuffer) {
        const bytes = new Uint8Array(buf);
        seen.push(bytes);
        if (whole !== null && bytes.length !== whole) throw new Error("EncodingError");
        const data = Float32Array.from(bytes.subarray(0, 200_000), (b) => (b - 128) / 128);
        return {
          length: data.length,
          numberOfChannels: 1,
          sampleRate: 1000,
          getChannelData: () => data,
        } as unknown as AudioBuffer;
      },
    };
  };
  const same = (a: Uint8Array, b: Uint8Array) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
  const mp3Requests = (name: string) => page.server().seen.filter((s) => s.url === `/api/mp3/${name}`);

  it("reads 5 MiB in successive 256-KiB ranges, each starting where the last ended", async () => {
    const data = file("six", 6 * MiB);
    const target = decoder(null);
    const w = await loadStretchWindow("/api/mp3/six", target);
    const ranges = mp3Requests("six").map((s) => s.headers.range);
    expect(ranges).toHaveLength(20);
    expect(ranges[0]).toBe("bytes=0-5242879");
    expect(ranges[19]).toBe(`bytes=${19 * CHUNK}-5242879`);
    expect(same(target.seen[0], data.subarray(0, STRETCH_WINDOW_BYTES))).toBe(true);
    // 130 s kept at the decoder's rate, a mono song on both sides
    expect(w!.seconds).toBe(130);
    expect(w!.left).toBe(w!.right);
    expect(w!.left[1]).toBe(Math.round(((data[1] - 128) / 128) * 32767));
  });

  it("a short file stops at its end", async () => {
    file("short", MiB + 10);
    await loadStretchWindow("/api/mp3/short", decoder(null));
    expect(mp3Requests("short")).toHaveLength(5);
  });

  it.each([
    ["a file of 12 MiB whose head does not decode is read whole", 12, 20 + 48, true],
    ["a file over 15 MiB whose head does not decode is not stretched", 16, 20, false],
  ])("%s", async (_name, mib, requests, held) => {
    const name = `big${mib}`;
    const data = file(name, mib * MiB);
    const target = decoder(data.length);
    const w = await loadStretchWindow(`/api/mp3/${name}`, target);
    expect(mp3Requests(name)).toHaveLength(requests);
    expect(w !== null).toBe(held);
    if (held) expect(same(target.seen[1], data)).toBe(true);
  });

  it("a failed answer fails the read", async () => {
    await expect(loadStretchWindow("/api/mp3/missing", decoder(null))).rejects.toThrow("stretch_read_failed");
  });

  // the outgoing song's sound around its mix: the file read whole, the asked stretch kept
  it.each([
    ["the middle of a song", 3, 50, 20, 50, 70, false],
    ["a stretch past the song's end, which it holds up to there", 3, 190, 60, 190, 200, true],
  ])("a reference of %s", async (_name, mib, from, seconds, start, end, toEnd) => {
    const name = `ref${from}`;
    const data = file(name, mib * MiB);
    const ref = await loadSoundReference(`/api/mp3/${name}`, decoder(data.length), from, seconds);
    expect(mp3Requests(name)).toHaveLength(12);
    expect([ref!.fromSeconds, ref!.fromSeconds + ref!.left.length / 1000, ref!.toEnd]).toEqual([start, end, toEnd]);
    expect(ref!.left[0]).toBe(Math.round(((data[start * 1000] - 128) / 128) * 32767));
  });

  it("a file over 15 MiB has no reference", async () => {
    file("ref-big", 16 * MiB);
    expect(await loadSoundReference("/api/mp3/ref-big", decoder(null), 10, 20)).toBeNull();
  });
});

describe("stretch preparation", () => {
  it("loads the module by its versioned address and the window, after which the plan can be stretched", async () => {
    const data = new Uint8Array(3 * 1024 * 1024).map((_v, i) => i & 0xff);
    files.set("/api/mp3/prep", data);
    const modules: string[] = [];
    const ctx = {
      sampleRate: 1000,
      audioWorklet: { addModule: async (url: string) => void modules.push(url) },
      decodeAudioData: async (buf: ArrayBuffer) => {
        const samples = new Float32Array(buf.byteLength / 8);
        return {
          length: samples.length,
          numberOfChannels: 2,
          sampleRate: 1000,
          getChannelData: () => samples,
        } as unknown as AudioBuffer;
      },
    } as unknown as AudioContext;
    const stretcher = new MixStretcher(ctx);
    const plan = {
      toTrackId: "prep",
      beatmatched: true,
      incomingRate: 0.97,
      durationSeconds: 10,
      incomingCueMs: 10000,
      commonBpm: 120,
    } as MixPlan;
    expect(stretcher.canStretch(plan)).toBe(false);
    expect(await stretcher.prepareStretch("prep", "/api/mp3/prep")).toBe(true);
    expect(modules).toEqual(["/audio/mix-stretch-worklet.js?v=47637f8088"]);
    expect(stretcher.canStretch(plan)).toBe(true);
    // the window holds 3 MiB / 8 = 393 s, cut to 130: a cue beyond it cannot be stretched
    expect(stretcher.canStretch({ ...plan, incomingCueMs: 125000 })).toBe(false);
  });
});
