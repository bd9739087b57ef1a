import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();
vi.mock("../core/bridge", () => ({ invoke: (cmd: string, args?: Record<string, unknown>) => invoke(cmd, args) }));

const { audio, hardware, inOrder, sameOriginAudio, PeakMeter } = await import("./audio");

const turn = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  hardware.seen = 0;
  hardware.during = 0;
});
afterEach(() => vi.restoreAllMocks());

describe("message batches", () => {
  it("sends one call per turn with parallel seen and during, in order", async () => {
    audio({ type: "play", deck: 0, seq: 1 });
    hardware.seen = 7;
    hardware.during = 7;
    audio({ type: "seek", deck: 0, seconds: 1, seq: 2 });
    hardware.during = 0;
    audio({ type: "pause", deck: 1, seq: 3 });
    await turn();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0]).toEqual([
      "audio_send_many",
      {
        messages: [
          { type: "play", deck: 0, seq: 1 },
          { type: "seek", deck: 0, seconds: 1, seq: 2 },
          { type: "pause", deck: 1, seq: 3 },
        ],
        seen: [0, 7, 7],
        during: [0, 7, 0],
      },
    ]);
  });
  it("puts a message queued after the flush into the next call", async () => {
    audio({ type: "a" });
    await Promise.resolve();
    audio({ type: "b" });
    await turn();
    expect(invoke.mock.calls.map((c) => (c[1]!.messages as { type: string }[]).map((m) => m.type))).toEqual([
      ["a"],
      ["b"],
    ]);
  });
  it("logs a rejected batch once with [dj] and does not resend it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    invoke.mockRejectedValueOnce("audio command queue full");
    audio({ type: "a" });
    audio({ type: "b" });
    await turn();
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith("[dj]", "audio command queue full");
    await turn();
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("malformed messages", () => {
  it("drops a message with a non-finite number and keeps the rest of the batch", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    audio({ type: "seek", deck: 0, seconds: Number.NaN, seq: 1 });
    audio({ type: "grid", deck: 0, beats: [0, Number.POSITIVE_INFINITY] });
    audio({ type: "play", deck: 0, seq: 2 });
    await turn();
    expect(invoke.mock.calls[0][1]!.messages).toEqual([{ type: "play", deck: 0, seq: 2 }]);
    expect(error).toHaveBeenCalledWith("[dj] message dropped", "seek");
  });
});

describe("inOrder", () => {
  it("runs a task only after the previous one settled, also after a failure", async () => {
    const order: string[] = [];
    let fail!: (e: unknown) => void;
    const first = inOrder(() => new Promise((_, reject) => (fail = reject)));
    const second = inOrder(async () => {
      order.push("second");
      return 2;
    });
    await turn();
    expect(order).toEqual([]);
    fail("boom");
    await expect(first).rejects.toBe("boom");
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(["second"]);
  });
});

describe("shared pieces", () => {
  it.each([
    ["https://morvink.app/api/mp3/abc?x=1", "/api/mp3/abc?x=1"],
    ["local-track:local:7", "local-track:local:7"],
    ["file:///music/a.mp3", "file:///music/a.mp3"],
    // The native side takes a file path as written: spaces and other letters stay unescaped.
    ["file:///music/deck a/گل.flac", "file:///music/deck a/گل.flac"],
  ])("sameOriginAudio(%s)", (link, want) => expect(sameOriginAudio(link)).toBe(want));
  it("the peak meter writes only the first element", () => {
    const m = new PeakMeter();
    m.peak = 0.5;
    const buffer = new Float32Array([9, 9]);
    m.getFloatTimeDomainData(buffer);
    expect([...buffer]).toEqual([0.5, 9]);
  });
});
