// The reachability probe through the desktop bridge against a loopback
// service: which answers count as offline.
import { describe, expect, it } from "vitest";
import { probeNetworkOrigin } from "./connectivity";
import { desktopPage } from "../testing/fixture";
import { json } from "../testing/server";

let answer: { status: number; body: unknown } = { status: 200, body: {} };
const page = desktopPage((_req, res) => json(res, answer.status, answer.body));

describe("probeNetworkOrigin", () => {
  it.each([
    [200, { ok: true, vpnLikely: true }, { reachable: true, report: { ok: true, vpnLikely: true } }],
    [200, { origin: "x" }, { reachable: true, report: null }],
    [404, {}, { reachable: true, report: null }],
    [500, {}, { reachable: false }],
    [502, {}, { reachable: false }],
  ])("answer %i %j reads as %j", async (status, body, probe) => {
    answer = { status, body };
    expect(await probeNetworkOrigin(7)).toEqual(probe);
    expect(page.server().seen.at(-1)?.url).toBe("/api/network/origin?t=7");
  });
});
