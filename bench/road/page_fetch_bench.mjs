// execute_query as the page's own fetch sees it in Chromium: the time from the call until the reply's
// text is read whole, on the connections the browser keeps alive between calls.
// Run alone (scripts/bench), it starts the executable in browser mode with the sample data and times the
// demo query; target: under 100 ms. Given ORIGIN TOKEN CONNECTION SOQL RUNS (as ipc_road_bench does for
// its 100,000 records), it times that query on a running server and prints the figures as JSON.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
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

// Each run's milliseconds and the reply's size, measured inside the page.
async function timeInPage(origin, token, { connectionId, soql, runs, seed }) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage();
    await page.goto(`${origin}/`);
    return await page.evaluate(
      async ({ token, connectionId, soql, runs, seed }) => {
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
        const id = seed ? JSON.parse(await call("seed_demo_connection", {})).id : connectionId;
        const times = [];
        let bytes = 0;
        for (let i = 0; i < runs; i++) {
          const started = performance.now();
          const text = await call("execute_query", { connectionId: id, soql, queryId: null, columns: null });
          times.push(performance.now() - started);
          bytes = text.length;
        }
        return { times, bytes };
      },
      { token, connectionId, soql, runs, seed },
    );
  } finally {
    await browser.close();
  }
}

const [origin, token, connectionId, soql, runs] = process.argv.slice(2);
if (origin) {
  const figures = await timeInPage(origin, token, { connectionId, soql, runs: Number(runs ?? 3), seed: false });
  console.log(JSON.stringify(figures));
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
    console.log(`demo query in Chromium's fetch: first ${times[0].toFixed(1)} ms, then best ${best.toFixed(1)} ms, ` +
      `worst ${worst.toFixed(1)} ms (${bytes} bytes); target < 100 ms ${worst < 100 ? "met" : "NOT met"}`);
  } finally {
    app.proc.removeAllListeners("exit");
    app.proc.kill("SIGTERM");
    rmSync(dataDir, { recursive: true, force: true });
  }
}
