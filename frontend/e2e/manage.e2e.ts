// The Manage screen's audit tabs in browser mode over the sample data, with the tiny chat model active:
// the tab list, each audit's run and findings, a summary written by the model, the object search of the
// Picklists tab, and the Team tab's reps with their pipeline and deals.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { placeActiveModel } from "./assistant-fixtures";
import { BIN, startApp } from "./launch";
import { openOverSampleData, openTab, pageForSuite, screenshot } from "./page";

const app = await startApp("quorvel-e2e-manage-");
if (!app) console.warn(`skipping the Manage end-to-end test: ${BIN} has no browser mode`);
// The tiny model, with a context long enough for the audits' prompts and an empty reply at once (so the
// summary is the narration's fixed fallback), placed as the active model.
if (app) placeActiveModel(app.dataDir, { nCtx: 4096, endAtOnce: true });

describe.skipIf(!app)("the Manage screen's audits", () => {
  let page: Page;
  let pageErrors: string[] = [];

  /** Starts the tab's audit; the button then reads "Re-run" (the Picklists button keeps its name). */
  const run = async (button: string, rerun = true) => {
    const go = page.getByRole("button", { name: button });
    await expect.poll(() => go.isEnabled()).toBe(true);
    await go.click();
    if (rerun) await page.getByRole("button", { name: "Re-run" }).waitFor({ timeout: 30_000 });
  };
  /** Asks the model for a summary and answers the band's text. */
  const summarise = async () => {
    await page.getByRole("button", { name: "Summarise with AI" }).click();
    const band = page.getByRole("region", { name: "AI summary" });
    const failure = page.getByText(/^Couldn't summarise: /);
    await band.or(failure).first().waitFor({ timeout: 45_000 });
    if (await failure.count()) throw new Error((await failure.first().textContent()) ?? "");
    await page.getByRole("button", { name: "Re-summarise" }).waitFor();
    return (await band.textContent())?.trim() ?? "";
  };

  pageForSuite(
    app,
    async () =>
      ({ page, pageErrors } = await openOverSampleData(app!, { width: 1400, height: 1000 }, "#/manage")),
  );

  it("lists the tabs in their groups and opens on Org Health", async () => {
    await page.getByRole("tab", { name: "Org Health", selected: true }).waitFor();
    await expect(page.getByRole("tab").allTextContents()).resolves.toEqual([
      "Org Health",
      "Team",
      "Unused Fields",
      "Duplicates",
      "Picklists",
      "Data Quality",
      "Referential Gaps",
      "Ownership",
      "Inactive Owners",
      "Stale Records",
      "Enrich",
      "Ask",
    ]);
    await page.getByText("Understand your team and keep your Salesforce data healthy").waitFor();
    await screenshot(page, "manage", "open");
  });

  it("picks a rep in the Team tab and shows their pipeline and open deals", async () => {
    await openTab(page, "Team");
    const first = page.getByRole("region", { name: "Users" }).getByRole("checkbox").first();
    await first.waitFor({ timeout: 30_000 });
    await first.check();
    await page.getByText("Members (1)").waitFor();
    const state = page.getByRole("region", { name: "State of play" });
    const rep = state.getByRole("button", { expanded: false }).first();
    await rep.waitFor({ timeout: 30_000 });
    await rep.click();
    await state
      .getByText(/^(No open opportunities\.|Deal)$/)
      .first()
      .waitFor({ timeout: 30_000 });
    await screenshot(page, "manage", "team");
  });

  it("finds stale records, who to chase, and summarises them with the model", async () => {
    await openTab(page, "Stale Records");
    await page.getByText("Find overdue open deals and records nobody has touched in a while.").waitFor();
    await run("Find stale records");
    await page.getByText(/^[\d,]+ stale flags? across \d+ signals?\.$/).waitFor();
    await page.getByRole("region", { name: "Who to chase" }).getByRole("row").nth(1).waitFor();
    await page.getByRole("region", { name: "What is stale" }).getByText("Opportunity").first().waitFor();
    await expect(summarise()).resolves.toBe(
      "Start with the owners carrying the most stale records; ask them to update or close out their oldest ones so the pipeline reflects reality.",
    );
    await screenshot(page, "manage", "stale");
  });

  it("finds records owned by deactivated users", async () => {
    await openTab(page, "Inactive Owners");
    await page.getByText("Find records that fell into a black hole when someone left.").waitFor();
    await run("Find inactive-owner records");
    await page
      .getByText(/^[\d,]+ records owned by \d+ of \d+ deactivated users?( · .+ in opportunity value)?\.$/)
      .waitFor();
    await page.getByRole("columnheader", { name: "Deactivated owner" }).waitFor();
    await page.getByRole("button", { name: "Summarise with AI" }).waitFor();
    await screenshot(page, "manage", "inactive");
  });

  it("finds data-quality issues with their examples", async () => {
    await openTab(page, "Data Quality");
    await run("Check data quality");
    await page.getByText(/^[\d,]+ records? across \d+ issues?\.$/).waitFor();
    await page.getByRole("columnheader", { name: "Issue" }).waitFor();
    await page
      .getByText(/^Contacts with no email$|^Contacts with a malformed email/)
      .first()
      .waitFor();
    await expect(summarise()).resolves.toBe(
      "Start with the records that have no way to be contacted at all, then fix the malformed emails.",
    );
    await screenshot(page, "manage", "quality");
  });

  it("finds referential gaps", async () => {
    await openTab(page, "Referential Gaps");
    await run("Find referential gaps");
    await page.getByText(/^[\d,]+ records? across \d+ gaps?\.$/).waitFor();
    await page.getByRole("columnheader", { name: "Gap" }).waitFor();
    await page.getByRole("button", { name: "Summarise with AI" }).waitFor();
    await screenshot(page, "manage", "gaps");
  });

  it("searches for an object and checks its picklists", async () => {
    await openTab(page, "Picklists");
    await page.getByText("Pick an object to check its picklists for invalid or unused values.").waitFor();
    await page.getByRole("button", { name: "Select object…" }).click();
    await page.getByRole("searchbox", { name: "Search objects…" }).fill("opp");
    const common = page.getByRole("group", { name: "Common" });
    await common.getByRole("option", { name: /^Opportunity/ }).waitFor();
    await screenshot(page, "manage", "object-search");
    await common.getByRole("option", { name: /^Opportunity/ }).click();
    await run("Check picklists", false);
    await page
      .getByText(/^\d+ picklist fields? with findings.*, of \d+ checked\.$/)
      .waitFor({ timeout: 30_000 });
    await page
      .getByText(/^(Invalid values in the data|Unused active options) \(\d+\)$/)
      .first()
      .waitFor();
    await screenshot(page, "manage", "picklists");
    expect(pageErrors).toEqual([]);
  });
});
