// A new user's walk over the sample data in browser mode: the Dashboard's quick actions, the demo banner,
// the palette, Save as Data Pool's labels, a reload that comes back to the tab and the review in
// progress, the removal of the sample data clearing what Search CRM showed, and a second tab dropping what
// the first removed.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { BIN, startApp } from "./launch";
import {
  addSampleData,
  answerPathDialog,
  openAppPage,
  pageForSuite,
  runObjectQuery,
  screenshot,
} from "./page";

const app = await startApp("quorvel-e2e-walk-");
if (!app) console.warn(`skipping the new user's walk: ${BIN} has no browser mode`);

describe.skipIf(!app)("a new user's walk over the sample data", () => {
  let page: Page;
  // A second tab of the same browser, which shares the first one's event stream.
  let other: Page;
  let pageErrors: string[] = [];
  const files = mkdtempSync(join(tmpdir(), "quorvel-e2e-walk-files-"));
  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openAppPage(app!, { width: 1360, height: 1000 })),
    files,
  );
  const shot = (name: string) => screenshot(page, "walk", name);

  it("opens Browse data and Update CRM from the Dashboard over the sample org", async () => {
    await addSampleData(page, app!.origin);
    await page.goto(`${app!.origin}/#/dashboard`);
    const browse = page.getByRole("link", { name: /Browse data/ });
    await browse.waitFor();
    await page
      .locator(".banner-amber")
      .getByText(/nothing you do with it reaches Salesforce/)
      .waitFor();
    await shot("dashboard");
    await browse.click();
    await page.getByRole("heading", { name: "Sales Data" }).waitFor();
  });

  it("finds Data Pools, Quillet and Vantora in the palette", async () => {
    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog");
    await palette.getByText("Vantora").waitFor();
    await palette.getByText("Data Pools").waitFor();
    await palette.getByText("Quillet").waitFor();
    await shot("palette");
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });
  });

  it("shows related objects and fields by label in Save as Data Pool", async () => {
    await runObjectQuery(page, app!.origin, "acc", /^Account/);
    await page.getByRole("button", { name: "Save as Data Pool" }).click();
    const dialog = page.getByRole("dialog", { name: "Save as Data Pool" });
    await dialog.locator(".related-row").first().waitFor();
    const first = dialog.locator(".related-row").first();
    await first.getByRole("checkbox").check();
    await first.locator(".chooser-item").first().waitFor();
    await shot("save-as-pool");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  it("comes back after a reload to the tab shown and to the review in progress", async () => {
    await page.goto(`${app!.origin}/#/data`);
    await page.getByRole("tab", { name: "History" }).click();
    await page.waitForFunction(() => window.location.hash.includes("tab=history"));
    await page.reload();
    await page.getByRole("tab", { name: "History", selected: true }).waitFor();

    const csv = join(files, "deals.csv");
    writeFileSync(csv, "Id,Name,CloseDate\n006DEMOOPP000001,Northwind - Q3 Expansion,31/12/2026\n");
    await page.goto(`${app!.origin}/#/settings?tab=preferences`);
    await page.getByRole("radio", { name: /^International/ }).click();
    await page.goto(`${app!.origin}/#/update`);
    await page.getByRole("button", { name: "Choose file…" }).click();
    await answerPathDialog(page, csv, "Open");
    await page.getByText("deals.csv").waitFor();
    await page.getByLabel("Object").selectOption("Opportunity");
    await page.getByRole("button", { name: "Compare with Salesforce" }).click();
    await page.getByRole("button", { name: "Apply changes" }).waitFor();
    await page.reload();
    await page.getByRole("button", { name: "Apply changes" }).waitFor();
    await page.getByText("deals.csv").waitFor();
    await page.locator("button.diff-row-head").first().click();
    // The date the push writes, not the text the file holds.
    await page.getByText("2026-12-31").first().waitFor();
    expect(await page.getByText("31/12/2026").count()).toBe(0);
    await shot("review-after-reload");
  });

  it("drops in a second tab the pool the first deleted, and says so in its viewer", async () => {
    other = await page.context().newPage();
    other.on("pageerror", (err) => pageErrors.push(err.message));
    await other.goto(app!.url);
    await other.goto(`${app!.origin}/#/data?tab=pools`);
    const otherCards = other.locator(".pool-card");
    await otherCards.nth(1).waitFor();
    const second = (await otherCards.nth(1).getAttribute("aria-label")) ?? "";
    // The second tab looks at a pool while the first tab deletes it.
    await other.getByRole("article", { name: second }).getByRole("button", { name: "View data" }).click();
    await other.locator(".pool-viewer .results-table").waitFor();

    await page.goto(`${app!.origin}/#/data?tab=pools`);
    await page.getByRole("article", { name: second }).getByRole("button", { name: "Delete pool" }).click();
    await page
      .getByRole("dialog")
      .getByRole("button", { name: /^Delete pool/ })
      .click();
    await page.getByRole("article", { name: second }).waitFor({ state: "detached" });
    await other.getByText("This data pool no longer exists", { exact: false }).waitFor();
    await expect(other.locator(".pool-viewer .results-table").count()).resolves.toBe(0);
    await screenshot(other, "walk", "second-tab-pool-gone");
    await other.getByRole("dialog").getByRole("button", { name: "Close" }).click();
    await other.getByRole("article", { name: second }).waitFor({ state: "detached" });
    await expect(otherCards.count()).resolves.toBe(1);
  });

  it("clears Search CRM's rows once the sample data is removed, and says what went", async () => {
    await runObjectQuery(page, app!.origin, "acc", /^Account/);
    await page.locator(".banner-amber").getByRole("button", { name: "Remove sample data" }).click();
    await page
      .getByRole("dialog", { name: "Remove sample data?" })
      .getByRole("button", { name: "Remove" })
      .click();
    await page
      .getByText(
        "Sample data removed, with its saved queries, data pools, history and the dashboard tiles over them",
      )
      .waitFor();
    await page.locator(".results-table").waitFor({ state: "detached" });
    await expect(page.getByRole("button", { name: "Export", exact: true }).count()).resolves.toBe(0);
    await shot("after-removal");
    // The second tab heard it too: no demo banner, no pools of the sample data.
    await other.locator(".banner-amber").waitFor({ state: "detached" });
    await other.locator(".pool-card").first().waitFor({ state: "detached" });
    await other.getByText("No data pools yet.", { exact: false }).waitFor();
    await screenshot(other, "walk", "second-tab-after-removal");
    expect(pageErrors).toEqual([]);
  });
});
