// The Manage screen's Unused Fields and Duplicates tabs in browser mode over the sample data, with the
// tiny chat model active: one object's field population with its chips and filter, a duplicate scan, a
// group opened to its records, and the model's merge advice.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { placeActiveModel } from "./assistant-fixtures";
import { BIN, startApp } from "./launch";
import { openOverSampleData, openTab, pageForSuite, screenshot } from "./page";

const app = await startApp("quorvel-e2e-hygiene-");
if (!app) console.warn(`skipping the hygiene end-to-end test: ${BIN} has no browser mode`);
// The tiny model, with a context long enough for the merge prompt and an empty reply at once (so the
// advice is the narration's fixed fallback), placed as the active model.
if (app) placeActiveModel(app.dataDir, { nCtx: 4096, endAtOnce: true });

describe.skipIf(!app)("the Manage screen's hygiene tabs", () => {
  let page: Page;
  let pageErrors: string[] = [];

  /** Picks an object through the picker's search, from its "Common" group. */
  const pickObject = async (name: string) => {
    const button = page.getByRole("button", { name: /^(Select object…|Account|Contact|Lead)$/ });
    await expect.poll(() => button.isEnabled()).toBe(true);
    await button.click();
    await page.getByRole("searchbox", { name: "Search objects…" }).fill(name.toLowerCase());
    await page
      .getByRole("group", { name: "Common" })
      .getByRole("option", { name: new RegExp(`^${name}`) })
      .click();
    await page.getByRole("button", { name, exact: true }).waitFor();
  };
  const press = async (name: string) => {
    const button = page.getByRole("button", { name, exact: true });
    await expect.poll(() => button.isEnabled()).toBe(true);
    await button.click();
  };
  const firstCells = (table: string) =>
    page.getByRole("table", { name: table }).locator("tbody > tr > td:first-child").allTextContents();

  pageForSuite(
    app,
    async () =>
      ({ page, pageErrors } = await openOverSampleData(app!, { width: 1400, height: 1000 }, "#/manage")),
  );

  it("measures how often each field of Contact is filled, least filled first", async () => {
    await openTab(page, "Unused Fields");
    await page.getByText("Pick an object and click Analyse to see field population rates").waitFor();
    await pickObject("Contact");
    await press("Analyse fields");
    await page.getByText(/^\d+ fields · sampled 13 of 13 records$/).waitFor({ timeout: 30_000 });
    const first = page.getByRole("table", { name: "Field population" }).locator("tbody > tr").first();
    await expect(first.locator("td").first().textContent()).resolves.toBe("Mobile PhoneMobilePhone");
    await expect(first.locator("td").nth(2).textContent()).resolves.toBe("4 / 13");
    await expect(first.locator("td").nth(3).textContent()).resolves.toBe("30.8%");
    await page.getByRole("button", { name: "Empty 0" }).waitFor();
    await screenshot(page, "manage-hygiene", "fields");

    await page.getByRole("button", { name: /^≥ 50% \d+$/ }).click();
    expect(await firstCells("Field population")).not.toContain("Mobile PhoneMobilePhone");
    await page.getByRole("searchbox", { name: "Filter fields…" }).fill("EMAIL");
    await expect(firstCells("Field population")).resolves.toEqual(["EmailEmail"]);
    await page.getByRole("cell", { name: "Well-used" }).waitFor();
    await screenshot(page, "manage-hygiene", "fields-filtered");
  });

  it("finds no duplicate account names, then the lead that was entered twice", async () => {
    await openTab(page, "Duplicates");
    await page.getByText("Pick an object and field, then scan to find duplicate values").waitFor();
    await pickObject("Account");
    await press("Scan for duplicates");
    await page.getByText("No duplicates found in Account Name").waitFor({ timeout: 30_000 });

    await pickObject("Lead");
    const check = page.getByRole("combobox", { name: "Check field" });
    await expect.poll(() => check.locator("option").count()).toBeGreaterThan(1);
    await expect(check.inputValue()).resolves.toBe("Name");
    await press("Scan for duplicates");
    await page
      .getByText("1 duplicate value found in Full Name affecting 2 records")
      .waitFor({ timeout: 30_000 });
    await expect(firstCells("Duplicate values")).resolves.toEqual(["Hannah Moss"]);
    await screenshot(page, "manage-hygiene", "duplicates");
  });

  it("opens the group's records and has the model advise which to keep", async () => {
    await page.getByRole("button", { name: "Hannah Moss", expanded: false }).click();
    const records = page.getByRole("table", { name: "Records sharing Hannah Moss" });
    await records.waitFor({ timeout: 30_000 });
    await expect(records.locator("tbody > tr").count()).resolves.toBe(2);
    const complete = await records.locator("tbody > tr > td:nth-child(3)").allTextContents();
    for (const c of complete) expect(c).toMatch(/^\d+\/14$/);

    await press("Which to keep?");
    const advice = page.getByRole("region", { name: "Merge advice" });
    const failure = page.getByText(/^Couldn't get a recommendation: /);
    await advice.or(failure).first().waitFor({ timeout: 45_000 });
    if (await failure.count()) throw new Error((await failure.first().textContent()) ?? "");
    await expect(advice.textContent()).resolves.toBe(
      "Keep the most complete, most recently active record as the master and merge the rest into it.",
    );
    await page.getByRole("button", { name: "Re-assess" }).waitFor();
    await screenshot(page, "manage-hygiene", "merge-advice");

    // Collapsing the group takes its advice away.
    await page.getByRole("button", { name: "Hannah Moss", expanded: true }).click();
    await expect(advice.count()).resolves.toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
