// A loopback model hub serving one model file, for the specs whose first step downloads a model. Starting
// it points the app (started afterwards) at it through QUORVEL_MODEL_HUB.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface ModelHub {
  server: Server;
  /** Every path asked for, in order. */
  requests: string[];
}

/**
 * Serves `body` at `path` and 404 elsewhere; `inHalves` sends the second half 300 ms after the first, and
 * `stallFirst` never sends the second half of the first answer (a download that only a cancel ends).
 */
export async function startModelHub(
  path: string,
  body: Buffer,
  inHalves = false,
  stallFirst = false,
): Promise<ModelHub> {
  const requests: string[] = [];
  const server = createServer((req, res) => {
    requests.push(req.url ?? "");
    if (req.url !== path) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(body.length) });
    if (stallFirst && requests.filter((r) => r === path).length === 1) {
      res.write(body.subarray(0, body.length >> 1));
      return;
    }
    if (!inHalves) {
      res.end(body);
      return;
    }
    res.write(body.subarray(0, body.length >> 1));
    setTimeout(() => res.end(body.subarray(body.length >> 1)), 300);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  process.env.QUORVEL_MODEL_HUB = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
  return { server, requests };
}
