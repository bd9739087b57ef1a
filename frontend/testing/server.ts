// A small HTTP server on loopback that stands in for the local API: it
// records every request and answers with the cross-origin headers the
// page needs.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface Seen {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export type Handler = (req: Seen, res: ServerResponse) => void | Promise<void>;

export interface TestServer {
  base: string;
  seen: Seen[];
  handle: Handler;
  close(): Promise<void>;
}

export function json(res: ServerResponse, status: number, value: unknown): void {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}

function cors(req: IncomingMessage, res: ServerResponse): void {
  res.setHeader("access-control-allow-origin", req.headers.origin ?? "*");
  res.setHeader("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  res.setHeader(
    "access-control-allow-headers",
    req.headers["access-control-request-headers"] ?? "authorization, content-type",
  );
}

export async function startServer(handle: Handler = (_r, res) => json(res, 200, { ok: true })): Promise<TestServer> {
  const server: TestServer = { base: "", seen: [], handle, close: async () => {} };
  const http = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      cors(req, res);
      if (req.method === "OPTIONS") {
        res.writeHead(204);
        res.end();
        return;
      }
      const seen = {
        method: req.method ?? "",
        url: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(chunks).toString(),
      };
      server.seen.push(seen);
      Promise.resolve(server.handle(seen, res)).catch((e: unknown) => {
        res.writeHead(500);
        res.end(String(e));
      });
    });
  });
  await new Promise<void>((ok) => http.listen(0, "127.0.0.1", ok));
  server.base = `http://127.0.0.1:${(http.address() as AddressInfo).port}/`;
  server.close = () =>
    new Promise<void>((ok) => {
      http.closeAllConnections();
      http.close(() => ok());
    });
  return server;
}
