// execute_query as the page sees it in Chromium: the time from the call until the reply is read whole and
// parsed, as the page does it (`fetch`, `text()`, `JSON.parse`), on the connections the browser keeps
// alive between calls.
// Run alone (scripts/bench), it starts the executable in browser mode with the sample data and times the
// demo query; target: under 100 ms. Given ORIGIN TOKEN CONNECTION SOQL RUNS (as ipc_road_bench does for
// its 100,000 records), it times that query on a running server and, alternating with it in the same
// page, the floor: the very same reply bytes served by a trivial Node server, read the same way; and, for
// comparison, the same value written with raw UTF-8 (JSON.stringify) from that server. It prints the
// figures as JSON: {"times": [ms], "floor": [ms], "floor_utf8": [ms], "bytes": n}.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(ROOT, "frontend/package.json"));
const { chromium } = require("playwright-core");
const BIN = [join(ROOT, "build-bench/quorvel"), join(ROOT, "build/quorvel")].find(existsSync);
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

function startApp(dataDir) {
  const proc = spawn(BIN, ["--serve"], {
    env: { ...process.env, QUORVEL_DATA_DIR: dataDir, QUORVEL_KEYRING: "memory", BROWSER: "true" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return new Promise((done, fail) => {
    let out = "";
    const onData = (chunk) => {
      out += chunk.toString();
      const m = /Quorvel is running at (http:\/\/127\.0\.0\.1:\d+)\/\?token=([A-Za-z0-9_-]+)/.exec(out);
      if (m) done({ proc, origin: m[1], token: m[2] });
    };
    proc.stdout.on("data", onData);
    proc.stderr.on("data", onData);
    proc.on("exit", () => fail(new Error(`the app stopped:\n${out}`)));
  });
}

// The floor: `body` served on 127.0.0.1 by a trivial server, to any origin, on kept-alive connections.
function serveFloor(body, contentType) {
  const server = createServer((req, res) => {
    req.resume();
    res.writeHead(200, {
      "Content-Type": contentType,
      "Content-Length": body.length,
      "Access-Control-Allow-Origin": "*",
    });
    res.end(body);
  });
  server.keepAliveTimeout = 60_000;
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

// The reply's bytes as the application sends them, read outside the browser.
async function replyBytes(origin, token, args) {
  const res = await fetch(`${origin}/ipc/execute_query`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = Buffer.from(await res.arrayBuffer());
  if (!res.ok) throw new Error(`execute_query: ${res.status} ${body.subarray(0, 300).toString()}`);
  return { body, contentType: res.headers.get("content-type") ?? "application/json" };
}

// Each run's milliseconds and the reply's size, measured inside the page; with `floorUrl`, each run also
// reads the floor's copy, the two in turns so that both see the same load.
async function timeInPage(origin, token, { connectionId, soql, runs, seed, floorUrl, utf8Url }) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage();
    await page.goto(`${origin}/`);
    return await page.evaluate(
      async ({ token, connectionId, soql, runs, seed, floorUrl, utf8Url }) => {
        const call = async (name, args) => {
          const res = await fetch(`/ipc/${name}`, {
            method: "POST",
            headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
            body: JSON.stringify(args),
          });
          const text = await res.text();
          if (!res.ok) throw new Error(`${name}: ${res.status} ${text.slice(0, 300)}`);
          return text;
        };
        // As the page reads a reply: its text whole, then JSON.parse.
        const timed = async (read) => {
          const started = performance.now();
          const value = JSON.parse(await read());
          const ms = performance.now() - started;
          return { ms, value };
        };
        const id = seed ? JSON.parse(await call("seed_demo_connection", {})).id : connectionId;
        const args = { connectionId: id, soql, queryId: null, columns: null };
        const times = [];
        const floor = [];
        const floorUtf8 = [];
        let bytes = 0;
        let records = 0;
        const app = async () => {
          let text = "";
          const { ms, value } = await timed(async () => (text = await call("execute_query", args)));
          times.push(ms);
          bytes = text.length;
          records = value.records.length;
        };
        const trivial = async () => {
          const { ms, value } = await timed(async () => (await fetch(floorUrl)).text());
          floor.push(ms);
          if (value.records.length !== records) throw new Error("the floor's copy is not the same reply");
          if (utf8Url) floorUtf8.push((await timed(async () => (await fetch(utf8Url)).text())).ms);
        };
        for (let i = 0; i < runs; i++) {
          if (!floorUrl || i % 2 === 0) {
            await app();
            if (floorUrl) await trivial();
          } else {
            await trivial();
            await app();
          }
        }
        return { times, floor, floor_utf8: floorUtf8, bytes };
      },
      { token, connectionId, soql, runs, seed, floorUrl, utf8Url },
    );
  } finally {
    await browser.close();
  }
}

const [origin, token, connectionId, soql, runs] = process.argv.slice(2);
if (origin) {
  const reply = await replyBytes(origin, token, { connectionId, soql, queryId: null, columns: null });
  const server = await serveFloor(reply.body, reply.contentType);
  const utf8 = await serveFloor(Buffer.from(JSON.stringify(JSON.parse(reply.body.toString()))), reply.contentType);
  try {
    const floorUrl = `http://127.0.0.1:${server.address().port}/floor`;
    const utf8Url = `http://127.0.0.1:${utf8.address().port}/floor`;
    const figures = await timeInPage(origin, token, {
      connectionId,
      soql,
      runs: Number(runs ?? 3),
      seed: false,
      floorUrl,
      utf8Url,
    });
    console.log(JSON.stringify(figures));
  } finally {
    for (const s of [server, utf8]) {
      s.closeAllConnections();
      s.close();
    }
  }
} else {
  const dataDir = mkdtempSync(join(tmpdir(), "quorvel-fetch-bench-"));
  const app = await startApp(dataDir);
  try {
    const { times, bytes } = await timeInPage(app.origin, app.token, {
      soql: "SELECT Id, Name, Industry, AnnualRevenue FROM Account",
      runs: 10,
      seed: true,
    });
    // The first call also describes the object and warms the page's connection.
    const best = Math.min(...times.slice(1));
    const worst = Math.max(...times.slice(1));
    console.log(`demo query in Chromium (fetch, text(), JSON.parse): first ${times[0].toFixed(1)} ms, then best ${best.toFixed(1)} ms, ` +
      `worst ${worst.toFixed(1)} ms (${bytes} bytes); target < 100 ms ${worst < 100 ? "met" : "NOT met"}`);
  } finally {
    app.proc.removeAllListeners("exit");
    app.proc.kill("SIGTERM");
    rmSync(dataDir, { recursive: true, force: true });
  }
}
