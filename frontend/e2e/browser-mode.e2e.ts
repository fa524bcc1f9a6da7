// Browser mode as a web app: many tabs of one browser share one event stream and all answer, a page without
// a valid session key says where the key is, and the in-page file chooser browses the home folder, saves a
// bare name into Documents and asks before a save replaces a file.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ARTEFACTS, BIN, CHROMIUM, startApp, stopApp } from "./launch";
import { addSampleData, screenshot } from "./page";

const home = mkdtempSync(join(tmpdir(), "quorvel-e2e-home-"));
const app = await startApp("quorvel-e2e-browser-", () => "true", { HOME: home });
if (!app) console.warn(`skipping the browser-mode end-to-end test: ${BIN} has no browser mode`);

const KEY_TEXT = "Open the address Quorvel printed when it started: it carries this session's key";

describe.skipIf(!app)("browser mode as a web app", () => {
  let browser: Browser;

  beforeAll(async () => {
    mkdirSync(ARTEFACTS, { recursive: true });
    mkdirSync(join(home, "Reports"));
    writeFileSync(join(home, "Reports", "accounts.csv"), "Id,Name\n");
    writeFileSync(join(home, "Reports", "notes.txt"), "not a sheet");
    mkdirSync(join(home, "Documents"));
    writeFileSync(join(home, "Documents", "bundle.json"), "keep me");
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ["--headless", "--no-sandbox", "--disable-gpu"],
    });
  });

  afterAll(async () => {
    await browser?.close();
    stopApp(app!, home);
  });

  it("answers every command of ten tabs that share one event stream, and hands the stream on when its tab closes", async () => {
    const context = await browser.newContext();
    const streams: string[] = [];
    context.on("request", (req) => {
      if (new URL(req.url()).pathname === "/events") streams.push(req.url());
    });
    const tabs: Page[] = [];
    for (let i = 0; i < 10; i++) {
      const tab = await context.newPage();
      await tab.goto(app!.url);
      await tab.locator(".sidebar").waitFor();
      tabs.push(tab);
    }
    const answers = await Promise.all(
      tabs.map((tab) =>
        tab.evaluate(async () => {
          const token = sessionStorage.getItem("quorvel.token") ?? "";
          const reply = await fetch("/ipc/plugin:app.version", {
            method: "POST",
            headers: { Authorization: `Bearer ${token}` },
            body: "{}",
          });
          return reply.status;
        }),
      ),
    );
    expect(answers).toEqual(Array(10).fill(200));
    expect(streams).toHaveLength(1);
    await screenshot(tabs[9]!, "browser", "tenth-tab");

    await tabs[0]!.close();
    await expect.poll(() => streams.length, { timeout: 10_000 }).toBe(2);
    await context.close();
  });

  it("shows one page saying where the session key is, without a token or with a stale one", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${app!.origin}/#/data`);
    await page.getByText(KEY_TEXT).waitFor();
    await page.getByRole("heading", { name: "This page has no session key" }).waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "browser-no-key.png") });
    await page.goto(`${app!.origin}/?token=stale-key-from-an-old-run#/data`);
    await page.getByText(KEY_TEXT).waitFor();
    // A tab that has a key the server no longer takes is told so, not that it has none.
    await page.getByRole("heading", { name: "This page's session key is out of date" }).waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "browser-old-key.png") });
    expect(await page.locator(".sidebar").count()).toBe(0);
    await context.close();
  });

  it("browses the home folder in the page, filtered by extension, and asks before a save replaces a file", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(app!.url);
    await addSampleData(page, app!.origin);

    await page.goto(`${app!.origin}/#/update`);
    await page.getByRole("button", { name: "Choose file…" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByTestId("chooser-folder").getByText(home).waitFor();
    await dialog.getByRole("button", { name: "Reports" }).click();
    await dialog.getByTestId("chooser-folder").getByText(join(home, "Reports")).waitFor();
    await dialog.getByRole("button", { name: /accounts\.csv/ }).waitFor();
    expect(await dialog.getByRole("button", { name: /notes\.txt/ }).count()).toBe(0);
    await screenshot(page, "browser", "chooser");
    await dialog.getByRole("button", { name: /accounts\.csv/ }).click();
    expect(await dialog.getByLabel("Path").inputValue()).toBe(join(home, "Reports", "accounts.csv"));
    await dialog.getByRole("button", { name: "Open" }).click();
    await page.getByText("accounts.csv", { exact: true }).waitFor();

    // A save naming an existing file asks first; Cancel keeps the file as it was.
    await page.goto(`${app!.origin}/#/settings?tab=queries`);
    await page.evaluate(async () => {
      const token = sessionStorage.getItem("quorvel.token") ?? "";
      await fetch("/ipc/save_query", {
        method: "POST",
        headers: { Authorization: `Bearer ${token}` },
        body: JSON.stringify({
          name: "All accounts",
          connectionId: "demo",
          soqlText: "SELECT Id FROM Account",
          objectName: "Account",
        }),
      });
    });
    await page.reload();
    await page.getByRole("button", { name: "Export 1 selected" }).click();
    // A save named without a folder starts in Documents, where a bare name is written.
    await dialog.getByTestId("chooser-folder").getByText(join(home, "Documents")).waitFor();
    await dialog.getByLabel("Path").fill("bundle.json");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByText("Replace bundle.json?").waitFor();
    await screenshot(page, "browser", "replace");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect(readFileSync(join(home, "Documents", "bundle.json"), "utf8")).toBe("keep me");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByRole("button", { name: "Replace" }).click();
    await page.getByText(`Exported 1 saved query to ${join(home, "Documents", "bundle.json")}`).waitFor();
    expect(JSON.parse(readFileSync(join(home, "Documents", "bundle.json"), "utf8")).format).toBe(
      "quorvel-queries-v1",
    );
    await context.close();
  });
});
