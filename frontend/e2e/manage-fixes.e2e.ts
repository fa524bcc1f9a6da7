// The Manage screen's writes in browser mode over the sample data: closing stale deals as lost (and the
// run that Sales Data → History then lists), reassigning records from the Ownership and Inactive Owners
// tabs, and replacing an invalid picklist value; each previews its records, writes them and shows its
// outcome.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { BIN, startApp } from "./launch";
import { openOverSampleData, pageForSuite, screenshot } from "./page";

/** The sample object whose picklists hold values that are not active options. */
const PICKLIST_OBJECT = "Lead";

const app = await startApp("quorvel-e2e-manage-fixes-");
if (!app) console.warn(`skipping the Manage fixes end-to-end test: ${BIN} has no browser mode`);

describe.skipIf(!app)("the Manage screen's writes", () => {
  let page: Page;
  let pageErrors: string[] = [];

  const openManageTab = async (name: string) => {
    await page.goto(`${app!.origin}/#/manage`);
    await page.getByRole("tab", { name }).click();
    await page.getByRole("tab", { name, selected: true }).waitFor();
  };
  const click = async (scope: Page | Locator, name: string | RegExp) => {
    const button = scope.getByRole("button", { name });
    await expect.poll(() => button.isEnabled(), { timeout: 30_000 }).toBe(true);
    await button.click();
  };
  const chooseObject = async (name: string) => {
    await click(page, "Select object…");
    await page
      .getByRole("group", { name: "Common" })
      .getByRole("option", { name: new RegExp(`^${name}`) })
      .click();
  };
  /** The confirmed rows of the dialog, as "label: value". */
  const confirmed = async (dialog: Locator) =>
    (await dialog.locator("dl > div").allInnerTexts()).map((t) => t.replace(/\s*\n\s*/, ": "));
  /** The count of the preview line, once the records have loaded. */
  const listedCount = async (dialog: Locator, verb: string) => {
    const line = dialog.getByText(new RegExp(`^[\\d,]+ (deal|record)s? ${verb}`));
    await line.waitFor({ timeout: 30_000 });
    return Number(((await line.textContent()) ?? "").split(" ")[0]!.replace(/,/g, ""));
  };
  const outcome = (dialog: Locator) => dialog.locator(".fix-outcome");

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openOverSampleData(app!, { width: 1400, height: 1000 })),
  );

  it("closes overdue deals as lost, confirms the count and lists the run in the history", async () => {
    await openManageTab("Stale Records");
    await click(page, "Find stale records");
    const overdue = page
      .getByRole("region", { name: "What is stale" })
      .getByRole("row")
      .filter({ hasText: "Past close date" })
      .filter({ hasText: "Opportunity" });
    await overdue.waitFor({ timeout: 30_000 });
    await screenshot(page, "manage-fixes", "stale");
    await overdue.getByRole("button", { name: "Close as lost" }).click();
    const dialog = page.getByRole("dialog", { name: "Close deals as lost" });
    await dialog
      .getByText(
        "Mark the open opportunities past their close date as closed-lost. This writes to Salesforce.",
      )
      .waitFor();
    const n = await listedCount(dialog, "will close");
    expect(n).toBeGreaterThan(0);
    const stage = dialog.getByRole("combobox", { name: "Closed-lost stage" });
    await expect.poll(() => stage.inputValue()).toBe("Closed Lost");
    const org = (await confirmed(dialog))[0]!;
    expect(await confirmed(dialog)).toEqual([
      org,
      "Object: Opportunity",
      "Field: StageName",
      "New value: Closed Lost",
      `Records: ${n}`,
    ]);
    expect(org).toMatch(/^Org: .+/);
    await screenshot(page, "manage-fixes", "close-preview");

    await click(dialog, `Close ${n} deal${n === 1 ? "" : "s"}`);
    await expect
      .poll(() => outcome(dialog).textContent(), { timeout: 30_000 })
      .toBe(`Closed ${n} deal${n === 1 ? "" : "s"}.`);
    await screenshot(page, "manage-fixes", "close-done");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Re-run" }).waitFor({ timeout: 30_000 });

    await page.goto(`${app!.origin}/#/data?tab=history`);
    const run = page.locator(".hist-row").filter({ hasText: "Opportunity update" });
    await run.first().waitFor({ timeout: 30_000 });
    await expect(run.first().innerText()).resolves.toContain(`${n} modified`);
    await run.first().getByText("success").waitFor();
    await screenshot(page, "manage-fixes", "history");
  });

  it("shows an object's owners and reassigns one owner's records from the Ownership tab", async () => {
    await openManageTab("Ownership");
    await page.getByText("Pick an object to see how records are distributed across owners").waitFor();
    await chooseObject("Account");
    await click(page, "Analyse ownership");
    await page.getByText(/ total Account records across /).waitFor({ timeout: 30_000 });
    const first = page.getByRole("row").nth(1);
    await first.getByText(/^\d+\.\d%$/).waitFor();
    await screenshot(page, "manage-fixes", "ownership");

    await first.getByRole("button", { name: "Reassign" }).click();
    const dialog = page.getByRole("dialog", { name: "Reassign records" });
    const n = await listedCount(dialog, "will move");
    const owner = dialog.getByRole("combobox", { name: "New owner" });
    await expect.poll(() => owner.locator("option").count(), { timeout: 30_000 }).toBeGreaterThan(1);
    const choice = owner.locator("option").nth(1);
    const name = ((await choice.textContent()) ?? "").replace(/ \(.*\)$/, "");
    await owner.selectOption({ index: 1 });
    expect((await confirmed(dialog)).slice(2)).toEqual([`New owner: ${name}`, `Records: ${n}`]);
    await screenshot(page, "manage-fixes", "reassign-preview");
    await click(dialog, `Apply to ${n} record${n === 1 ? "" : "s"} → ${name}`);
    await expect
      .poll(() => outcome(dialog).textContent(), { timeout: 30_000 })
      .toBe(`Reassigned ${n} record${n === 1 ? "" : "s"}.`);
    await screenshot(page, "manage-fixes", "reassign-done");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText(/ total Account records across /).waitFor({ timeout: 30_000 });
  });

  it("reassigns a deactivated owner's records from the Inactive Owners tab", async () => {
    await openManageTab("Inactive Owners");
    await click(page, "Find inactive-owner records");
    await page.getByRole("button", { name: "Reassign" }).first().waitFor({ timeout: 30_000 });
    await screenshot(page, "manage-fixes", "inactive");
    await page.getByRole("button", { name: "Reassign" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Reassign records" });
    await dialog.getByText(/ records owned by the deactivated user /).waitFor();
    const n = await listedCount(dialog, "will move");
    const owner = dialog.getByRole("combobox", { name: "New owner" });
    await expect.poll(() => owner.locator("option").count(), { timeout: 30_000 }).toBeGreaterThan(1);
    await owner.selectOption({ index: 1 });
    await click(dialog, new RegExp(`^Apply to ${n} records? → `));
    await expect
      .poll(() => outcome(dialog).textContent(), { timeout: 30_000 })
      .toBe(`Reassigned ${n} record${n === 1 ? "" : "s"}.`);
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Re-run" }).waitFor({ timeout: 30_000 });
  });

  it("replaces an invalid picklist value across the records that hold it", async () => {
    await openManageTab("Picklists");
    await chooseObject(PICKLIST_OBJECT);
    await click(page, "Check picklists");
    const fix = page.getByRole("button", { name: "Fix" }).first();
    await fix.waitFor({ timeout: 30_000 });
    await screenshot(page, "manage-fixes", "picklists");
    await fix.click();
    const dialog = page.getByRole("dialog", { name: "Fix a picklist value" });
    await dialog.getByText(/^Replace the invalid value ".+" in .+ with a valid option/).waitFor();
    const n = await listedCount(dialog, "will change");
    const replace = dialog.getByRole("combobox", { name: "Replace with" });
    await expect.poll(() => replace.locator("option").count(), { timeout: 30_000 }).toBeGreaterThan(1);
    const value = (await replace.locator("option").nth(1).textContent()) ?? "";
    await replace.selectOption({ index: 1 });
    expect((await confirmed(dialog)).slice(1, 5)).toEqual([
      `Object: ${PICKLIST_OBJECT}`,
      expect.stringMatching(/^Field: \w+$/),
      `New value: ${value}`,
      `Records: ${n}`,
    ]);
    await screenshot(page, "manage-fixes", "picklist-preview");
    await click(dialog, `Update ${n} record${n === 1 ? "" : "s"}`);
    await expect
      .poll(() => outcome(dialog).textContent(), { timeout: 30_000 })
      .toBe(`Updated ${n} record${n === 1 ? "" : "s"}.`);
    await screenshot(page, "manage-fixes", "picklist-done");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText(/^\d+ picklist fields? with findings/).waitFor({ timeout: 30_000 });
    expect(pageErrors).toEqual([]);
  });
});
