// What a new user must not lose in browser mode: the sample data is removed only when the user says so,
// from the banner as from the org card, and the preferences outlive a restart of the app on the same
// data folder (the page's storage belongs to its address, which the restart keeps; when another program
// holds that port, the data folder's copy of them).
import { rmSync } from "node:fs";
import { createServer, type Server } from "node:net";
import { join } from "node:path";
import { ARTEFACTS, endApp, startApp, type RunningApp } from "./launch";
import { addSampleData, openAppPage } from "./page";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

let app = await startApp("quorvel-e2e-restart-");

describe.skipIf(!app)("the demo banner and a restart in browser mode", () => {
  let browser: Browser;
  let page: Page;
  let dataDir: string;

  beforeAll(async () => {
    dataDir = app!.dataDir;
    ({ browser, page } = await openAppPage(app!, { width: 1280, height: 900 }));
  });

  afterAll(async () => {
    await browser?.close();
    if (app) await endApp(app);
    rmSync(dataDir, { recursive: true, force: true });
  });

  it("asks before the banner removes the sample data, and removes it only when confirmed", async () => {
    await addSampleData(page, app!.origin);
    await page.goto(`${app!.origin}/#/data`);
    const banner = page.locator(".banner-amber");
    await banner.getByRole("button", { name: "Remove sample data" }).click();
    const dialog = page.getByRole("dialog", { name: "Remove sample data?" });
    await dialog.waitFor();
    await expect(dialog.innerText()).resolves.toContain("including the ones you made yourself");
    await page.screenshot({ path: join(ARTEFACTS, "demo-banner-remove.png") });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.reload();
    await banner.waitFor();

    await banner.getByRole("button", { name: "Remove sample data" }).click();
    await dialog.getByRole("button", { name: "Remove" }).click();
    await banner.waitFor({ state: "detached" });
    await page.reload();
    await page.getByRole("heading", { name: "Sales Data" }).waitFor();
    await expect(banner.count()).resolves.toBe(0);
  });

  it("keeps the preferences when the app restarts on the same data folder", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=preferences`);
    await page.getByLabel("Enable the Manage section").check();
    await page.getByRole("radio", { name: /^ISO/ }).click();
    await page.locator(".sidebar").getByRole("link", { name: "Manage" }).waitFor();
    const before: RunningApp = app!;

    await endApp(before);
    app = await startApp("quorvel-e2e-restart-", undefined, {}, dataDir);
    expect(app).not.toBeNull();
    expect(app!.origin).toBe(before.origin);
    await page.goto(app!.url);
    await page.goto(`${app!.origin}/#/settings?tab=preferences`);
    await page.locator(".sidebar").getByRole("link", { name: "Manage" }).waitFor();
    await expect(page.getByLabel("Enable the Manage section").isChecked()).resolves.toBe(true);
    await expect(page.getByRole("radio", { name: /^ISO/ }).getAttribute("aria-checked")).resolves.toBe(
      "true",
    );
  });

  it("keeps the preferences when the port the app kept is busy at its restart", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=preferences`);
    await page.getByRole("radio", { name: /^Dark/ }).click();
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    const before: RunningApp = app!;
    await endApp(before);
    const squatter: Server = createServer();
    await new Promise<void>((done) =>
      squatter.listen(Number(new URL(before.origin).port), "127.0.0.1", done),
    );
    try {
      app = await startApp("quorvel-e2e-restart-", undefined, {}, dataDir);
      expect(app).not.toBeNull();
      expect(app!.origin).not.toBe(before.origin);
      await page.goto(app!.url);
      await page.goto(`${app!.origin}/#/settings?tab=preferences`);
      await page.locator(".sidebar").getByRole("link", { name: "Manage" }).waitFor();
      await expect(page.getByLabel("Enable the Manage section").isChecked()).resolves.toBe(true);
      await expect(page.getByRole("radio", { name: /^Dark/ }).getAttribute("aria-checked")).resolves.toBe(
        "true",
      );
      await expect(page.evaluate(() => document.documentElement.classList.contains("dark"))).resolves.toBe(
        true,
      );
      await page.screenshot({ path: join(ARTEFACTS, "restart-other-port.png") });
    } finally {
      await new Promise((done) => squatter.close(done));
    }
  });
});
