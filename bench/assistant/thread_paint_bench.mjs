// How fast a long stored conversation comes back on the Assistant screen in Chromium (browser mode): a
// thread of 200 turns (answers with 100-row tables, long reports) is opened with the page, and the time
// until its last turn is painted is taken; then the frame each keystroke in the input takes to paint.
// Targets: the last turn painted within 1 s of opening; a keystroke painted within one 60 Hz frame (16.7 ms),
// that is in the first frame after it.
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
const TURNS = 200;
const RUNS = 5;
const KEYS = 30;

function startApp(dataDir) {
  const proc = spawn(BIN, ["--serve"], {
    env: { ...process.env, QUORVEL_DATA_DIR: dataDir, QUORVEL_KEYRING: "memory", BROWSER: "true" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return new Promise((done, fail) => {
    let out = "";
    const onData = (chunk) => {
      out += chunk.toString();
      const m = /Quorvel is running at (http:\/\/127\.0\.0\.1:\d+\/\?token=([A-Za-z0-9_-]+))/.exec(out);
      if (m) done({ proc, url: m[1], origin: new URL(m[1]).origin, token: m[2] });
    };
    proc.stdout.on("data", onData);
    proc.stderr.on("data", onData);
    proc.on("exit", () => fail(new Error(`the app stopped:\n${out}`)));
  });
}

async function call(app, name, args) {
  const res = await fetch(`${app.origin}/ipc/${name}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${app.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  if (res.status !== 200) throw new Error(`${name}: ${res.status} ${await res.text()}`);
  return res.json();
}

function turnPayload(i) {
  if (i % 2 === 0) {
    const rows = Array.from({ length: 100 }, (_, r) => [`Opportunity ${r}`, "Negotiation", String(r * 1000)]);
    return {
      kind: "qa",
      payload: {
        kind: "qa",
        id: `turn-${i}`,
        question: `Question ${i}: which deals are largest?`,
        answer: {
          sql: 'SELECT "Name", "StageName", "Amount" FROM pool0."opportunities" ORDER BY 3 DESC',
          columns: ["Name", "StageName", "Amount"],
          rows,
          truncated: false,
          answer: `The **largest** deal is *Opportunity 99* at \`$99,000\`.\n\n- one\n- two\n\nmarker-${i}`,
          steps: [],
        },
      },
    };
  }
  const section = "## Section\n\n- A point about **pipeline** health with `figures`.\n- Another point.\n\n";
  return {
    kind: "report",
    payload: {
      kind: "report",
      id: `turn-${i}`,
      prompt: `Report ${i}`,
      report: {
        title: `Report ${i}`,
        narrative: `${section.repeat(20)}marker-${i}`,
        metrics: [{ question: "Total", sql: "SELECT 1", columns: ["total"], rows: [["1"]] }],
      },
    },
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  if (!BIN || !existsSync(CHROMIUM)) {
    console.log("thread paint: skipped (no build or no Chromium)");
    return;
  }
  const dataDir = mkdtempSync(join(tmpdir(), "quorvel-bench-thread-"));
  const app = await startApp(dataDir);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const thread = await call(app, "create_thread", { kind: "assistant", title: "Long chat", poolIds: null });
    for (let i = 1; i <= TURNS; i++) {
      const { kind, payload } = turnPayload(i);
      await call(app, "append_message", {
        threadId: thread.id,
        message: { role: "assistant", kind, payload: JSON.stringify(payload) },
      });
    }
    const opens = [];
    const keys = [];
    const toFrame = [];
    const frameGaps = [];
    const asked = [];
    for (let run = 0; run < RUNS; run++) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      // The benchmark measures the page, not the model: the screen is told a model is ready.
      await page.route("**/ipc/ensure_active_ai_model", (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body: '"bench-model"' }),
      );
      // Cheap to test on every change: the text of the last turn on screen, not the whole page's.
      await page.addInitScript((marker) => {
        const w = window;
        new MutationObserver((_, observer) => {
          const turns = document.querySelectorAll('[data-testid="turn"]');
          if (!turns[turns.length - 1]?.textContent?.includes(marker)) return;
          observer.disconnect();
          requestAnimationFrame(() => {
            w.__lastTurnPainted = performance.now();
          });
        }).observe(document, { subtree: true, childList: true });
      }, `marker-${TURNS}`);
      await page.goto(`${app.url}#/assistant`);
      await page.waitForFunction(() => window.__lastTurnPainted !== undefined, null, { timeout: 30_000 });
      opens.push(await page.evaluate(() => window.__lastTurnPainted));
      asked.push(
        await page.evaluate(
          () => performance.getEntriesByType("resource").find((e) => e.name.includes("/ipc/list_messages"))?.startTime ?? 0,
        ),
      );
      const box = page.getByLabel("Message", { exact: true });
      await box.focus();
      // Every frame's start is noted, so each key's frame can be told from the first one after it.
      await page.evaluate(() => {
        window.__keyFrames = [];
        window.__frameStarts = [];
        const everyFrame = (start) => {
          window.__frameStarts.push(start);
          requestAnimationFrame(everyFrame);
        };
        requestAnimationFrame(everyFrame);
        document.addEventListener("keydown", (e) => {
          const at = e.timeStamp;
          requestAnimationFrame((start) => window.__keyFrames.push({ at, start, painted: performance.now() }));
        });
      });
      await page.keyboard.type("What changed in my pipeline this week".slice(0, KEYS), { delay: 40 });
      await page.waitForTimeout(100);
      const { keyFrames, frameStarts } = await page.evaluate(() => ({
        keyFrames: window.__keyFrames,
        frameStarts: window.__frameStarts,
      }));
      for (const key of keyFrames) {
        keys.push(key.painted - key.at);
        // The start of the frame that paints the key: a key painted in the first frame after it is
        // there within one frame, however late in that frame its callback comes.
        toFrame.push(key.start - key.at);
      }
      for (let i = 1; i < frameStarts.length; i++) frameGaps.push(frameStarts[i] - frameStarts[i - 1]);
      await page.close();
    }
    const keysSorted = [...keys].sort((a, b) => a - b);
    const p95 = keysSorted[Math.floor(keysSorted.length * 0.95)];
    const fromAsk = opens.map((t, i) => t - asked[i]);
    console.log(
      `thread of ${TURNS} turns, last turn painted after the screen asked for its messages: median ` +
        `${median(fromAsk).toFixed(0)} ms, worst ${Math.max(...fromAsk).toFixed(0)} ms (target < 1000 ms)`,
    );
    console.log(
      `  the same from opening the page (loading the app itself first): median ${median(opens).toFixed(0)} ms`,
    );
    console.log(
      `keystroke to paint over that thread: median ${median(keys).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, ` +
        `worst ${Math.max(...keys).toFixed(1)} ms over ${keys.length} keys, the wait for the next frame included`,
    );
    const toFrameSorted = [...toFrame].sort((a, b) => a - b);
    console.log(
      `  from the key to the start of the frame that paints it: median ${median(toFrame).toFixed(1)} ms, ` +
        `p95 ${toFrameSorted[Math.floor(toFrame.length * 0.95)].toFixed(1)} ms, ` +
        `worst ${Math.max(...toFrame).toFixed(1)} ms (frames every ${median(frameGaps).toFixed(1)} ms; ` +
        "target < 16.7 ms)",
    );
  } finally {
    await browser.close();
    app.proc.kill("SIGTERM");
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
