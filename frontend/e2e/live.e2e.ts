// Live sheets in browser mode on the fake office host: open the demo org's deals from Search CRM, go to the
// Live sheets screen, make an edit in the "office", see it under "Your edits", apply it with the rebase,
// and find the review clean afterwards.
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { BIN, startApp } from "./launch";
import { addSampleData, openAppPage, pageForSuite, screenshot } from "./page";

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_HOST = resolve(here, "../../tests/support/fake_calc_host");
const stateDir = mkdtempSync(join(tmpdir(), "quorvel-e2e-live-host-"));
const home = mkdtempSync(join(tmpdir(), "quorvel-e2e-live-home-"));
writeFileSync(join(stateDir, "state.json"), JSON.stringify({ running: true, workbooks: [] }));

const app = await startApp("quorvel-e2e-live-", () => "true", {
  HOME: home,
  QUORVEL_CALC_BRIDGE: FAKE_HOST,
  QUORVEL_FAKE_CALC_STATE: stateDir,
});
if (!app) console.warn(`skipping the live sheets end-to-end test: ${BIN} has no browser mode`);

interface FakeSheet {
  name: string;
  rows: unknown[][];
}
interface FakeBook {
  name: string;
  sheets: FakeSheet[];
}

function officeBooks(): FakeBook[] {
  return JSON.parse(readFileSync(join(stateDir, "state.json"), "utf8")).workbooks as FakeBook[];
}

function letters(index: number): string {
  let out = "";
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26))
    out = String.fromCharCode(65 + ((n - 1) % 26)) + out;
  return out;
}

describe.skipIf(!app)("live sheets on the fake office", () => {
  let page: Page;
  let pageErrors: string[] = [];
  let edited = "";

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openAppPage(app!, { width: 1360, height: 1000 })),
    stateDir,
    home,
  );

  const shot = (name: string) => screenshot(page, "live", name);

  it("opens the demo org's opportunities from Search CRM as a live workbook", async () => {
    await addSampleData(page, app!.origin);
    await page.goto(`${app!.origin}/#/data?tab=query`);
    await page.getByRole("button", { name: "Select object" }).click();
    await page.getByPlaceholder("Search objects…").fill("opport");
    await page
      .getByRole("option", { name: /^Opportunit/ })
      .first()
      .click();
    await page.getByText("Fields", { exact: true }).waitFor();
    await page.keyboard.press("Control+Enter");
    await page.locator(".results-table").waitFor();
    await page.getByRole("button", { name: "Open in LibreOffice Calc" }).click();
    await page.waitForURL(/#\/live/);
    await page.getByText(/records open in LibreOffice Calc as/).waitFor();
    await page.getByRole("heading", { name: "Changes in this sheet" }).waitFor();
    await page.getByText(/^No changes yet\./).waitFor();
    await page.locator(".live-nav").getByText("Live in LibreOffice Calc").waitFor();
    await shot("opened");
  });

  it("shows an edit made in the office under Your edits", async () => {
    const book = officeBooks()[0]!;
    const sheet = book.sheets[0]!;
    const column = (sheet.rows[0] as string[]).indexOf("Name");
    expect(column).toBeGreaterThanOrEqual(0);
    edited = `${String(sheet.rows[1]![column])} (renamed)`;
    writeFileSync(
      join(stateDir, "acts.json"),
      JSON.stringify([
        { act: "edit", workbook: book.name, sheet: sheet.name, a: `${letters(column)}2`, v: edited },
      ]),
    );
    await page.getByRole("button", { name: "Check for changes" }).click();
    await page.getByText("Your edits (1)").waitFor();
    await page.getByText(edited).first().waitFor();
    await page.getByText("1 record ready to send").waitFor();
    await shot("edited");
  });

  it("applies the edit with the rebase and finds the review clean", async () => {
    await page.getByRole("button", { name: "Apply to Salesforce" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText(/You're about to write 1 Opportunity record in/).waitFor();
    await dialog.getByRole("button", { name: "Apply 1 change" }).click();
    await page.getByText("1 record updated in Salesforce").waitFor();
    await page.getByText(/^No changes yet\./).waitFor();
    await page.getByText(/^Checked \d\d:\d\d\./).waitFor();
    await shot("applied");
    await page.getByRole("button", { name: "Open new" }).click();
    await page.getByRole("heading", { name: "Open in LibreOffice Calc" }).waitFor();
    await shot("open-panel");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("heading", { name: "Sheet assistant" }).waitFor();
    expect(pageErrors).toEqual([]);
  });
});
