// Queries the demo org from the Sales Data page in browser mode, as a user would: build, run, save, export,
// and look at the History and Saved Queries tabs.
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ARTEFACTS, BIN, startApp } from "./launch";
import { addSampleData, answerPathDialog, openAppPage, pageForSuite, screenshot } from "./page";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

const app = await startApp("quorvel-e2e-data-");
if (!app) console.warn(`skipping the Sales Data end-to-end test: ${BIN} has no browser mode`);

describe.skipIf(!app)("the Sales Data page on the demo org", () => {
  let page: Page;
  let pageErrors: string[] = [];
  const files = mkdtempSync(join(tmpdir(), "quorvel-e2e-files-"));

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openAppPage(app!, { width: 1360, height: 1250 })),
    files,
  );

  const shot = (name: string) => screenshot(page, "data", name);

  it("loads the sample data and shows an empty Overview", async () => {
    await addSampleData(page, app!.origin);
    await page.goto(`${app!.origin}/#/data`);
    await page.getByRole("heading", { level: 1, name: "Sales Data" }).waitFor();
    await page.getByText("No saved queries yet. Build a query and save it to reuse it here.").waitFor();
    await shot("overview-empty");
  });

  it("builds and runs a query with a filter and sorts its results", async () => {
    await page.getByRole("tab", { name: "Search CRM" }).click();
    await page.getByText("Select an object and fields, then click Run").waitFor();
    await page.getByRole("button", { name: "Select object" }).click();
    await page.getByPlaceholder("Search objects…").fill("acc");
    await page
      .getByRole("option", { name: /^Account/ })
      .first()
      .click();
    await page.getByText("Fields", { exact: true }).waitFor();
    await page
      .getByRole("checkbox", { name: /Industry/ })
      .first()
      .check();
    await page.getByRole("button", { name: "Add filter" }).click();
    const row = page.locator(".filter-row").first();
    await row.getByLabel("Field").selectOption("Industry");
    await row.getByLabel("Operator").selectOption("IS NOT NULL");
    await page.keyboard.press("Control+Enter");
    await page.locator(".results-table").waitFor();
    const status = await page.locator(".results-status").innerText();
    expect(status).toMatch(/\d+ records?/);
    await page.locator(".results-table th", { hasText: "Industry" }).getByRole("button").click();
    await expect(page.locator(".results-table th[aria-sort='ascending']").count()).resolves.toBe(1);
    await shot("search-results");
  });

  it("saves the query with Ctrl+S and lists it on the Overview and in Settings", async () => {
    await page.keyboard.press("Control+s");
    await page.getByRole("dialog").getByLabel("Query name").fill("Accounts with industry");
    await page.keyboard.press("Enter");
    await page.getByText('Query "Accounts with industry" saved').waitFor();
    expect(page.url()).toMatch(/#\/data\?q=/);
    await page.getByRole("button", { name: "Save as new" }).waitFor();
    await page.getByRole("tab", { name: "Overview" }).click();
    await page.getByRole("button", { name: /Accounts with industry/ }).waitFor();
  });

  it("opens the saved query from the Overview with its SOQL, ready to run, and counts each run", async () => {
    await page.goto(`${app!.origin}/#/data`);
    await page.reload();
    const saved = page.locator(".overview-card").getByRole("button", { name: /Accounts with industry/ });
    await saved.click();
    await page.getByRole("tab", { name: "Search CRM", selected: true }).waitFor();
    expect(page.url()).toMatch(/#\/data\?.*q=/);
    // The open query is the saved one: saving again updates it.
    await page.getByRole("button", { name: "Save as new" }).waitFor();
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.locator(".results-table").waitFor();
    const records = (await page.locator(".results-status").innerText()).match(/(\d+) records?/)![1];
    await shot("saved-query-opened");
    await page.getByRole("tab", { name: "Overview" }).click();
    await saved.getByText(`Account · ${records} rows`).waitFor();
    await shot("saved-query-counted");
    await page.getByRole("tab", { name: "Search CRM" }).click();
  });

  it("exports the results to CSV and XLSX", async () => {
    await page.getByRole("tab", { name: "Search CRM" }).click();
    for (const [item, name] of [
      ["CSV (.csv)", "accounts.csv"],
      ["Excel (.xlsx)", "accounts.xlsx"],
    ] as const) {
      await page.getByRole("button", { name: "Export", exact: true }).click();
      if (name.endsWith(".csv")) await page.getByRole("checkbox", { name: "Note" }).check();
      await page.getByRole("menuitem", { name: item }).click();
      await answerPathDialog(page, join(files, name), "Save");
      await page
        .getByText(new RegExp(`Exported \\d+ records? to ${join(files, name).replace(/[.]/g, "\\.")}$`))
        .waitFor();
    }
    const csv = readFileSync(join(files, "accounts.csv"), "utf8");
    expect(csv.split("\n")[0]).toContain("[Quorvel] Note");
    expect(existsSync(join(files, "accounts.xlsx"))).toBe(true);
    await shot("export-done");
  });

  it("shows both exports on the History tab", async () => {
    await page.getByRole("tab", { name: "History" }).click();
    await page.locator(".hist-row").nth(1).waitFor();
    const titles = await page.locator(".hist-title").allInnerTexts();
    // History names the whole path that was written.
    expect(titles.map((t) => t.split("\n")[0])).toEqual([
      join(files, "accounts.xlsx"),
      join(files, "accounts.csv"),
    ]);
    await expect(page.getByRole("button", { name: /Exports\s*2/ }).count()).resolves.toBe(1);
    await shot("history");
    await page.getByRole("tab", { name: "Overview" }).click();
    await page.locator(".overview-card").getByText("accounts.xlsx", { exact: true }).waitFor();
    await shot("overview");
  });

  it("shows new results in view, says when a filter is left out, and drops the rows of a run that failed", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=preferences`);
    await page.getByRole("checkbox", { name: "Show the SOQL editor" }).check();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${app!.origin}/#/data`);
    await page.getByRole("tab", { name: "Search CRM" }).click();
    await page.getByRole("button", { name: "Select object" }).click();
    await page.getByPlaceholder("Search objects…").fill("opp");
    await page
      .getByRole("option", { name: /^Opportunit/ })
      .first()
      .click();
    await page.getByRole("button", { name: "All", exact: true }).click();
    await page.getByRole("button", { name: /Advanced · SOQL/ }).click();
    await page.getByRole("button", { name: "Add filter" }).click();
    const row = page.locator(".filter-row").first();
    await row.getByLabel("Field").selectOption("Amount");
    await row.getByLabel("Operator").selectOption(">=");
    const note = "Not applied: this filter is left out of the query until it has a value.";
    await row.getByText(note).waitFor();
    await expect(page.getByLabel("SOQL", { exact: true }).inputValue()).resolves.not.toContain("WHERE");
    await shot("filter-left-out");
    await row.locator("input").fill("1000");
    await expect(row.getByText(note).count()).resolves.toBe(0);

    await page.getByRole("button", { name: "Run", exact: true }).click();
    const table = page.locator(".results-table");
    await table.waitFor();
    // The result area starts below the fields; the run scrolls it up into the window.
    await page.waitForFunction(() => {
      const box = document.querySelector(".result-area")?.getBoundingClientRect();
      return !!box && box.top >= 0 && box.top < window.innerHeight / 2;
    });
    await page.screenshot({ path: join(ARTEFACTS, "data-results-in-view.png") });

    await page.getByLabel("SOQL", { exact: true }).fill("SELECT Id FROM Nope");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page
      .getByText(
        /Query failed: SOQL failed \(400 Bad Request\): INVALID_TYPE:[\s\S]*sObject type 'Nope' is not supported/,
      )
      .waitFor();
    await expect(table.count()).resolves.toBe(0);
    await expect(page.getByRole("button", { name: "Export", exact: true }).count()).resolves.toBe(0);
    await shot("query-failed");

    // The demo org answers wrong SOQL as Salesforce does, and a count as a count.
    await page.getByLabel("SOQL", { exact: true }).fill("SELECT Id, Foo FROM Account");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.getByText(/INVALID_FIELD:[\s\S]*No such column 'Foo' on entity 'Account'/).waitFor();
    await expect(table.count()).resolves.toBe(0);
    await shot("query-invalid-field");
    await page.getByLabel("SOQL", { exact: true }).fill("SELECT Id FROM Account WHERE Name = 'Acme");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.getByText(/MALFORMED_QUERY:[\s\S]*mismatched character '<EOF>'/).waitFor();
    await page.getByLabel("SOQL", { exact: true }).fill("SELECT COUNT() FROM Account");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.getByText("Counted 12 records").waitFor();
    await page.getByText("A COUNT() query answers the number alone, without rows").waitFor();
    // The query works now: the earlier runs' errors are stale and go.
    await page
      .locator("[data-sonner-toast]")
      .filter({ hasText: "Query failed" })
      .first()
      .waitFor({ state: "detached" });
    await shot("query-count");
    await page.setViewportSize({ width: 1360, height: 1250 });
  });

  it("exports the saved query as a bundle from the Saved Queries tab", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=queries`);
    await page.getByText("1 saved query in your library").waitFor();
    await page.getByRole("button", { name: "Export 1 selected" }).click();
    await answerPathDialog(page, join(files, "bundle.json"), "Save");
    await page.getByText(`Exported 1 saved query to ${join(files, "bundle.json")}`).waitFor();
    expect(JSON.parse(readFileSync(join(files, "bundle.json"), "utf8")).format).toBe("quorvel-queries-v1");
    await shot("saved-queries");
    expect(pageErrors).toEqual([]);
  });
});
