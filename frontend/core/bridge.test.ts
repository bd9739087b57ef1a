// The page side of the bridge: the shell's injected script (loaded here from
// platform/shell/bridge.js) together with the client module, against a
// scripted native message handler.
import { beforeEach, describe, expect, it } from "vitest";
import { Channel, invoke, isDesktop, listen, schemeUrl } from "./bridge";
import { installShell, shell } from "../testing/shell";

const ipc = () => window.__MORVINK_IPC__!;

describe("desktop bridge", () => {
  beforeEach(() => {
    installShell();
    shell.reset();
  });

  it("sets the presence flag and the scheme address", () => {
    expect(isDesktop()).toBe(true);
    expect(schemeUrl("morvink-api", "/api/v3/x?y=1")).toBe("morvink-api://localhost/api/v3/x?y=1");
    expect(schemeUrl("morvink-api")).toBe("morvink-api://localhost/");
  });

  it("resolves with the value and rejects with the bare error text", async () => {
    shell.answer = (m) =>
      m.cmd === "analysis_pause" ? { ok: true, value: true } : { ok: false, error: "Command nope not found" };
    await expect(invoke("analysis_pause", { paused: true })).resolves.toBe(true);
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    expect(shell.posted[0]).toEqual({ cmd: "analysis_pause", args: { paused: true } });
  });

  it("tells a self-test observer each command's name, outcome and arguments", async () => {
    const seen: unknown[] = [];
    window.__MORVINK_SELFTEST_OBSERVE__ = (cmd, outcome, args) => seen.push([cmd, outcome, args]);
    try {
      shell.answer = (m) =>
        m.cmd === "audio_send_many" ? { ok: true, value: null } : { ok: false, error: "Command nope not found" };
      await invoke("audio_send_many", { messages: [{ type: "play" }], seen: [7], during: [7] });
      await expect(invoke("nope")).rejects.toBe("Command nope not found");
    } finally {
      delete window.__MORVINK_SELFTEST_OBSERVE__;
    }
    expect(seen).toEqual([
      ["audio_send_many", "ok", { messages: [{ type: "play" }], seen: [7], during: [7] }],
      ["nope", "Command nope not found", {}],
    ]);
  });

  it("passes channels by reference and delivers their messages in order", async () => {
    const got: unknown[] = [];
    const ch = new Channel<number>((m) => got.push(m));
    await invoke("audio_subscribe", { onReport: ch });
    expect(shell.posted[0].args).toEqual({ onReport: `__CHANNEL__:${ch.id}` });
    for (let i = 0; i < 5; i++)
      expect((ipc() as unknown as { _channel: (id: number, m: unknown) => boolean })._channel(ch.id, i)).toBe(true);
    expect(got).toEqual([0, 1, 2, 3, 4]);
    ch.close();
    expect((ipc() as unknown as { _channel: (id: number, m: unknown) => boolean })._channel(ch.id, 9)).toBe(false);
  });

  it("delivers events to listeners until they unsubscribe", async () => {
    const seen: unknown[] = [];
    const off = await listen<boolean>("analysis-paused", (p) => seen.push(p));
    const deliver = (ipc() as unknown as { _event: (e: string, p: unknown) => void })._event;
    deliver("analysis-paused", true);
    deliver("other", 1);
    off();
    deliver("analysis-paused", false);
    expect(seen).toEqual([true]);
  });

  it("marks raw byte payloads", async () => {
    await ipc().invoke("app_log", new Uint8Array([1, 2]));
    expect(shell.posted[0]).toEqual({ cmd: "app_log", raw: true });
  });
});
