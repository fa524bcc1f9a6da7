// Data pools on the demo org in browser mode, as a user would: save a query with related objects as a
// pool, look through its tables, page a long table, rename, schedule, sync, export and delete.
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { BIN, startApp } from "./launch";
import { addSampleData, answerPathDialog, openAppPage, pageForSuite, screenshot } from "./page";

const app = await startApp("quorvel-e2e-pools-");
if (!app) console.warn(`skipping the data pools end-to-end test: ${BIN} has no browser mode`);

/** Runs one command the way the page does, for set-up the screen offers no way to make. */
async function command(name: string, args: Record<string, unknown>): Promise<unknown> {
  const token = new URL(app!.url).searchParams.get("token") ?? "";
  const reply = await fetch(`${app!.origin}/ipc/${name}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await reply.json();
  if (!reply.ok) throw new Error(`${name} failed: ${JSON.stringify(body)}`);
  return body;
}

describe.skipIf(!app)("data pools on the demo org", () => {
  let page: Page;
  let pageErrors: string[] = [];
  const files = mkdtempSync(join(tmpdir(), "quorvel-e2e-pool-files-"));
  const POOL = "Accounts + related";
  const RENAMED = "Key accounts";

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openAppPage(app!, { width: 1360, height: 1000 })),
    files,
  );

  /** A screenshot in the light theme and one in the dark theme. */
  const shots = async (name: string) => {
    await screenshot(page, "pools", `${name}-light`);
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    await screenshot(page, "pools", `${name}-dark`);
    await page.evaluate(() => document.documentElement.classList.remove("dark"));
  };
  const card = (name: string) => page.getByRole("article", { name, exact: true });

  it("lists the sample pools on the Data Pools tab", async () => {
    await addSampleData(page, app!.origin);
    await page.goto(`${app!.origin}/#/data?tab=pools`);
    await page.getByRole("heading", { name: "Data pools" }).waitFor();
    await page.getByText("Take a deep dive into your data.").waitFor();
    await card("Sample - Accounts").waitFor();
    await expect(
      card("Sample - Accounts")
        .getByText(/^\d+ rows · 8 columns$/)
        .count(),
    ).resolves.toBe(1);
    await card("Sample - Accounts")
      .getByText(/^Synced (just now|\d+m ago)$/)
      .waitFor();
  });

  it("saves an Account query with its opportunities and contact roles as a pool", async () => {
    await page.getByRole("tab", { name: "Search CRM" }).click();
    await page.getByRole("button", { name: "Select object" }).click();
    await page.getByPlaceholder("Search objects…").fill("acc");
    await page
      .getByRole("option", { name: /^Account/ })
      .first()
      .click();
    await page.getByText("Fields", { exact: true }).waitFor();
    await page.keyboard.press("Control+Enter");
    await page.locator(".results-table").waitFor();
    await page.getByRole("button", { name: "Save as Data Pool" }).click();
    const dialog = page.getByRole("dialog", { name: "Save as Data Pool" });
    await dialog.getByText("always included").waitFor();
    await dialog.getByRole("checkbox", { name: /^Opportunity via AccountId/ }).check();
    // A related object shows its label, with its API name beside it.
    await dialog
      .getByRole("checkbox", { name: /^Opportunity Contact Role OpportunityContactRole via OpportunityId/ })
      .check();
    await expect(dialog.getByLabel("Pool name").getAttribute("placeholder")).resolves.toBe(POOL);
    await shots("save-dialog");
    await dialog.getByRole("button", { name: "Save data pool" }).click();
    await page
      .getByText(new RegExp(`^Saved "${POOL.replace("+", "\\+")}" - \\d+ rows across related objects$`))
      .waitFor();
    await dialog.waitFor({ state: "detached" });
    // The page moves to the Data Pools tab, where the new pool is listed first.
    await card(POOL).waitFor();
    expect(page.url()).toMatch(/#\/data\?tab=pools/);
    await expect(page.getByRole("article").first().getAttribute("aria-label")).resolves.toBe(POOL);
    await shots("tab");
  });

  it("views the pool's tables one at a time", async () => {
    await card(POOL).getByRole("button", { name: "View data" }).click();
    const viewer = page.getByRole("dialog", { name: POOL });
    await viewer.getByText(/^\d+–\d+ of \d+$/).waitFor();
    const chips = viewer.getByRole("group", { name: "Tables" });
    await expect(chips.getByRole("button").count()).resolves.toBe(3);
    await chips.getByRole("button", { name: /^opportunities/ }).click();
    await expect(
      chips.getByRole("button", { name: /^opportunities/ }).getAttribute("aria-pressed"),
    ).resolves.toBe("true");
    await viewer.locator(".results-table th", { hasText: "StageName" }).waitFor();
    await shots("viewer");
    await viewer.getByRole("button", { name: "Close" }).click();
    await viewer.waitFor({ state: "detached" });
  });

  it("pages a table of 250 rows by 100", async () => {
    const csv = join(files, "long.csv");
    const lines = ["Id,Name"];
    for (let i = 1; i <= 250; i++) lines.push(`${i},Row ${i}`);
    writeFileSync(csv, `${lines.join("\n")}\n`);
    await command("create_data_pool", { name: "Long table", filePath: csv });
    await page.reload();
    await card("Long table").getByRole("button", { name: "View data" }).click();
    const viewer = page.getByRole("dialog", { name: "Long table" });
    await viewer.getByText("1–100 of 250").waitFor();
    await viewer.getByText("Page 1 of 3").waitFor();
    await expect(viewer.getByRole("button", { name: "Previous" }).isDisabled()).resolves.toBe(true);
    await viewer.getByRole("button", { name: "Next" }).click();
    await viewer.getByText("101–200 of 250").waitFor();
    await viewer.getByRole("button", { name: "Next" }).click();
    await viewer.getByText("201–250 of 250").waitFor();
    await viewer.getByRole("cell", { name: "Row 250", exact: true }).waitFor();
    await expect(viewer.getByRole("button", { name: "Next" }).isDisabled()).resolves.toBe(true);
    await shots("viewer-paged");
    await viewer.getByRole("button", { name: "Close" }).click();
  });

  it("renames the pool and schedules its sync", async () => {
    await card(POOL).getByRole("button", { name: "Rename pool" }).click();
    const field = card(POOL).getByLabel("Pool name");
    await field.fill(`  ${RENAMED} `);
    await shots("rename");
    await field.press("Enter");
    await card(RENAMED).waitFor();
    await card(RENAMED).getByRole("combobox").selectOption({ label: "1 hour" });
    await page.reload();
    await expect(card(RENAMED).getByRole("combobox").inputValue()).resolves.toBe("60");
  });

  it("syncs the pool from the demo org", async () => {
    await card(RENAMED).getByRole("button", { name: "Sync now" }).click();
    await page.getByText(new RegExp(`^Synced "${RENAMED}" - \\d+ rows$`)).waitFor();
    await card(RENAMED).getByText("Synced just now").waitFor();
  });

  it("exports the pool to a workbook with a sheet per table", async () => {
    const path = join(files, "key-accounts.xlsx");
    await card(RENAMED).getByRole("button", { name: "Export to Excel" }).click();
    // The page's own save dialog suggests the pool's name.
    await expect(page.getByRole("dialog").getByLabel("Path").inputValue()).resolves.toMatch(
      /Key accounts\.xlsx$/,
    );
    await answerPathDialog(page, path, "Save");
    await page
      .getByText(new RegExp(`^Exported \\d+ rows across 3 sheets to ${path.replace(/[.]/g, "\\.")}\\.$`))
      .waitFor();
    expect(existsSync(path)).toBe(true);
    // The zip's directory names its parts in the clear: three worksheets, no fourth.
    const book = readFileSync(path).toString("latin1");
    expect(book).toContain("xl/worksheets/sheet3.xml");
    expect(book).not.toContain("xl/worksheets/sheet4.xml");
  });

  it("opens a pool from the Overview and deletes pools once asked", async () => {
    await page.getByRole("tab", { name: "Overview" }).click();
    const section = page.getByRole("region", { name: "Data pools" });
    await section.getByRole("button", { name: new RegExp(`^${RENAMED}`) }).waitFor();
    await shots("overview");
    await section.getByRole("button", { name: new RegExp(`^${RENAMED}`) }).click();
    const viewer = page.getByRole("dialog", { name: RENAMED });
    await viewer.getByText(/^\d+–\d+ of \d+$/).waitFor();
    await viewer.getByRole("button", { name: "Close" }).click();
    await viewer.waitFor({ state: "detached" });
    await expect(page.getByRole("tab", { name: "Data Pools" }).getAttribute("aria-selected")).resolves.toBe(
      "true",
    );
    for (const name of [RENAMED, "Long table"]) {
      await card(name).getByRole("button", { name: "Delete pool" }).click();
      const question = page.getByRole("dialog", { name: "Delete this data pool?" });
      await question.getByRole("button", { name: "Delete pool" }).click();
      // The card goes with the list's refetch; the question closes once the delete has settled.
      await card(name).waitFor({ state: "detached" });
      await question.waitFor({ state: "detached" });
    }
    await expect(page.getByRole("dialog").count()).resolves.toBe(0);
    await page.reload();
    await card("Sample - Accounts").waitFor();
    await expect(card(RENAMED).count()).resolves.toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
