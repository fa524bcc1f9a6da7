// Takes an export of the demo org back to it from the Update CRM page in browser mode, as a user would: query,
// export to CSV with an action column, edit the file on disk, open it, compare, review, apply, and find the
// run on the History tab.
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { parseCsv, writeCsv } from "./csv";
import { BIN, startApp } from "./launch";
import { addSampleData, answerPathDialog, openAppPage, pageForSuite, screenshot } from "./page";

const app = await startApp("quorvel-e2e-update-");
if (!app) console.warn(`skipping the Update CRM end-to-end test: ${BIN} has no browser mode`);

describe.skipIf(!app)("the Update CRM page on the demo org", () => {
  let page: Page;
  let pageErrors: string[] = [];
  const files = mkdtempSync(join(tmpdir(), "quorvel-e2e-update-files-"));
  const csvPath = join(files, "accounts.csv");
  let edited = { id: "", name: "", noted: "", tooLong: "" };

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openAppPage(app!, { width: 1360, height: 1100 })),
    files,
  );

  const shot = (name: string) => screenshot(page, "update", name);

  it("exports the demo org's accounts to CSV with a Note column", async () => {
    await addSampleData(page, app!.origin);
    await page.goto(`${app!.origin}/#/data?tab=query`);
    await page.getByRole("button", { name: "Select object" }).click();
    await page.getByPlaceholder("Search objects…").fill("acc");
    await page
      .getByRole("option", { name: /^Account/ })
      .first()
      .click();
    await page.getByText("Fields", { exact: true }).waitFor();
    await page.keyboard.press("Control+Enter");
    await page.locator(".results-table").waitFor();
    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByRole("checkbox", { name: "Note" }).check();
    await page.getByRole("menuitem", { name: "CSV (.csv)" }).click();
    await answerPathDialog(page, csvPath, "Save");
    await page
      .getByText(new RegExp(`Exported \\d+ records? to ${csvPath.replace(/[.]/g, "\\.")}$`))
      .waitFor();
  });

  it("edits the file on disk: one name changed, one too long, one row added, one note filled", () => {
    const records = parseCsv(readFileSync(csvPath, "utf8"));
    const header = records[0]!;
    expect(header).toEqual(["Id", "Name", "[Quorvel] Note"]);
    expect(records.length).toBeGreaterThan(4);
    const first = records[1]!;
    edited = {
      id: first[0]!,
      name: `${first[1]} (renamed)`,
      noted: records[2]![1]!,
      tooLong: records[3]![0]!,
    };
    first[1] = edited.name;
    records[2]![2] = "Called about the renewal";
    // An account name takes at most 255 characters.
    records[3]![1] = "N".repeat(256);
    records.push(["", "Quorvel Test Co", ""]);
    writeFileSync(csvPath, writeCsv(records));
  });

  it("opens the edited file and reviews the changes", async () => {
    await page.goto(`${app!.origin}/#/update`);
    await page.getByRole("heading", { level: 1, name: "Update CRM" }).waitFor();
    await page.getByText("Drop an exported file here, or click to pick").waitFor();
    await shot("drop-zone");
    await page.getByRole("button", { name: "Choose file…" }).click();
    await answerPathDialog(page, csvPath, "Open");
    await page.locator(".file-bar").getByText("accounts.csv").waitFor();
    await page.getByText(/Originally exported from/).waitFor();
    await page.getByText('Click "Compare with Salesforce" to preview the changes').waitFor();
    await shot("file");

    await page.getByRole("button", { name: "Compare with Salesforce" }).click();
    await page.getByRole("button", { name: "Modified: 1" }).waitFor();
    expect(await page.getByRole("button", { name: "Modified: 1" }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "New: 1" }).waitFor();
    const summary = await page.locator(".apply-summary").innerText();
    expect(summary).toBe("2 rows will be written (1 new, 1 modified) · 1 feed post / note will be created");
    // The note's own text shows before anything is sent.
    expect(await page.locator(".activity-list li").allInnerTexts()).toEqual([
      `Note on ${edited.noted}: Called about the renewal`,
    ]);
    await page.locator(".diff-row-head", { hasText: edited.id }).click();
    await page.getByRole("cell", { name: edited.name }).waitFor();
    await shot("review");

    await page.getByRole("button", { name: "New: 1" }).click();
    await page.locator(".diff-row-head", { hasText: "(no Id - will be inserted)" }).click();
    await page.getByRole("cell", { name: "Quorvel Test Co" }).waitFor();
    await shot("review-new");

    // The name that is too long is an error of its row and is not sent.
    await page.getByRole("button", { name: "Errors: 1" }).click();
    const tooLong = page.locator(".diff-row", { hasText: edited.tooLong });
    await tooLong.getByText("Name: 256 characters, the field takes at most 255").waitFor();
    await shot("review-too-long");
  });

  it("applies the changes and shows the results", async () => {
    await page.getByRole("button", { name: "Apply changes" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Apply changes to Salesforce?").waitFor();
    expect(await dialog.locator(".dialog-text").innerText()).toMatch(
      /^You're about to write to Account in .+\.$/,
    );
    expect(await dialog.locator(".confirm-lines li").allInnerTexts()).toEqual([
      "1 new record will be inserted",
      "1 existing record will be updated",
      expect.stringMatching(/^\d+ unchanged rows? will be skipped$/),
    ]);
    await shot("confirm");
    await dialog.getByRole("button", { name: "Apply 2 changes" }).click();
    await page.getByRole("heading", { name: "All changes applied" }).waitFor();
    // An accepted note has no result of its own; it shows only in its counter.
    expect(await page.locator(".results-head p.muted").innerText()).toBe(
      "2 of 2 records written to Account · 1 inserted · 1 updated · 1 note",
    );
    await page.getByText("Every record was written successfully").waitFor();
    await shot("results");
  });

  it("lists the run on the History tab", async () => {
    await page.goto(`${app!.origin}/#/data?tab=history`);
    const entry = page.locator(".hist-row", { hasText: "Account update" });
    await entry.waitFor();
    expect(await entry.innerText()).toMatch(/Update · 1 inserted, 1 modified · to .+ · from accounts\.csv/);
    await page.getByRole("button", { name: /Updates\s*1/ }).waitFor();
    await shot("history");
    expect(pageErrors).toEqual([]);
  });
});
