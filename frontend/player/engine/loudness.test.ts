import { describe, expect, it } from "vitest";
import {
  createHtmlAudioGraph,
  limiterSettings,
  PlaybackEngine,
  sanitizeEqualizer,
  songLoudness,
  type AudioGraph,
} from ".";
import type { Track } from "../context";
import { contextWith, crossfadeSession, list } from "../testing/fixture";

/** Audio nodes by hand: each remembers where it is connected and its parameter values. */
class FakeParam {
  value = 0;
  targets: number[] = [];
  setTargetAtTime(v: number) {
    this.targets.push(v);
    this.value = v;
  }
}
class FakeNode {
  out = new Set<FakeNode>();
  gain = new FakeParam();
  constructor(public kind: string) {}
  connect(n: FakeNode) {
    this.out.add(n);
    return n;
  }
  disconnect() {
    this.out.clear();
  }
}
class FakeCompressor extends FakeNode {
  threshold = new FakeParam();
  ratio = new FakeParam();
  knee = new FakeParam();
  attack = new FakeParam();
  release = new FakeParam();
}
class FakeBiquad extends FakeNode {
  type = "";
  frequency = new FakeParam();
  Q = new FakeParam();
}
class FakeContext {
  state = "running";
  currentTime = 0;
  destination = new FakeNode("destination");
  sources: FakeNode[] = [];
  createGain = () => Object.assign(new FakeNode("gain"), { gain: Object.assign(new FakeParam(), { value: 1 }) });
  createDynamicsCompressor = () => new FakeCompressor("compressor");
  createBiquadFilter = () => new FakeBiquad("biquad");
  createMediaElementSource = () => {
    const n = new FakeNode("source");
    this.sources.push(n);
    return n;
  };
  resume = async () => {};
  close = async () => {};
}

/** The node kinds from an element's source to the equalizer's first node. */
function chainOf(ctx: FakeContext, i = 0): FakeNode[] {
  const path: FakeNode[] = [];
  let n: FakeNode | undefined = ctx.sources[i];
  while (n && n.kind !== "biquad") {
    path.push(n);
    n = [...n.out][0];
    if (
      path.length > 1 &&
      path[path.length - 1].kind === "gain" &&
      n?.kind === "gain" &&
      [...n.out][0]?.kind === "biquad"
    ) {
      path.push(n); // the equalizer's preamp
      break;
    }
  }
  return path;
}

function graphRig() {
  let ctx: FakeContext | null = null;
  const Ctor = function () {
    ctx = new FakeContext();
    return ctx;
  } as unknown as new () => AudioContext;
  const graph = createHtmlAudioGraph(Ctor, sanitizeEqualizer(null));
  return { graph, ctx: () => ctx! };
}

const el = () => ({ volume: 1 }) as HTMLMediaElement;
const song = (over: Partial<Track> = {}): Track => ({ id: "s", audioFeatures: { integratedLufs: -20 }, ...over });

describe("loudness of a song", () => {
  const ctx = (over = {}) => contextWith({ playlist: list(["s"]), currentIndex: 0, ...over });
  it.each([
    ["quiet song raised to the normal level, limited", song(), {}, { gainDb: 6, limitBoost: true }],
    ["loud song lowered", song({ audioFeatures: { integratedLufs: -8 } }), {}, { gainDb: -6, limitBoost: false }],
    ["raise clamped at +10 dB", song({ audioFeatures: { integratedLufs: -40 } }), {}, { gainDb: 10, limitBoost: true }],
    ["the loud level", song(), { normalization: { enabled: true, level: "loud" } }, { gainDb: 10, limitBoost: true }],
    ["the quiet level", song(), { normalization: { enabled: true, level: "quiet" } }, { gainDb: 1, limitBoost: true }],
    [
      "an unknown level is normal",
      song(),
      { normalization: { enabled: true, level: "max" } },
      { gainDb: 6, limitBoost: true },
    ],
    [
      "normalisation off",
      song(),
      { normalization: { enabled: false, level: "normal" } },
      { gainDb: 0, limitBoost: false },
    ],
    ["no loudness known", song({ audioFeatures: {} }), {}, { gainDb: 0, limitBoost: false }],
    ["a podcast", song({ type: "persianPodcast" }), {}, { gainDb: 0, limitBoost: false }],
    ["an ad playing", song(), { contentMode: "ad" }, { gainDb: 0, limitBoost: false }],
    [
      "Sing on",
      song(),
      { mixer: { status: "enabled", vocalSource: "v", accompanimentSource: "a", secondaryVolume: 0.3 } },
      { gainDb: 0, limitBoost: false },
    ],
  ])("%s", (_name, track, over, want) => {
    expect(songLoudness(track, ctx(over))).toEqual(want);
  });

  it("takes the prepared analysis when the entry carries no loudness", () => {
    expect(songLoudness(song({ audioFeatures: undefined }), ctx(), (id) => (id === "s" ? -17 : null))).toEqual({
      gainDb: 3,
      limitBoost: true,
    });
    expect(songLoudness(song(), ctx(), () => -30)).toEqual({ gainDb: 6, limitBoost: true });
  });
});

describe("loudness gain and limiter in the graph", () => {
  it("a raised song glides to its gain and gets the limiter once, between the fade and user gains", () => {
    const { graph, ctx } = graphRig();
    const a = el();
    expect(graph.ensureElement(a)).toBe(true);
    expect(chainOf(ctx()).map((n) => n.kind)).toEqual(["source", "gain", "gain", "gain", "gain"]);

    graph.setNormalizationGain(a, 6, true);
    const path = chainOf(ctx());
    expect(path.map((n) => n.kind)).toEqual(["source", "gain", "gain", "gain", "compressor", "gain", "gain"]);
    expect(path[1].gain.targets.at(-1)).toBeCloseTo(10 ** (6 / 20), 10);
    const headroom = path[3];
    const k = path[4] as FakeCompressor;
    expect(headroom.gain.value).toBeCloseTo(10 ** (-1 / 20), 10);
    expect([k.threshold.value, k.ratio.value, k.knee.value, k.attack.value, k.release.value]).toEqual([
      -3, 20, 0, 0.005, 0.1,
    ]);

    // Lowered afterwards: the limiter stays in place but does nothing.
    graph.setNormalizationGain(a, -4, false);
    const after = chainOf(ctx());
    expect(after.map((n) => n.kind)).toEqual(["source", "gain", "gain", "gain", "compressor", "gain", "gain"]);
    expect(after[1].gain.value).toBeCloseTo(10 ** (-4 / 20), 10);
    expect(after[3].gain.value).toBe(1);
    expect([k.threshold.value, k.ratio.value]).toEqual([0, 1]);
    expect(limiterSettings(false)).toMatchObject({ headroom: 1, threshold: 0, ratio: 1 });
    expect(graph.getNormalizationGain(a)).toEqual({ gainDb: -4, limitBoost: false });
  });

  it("a gain set before wiring applies when the element is wired; a lowered song gets no limiter", () => {
    const { graph, ctx } = graphRig();
    const a = el();
    graph.setNormalizationGain(a, -3, false);
    graph.ensureElement(a);
    const path = chainOf(ctx());
    expect(path.map((n) => n.kind)).toEqual(["source", "gain", "gain", "gain", "gain"]);
    expect(path[1].gain.value).toBeCloseTo(10 ** (-3 / 20), 10);
  });
});

describe("the user gain", () => {
  it("is the element's volume while it plays straight to the system, and the chain's gain (volume 1) once wired", () => {
    const { graph, ctx } = graphRig();
    const a = el();
    graph.setUserGain(a, 0.3);
    expect(a.volume).toBe(0.3);
    graph.ensureElement(a);
    expect(a.volume).toBe(1);
    const path = chainOf(ctx());
    expect(path[3].gain.value).toBe(0.3);
    graph.releaseElement(a);
    expect(a.volume).toBe(0.3);
  });
});

describe("the engine applies loudness", () => {
  it("to the current song, again only when it changes, and to the incoming song of a crossfade", () => {
    const calls: [unknown, number, boolean][] = [];
    const graph = {
      ensureElement: () => true,
      isWired: () => true,
      releaseElement: () => {},
      setUserGain: () => {},
      setNormalizationGain: (e: unknown, db: number, boost = false) => void calls.push([e, db, boost]),
      getNormalizationGain: () => ({ gainDb: 0, limitBoost: false }),
      resume: async () => true,
      isRunning: () => true,
      getContextTime: () => 0,
      getState: () => "running",
      subscribeState: () => () => {},
      setBypass: () => {},
      isBypassed: () => false,
      reset: () => {},
      setEqualizer: () => {},
    } as AudioGraph;
    const engine = new PlaybackEngine({
      send: () => {},
      createElement: () =>
        ({ addEventListener() {}, pause() {}, paused: true, currentTime: 0 }) as unknown as HTMLAudioElement,
      graph,
      clock: { now: () => 0, sleep: async () => {} },
      storage: null,
    });
    const playlist = { tracks: [song({ id: "a" }), song({ id: "b", audioFeatures: { integratedLufs: -10 } })] };
    const view = (over = {}) => ({ state: "paused", context: contextWith({ playlist, currentIndex: 0, ...over }) });
    engine.update(view());
    engine.update(view({ position: 3 }));
    expect(calls).toEqual([[engine.primary, 6, true]]);
    engine.update(view({ normalization: { enabled: false, level: "normal" } }));
    expect(calls.at(-1)).toEqual([engine.primary, 0, false]);
    calls.length = 0;
    engine.update(
      view({
        crossfadeSession: crossfadeSession(1, "b"),
      }),
    );
    expect(calls).toEqual([
      [engine.primary, 6, true],
      [engine.spare, -4, false],
    ]);
  });
});
