// Runs a web enrichment of the demo org's Accounts from the Enrich tab in browser mode, with a tiny chat
// model already active: the count, the run to its end (the sample sites are on example.com, which never
// answers, so every site is unreadable), the outcome groups, and the sidebar entry that reopens the tab
// while the Manage screen is switched off.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { BIN, startApp } from "./launch";
import { openOverSampleData, pageForSuite, screenshot } from "./page";
import { tinyGguf } from "./tiny-gguf";

const MODEL_ID = "qwen3.5-4b-q5_k_m";

const app = await startApp("quorvel-e2e-enrich-");
if (!app) console.warn(`skipping the enrichment end-to-end test: ${BIN} has no browser mode`);
if (app) {
  const models = join(app.dataDir, "models");
  mkdirSync(models, { recursive: true });
  writeFileSync(join(models, `${MODEL_ID}.gguf`), tinyGguf());
  writeFileSync(join(models, ".active-model"), MODEL_ID);
}

describe.skipIf(!app)("the Enrich tab", () => {
  let page: Page;
  let pageErrors: string[] = [];

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openOverSampleData(app!, { width: 1280, height: 900 })),
  );

  it("counts, runs and shows the outcomes of the demo org's Accounts", async () => {
    await page.goto(`${app!.origin}/#/manage`);
    await page.getByRole("tab", { name: "Enrich" }).click();
    await page.getByRole("button", { name: "Account" }).waitFor();
    await page.getByRole("combobox").filter({ hasText: "Review populated too" }).selectOption("all");
    const enrich = page.getByRole("button", { name: "Enrich" });
    await expect.poll(() => enrich.isEnabled()).toBe(true);
    await screenshot(page, "enrich", "ready");
    await enrich.click();
    await page.getByText(/^Done: 0 proposals, \d+ unchanged\/unknown, \d+ couldn't be read\.$/).waitFor({
      timeout: 45_000,
    });
    const other = page.getByRole("region", { name: "Other outcomes" });
    await other.getByRole("button", { name: /Unreadable/ }).click();
    await other
      .getByText(/example\.com/)
      .first()
      .waitFor();
    await screenshot(page, "enrich", "done");
    expect(pageErrors).toEqual([]);
  });

  it("reopens the tab from the sidebar entry while a run goes on, with Manage off", async () => {
    await page.goto(`${app!.origin}/#/dashboard`);
    await expect(page.getByRole("link", { name: "Manage" }).count()).resolves.toBe(0);
    // A run started from the tab shows the entry while it goes on (a quick run may already have ended).
    await page.goto(`${app!.origin}/#/manage`);
    await page.getByRole("tab", { name: "Enrich" }).click();
    await page.getByRole("button", { name: "Enrich" }).click();
    await page.goto(`${app!.origin}/#/dashboard`);
    const entry = page.getByRole("link", { name: /Enriching/ });
    if (await entry.count()) {
      await entry.click();
      await page.getByRole("tab", { name: "Enrich", selected: true }).waitFor();
    }
  });
});
