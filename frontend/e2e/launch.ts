// Starts the real executable in browser mode (`quorvel --serve`) for the end-to-end tests.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.QUORVEL_BIN
  ? resolve(process.env.QUORVEL_BIN)
  : resolve(here, "../../build/quorvel");
// A build named on purpose (as the test script does) must start: a missing or broken one fails the specs
// instead of skipping them.
const REQUIRED = Boolean(process.env.QUORVEL_BIN);
export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const ARTEFACTS = process.env.QUORVEL_E2E_ARTEFACTS ?? resolve(here, "../test-results");
const URL_LINE = /Quorvel is running at (http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+)/;

export interface RunningApp {
  url: string;
  origin: string;
  proc: ChildProcess;
  dataDir: string;
}

/**
 * Starts the app and resolves with its address, or null when there is no build to test (rejects instead
 * when QUORVEL_BIN names the build).
 * `browser` names the program the app's opener runs, given the fresh data folder; `env` adds to the app's
 * environment (HOME, for the in-page file chooser); `reuse` is the data folder of an earlier run to start
 * on again instead of a fresh one.
 */
export function startApp(
  prefix: string,
  browser: (dataDir: string) => string = () => "true",
  env: Record<string, string> = {},
  reuse?: string,
): Promise<RunningApp | null> {
  if (!existsSync(BIN) || !existsSync(CHROMIUM)) {
    if (REQUIRED) return Promise.reject(new Error(`end-to-end tests need ${BIN} and ${CHROMIUM}`));
    return Promise.resolve(null);
  }
  const dataDir = reuse ?? mkdtempSync(join(tmpdir(), prefix));
  const proc = spawn(BIN, ["--serve"], {
    env: {
      ...process.env,
      QUORVEL_DATA_DIR: dataDir,
      QUORVEL_KEYRING: "memory",
      // The tests' tiny models: one worker thread, so steps never spin at a barrier on a shared machine.
      QUORVEL_COMPUTE_THREADS: "1",
      BROWSER: browser(dataDir),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return new Promise((done, fail) => {
    let out = "";
    let settled = false;
    const give = (app: RunningApp | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (!app) {
        proc.kill("SIGTERM");
        rmSync(dataDir, { recursive: true, force: true });
        if (REQUIRED) return fail(new Error(`${BIN} did not start in browser mode:\n${out}`));
      }
      done(app);
    };
    const timer = setTimeout(() => give(null), 15_000);
    const onData = (chunk: Buffer) => {
      out += chunk.toString();
      const m = URL_LINE.exec(out);
      if (m) give({ url: m[1]!, origin: new URL(m[1]!).origin, proc, dataDir });
    };
    proc.stdout!.on("data", onData);
    proc.stderr!.on("data", onData);
    proc.on("exit", () => give(null));
    proc.on("error", () => give(null));
  });
}

/** Stops the app and removes its data folder and the test file's other scratch folders. */
export function stopApp(app: RunningApp, ...folders: string[]): void {
  app.proc.kill("SIGTERM");
  for (const folder of [app.dataDir, ...folders]) rmSync(folder, { recursive: true, force: true });
}

/** Stops the app and waits until it has ended, keeping its data folder for a restart. */
export function endApp(app: RunningApp): Promise<void> {
  if (app.proc.exitCode !== null || app.proc.signalCode !== null) return Promise.resolve();
  const ended = new Promise<void>((done) => app.proc.once("exit", () => done()));
  app.proc.kill("SIGTERM");
  return ended;
}
