import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { placeActiveModel, SCRIPTED } from "./assistant-fixtures";
import { ARTEFACTS, BIN, startApp } from "./launch";
import { openOverSampleData, pageForSuite, screenshot } from "./page";

const app = await startApp("quorvel-e2e-manage-health-");
if (!app) console.warn(`skipping the Org Health end-to-end test: ${BIN} has no browser mode`);
// The tiny model with a context long enough for the health prompt, ending every reply at once: the
// verdict is then one of the summary's fixed sentences.
if (app) placeActiveModel(app.dataDir, { nCtx: 4096, endAtOnce: true });

const VERDICTS = [
  "Your org has some hygiene issues to work through; start with the deactivated owners and the oldest overdue records.",
  "Your data looks healthy: no records are owned by deactivated users, nothing is overdue or gone stale, contact details look clean, and records are linked up as expected.",
];
const CAPTIONS = [
  "Records owned by inactive users",
  "Stale record flags",
  "Data-quality issues",
  "Referential gaps",
];

describe.skipIf(!app)("the Manage screen's Org Health and Ask tabs", () => {
  let page: Page;
  let pageErrors: string[] = [];

  const ask = async (question: string) => {
    const box = page.getByRole("textbox", { name: "Question" });
    await box.fill(question);
    await box.press("Enter");
  };
  const lastTurn = () => page.getByTestId("ask-turn").last();

  pageForSuite(
    app,
    async () =>
      ({ page, pageErrors } = await openOverSampleData(app!, { width: 1400, height: 1000 }, "#/manage")),
  );

  it("opens on Org Health, shows the four figures and writes the verdict after the check", async () => {
    await page.getByRole("tab", { name: "Org Health", selected: true }).waitFor();
    await page.getByText("Get a one-look read on your org's data hygiene.").waitFor();
    const run = page.getByRole("button", { name: "Run health check" });
    await expect.poll(() => run.isEnabled(), { timeout: 30_000 }).toBe(true);
    await screenshot(page, "manage-health", "before");
    await run.click();
    const summary = page.getByRole("region", { name: "Health summary" });
    const failure = page.getByText(/^(Health check failed|Couldn't summarise): /);
    await summary.or(failure).first().waitFor({ timeout: 60_000 });
    if (await failure.count()) throw new Error((await failure.first().textContent()) ?? "");
    expect(VERDICTS).toContain((await summary.textContent())?.trim());
    for (const caption of CAPTIONS) {
      const card = page.getByRole("region", { name: caption });
      // The count's noun agrees with it ("1 owner", "2 owners"), never "owner(s)".
      const text = (await card.textContent()) ?? "";
      expect(text).toMatch(/^.+\d[\d,]*across (1 [a-z][a-z ]*[^s]|\d+ [a-z][a-z ]*s)$/);
      expect(text).not.toContain("(s)");
    }
    await page.getByRole("button", { name: "Re-run health check" }).waitFor();
    await screenshot(page, "manage-health", "checked");
  });

  it("builds the admin data and ends a question the tiny model cannot answer in the apology", async () => {
    await page.getByRole("tab", { name: "Ask" }).click();
    await page.getByText(/^Build a local snapshot of your Accounts/).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Build admin data" }).click();
    await page.getByText(/^[\d,]+ records · built just now$/).waitFor({ timeout: 60_000 });
    await page.getByRole("button", { name: "Refresh data" }).waitFor();
    await page.getByText("Admin data ready.").first().waitFor();
    await page.getByText(/^Ask about accounts, contacts, opportunities and owners\./).waitFor();
    await screenshot(page, "manage-health", "ask-ready");

    await ask("which opportunities are owned by inactive users?");
    await lastTurn()
      .getByText("Sorry, I couldn't answer that one. Try rephrasing.")
      .waitFor({ timeout: 90_000 });
    await expect(lastTurn().getByText("Thinking…").count()).resolves.toBe(0);
    await expect(page.getByRole("textbox", { name: "Question" }).inputValue()).resolves.toBe("");
    await screenshot(page, "manage-health", "ask-failed");
  }, 150_000);

  it("shows a scripted answer with its query and every row", async () => {
    await page.route("**/ipc/ask_data_pool", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify(SCRIPTED.ask_data_pool),
      }),
    );
    await ask("What are my largest open deals?");
    await lastTurn().locator("strong", { hasText: "largest" }).waitFor({ timeout: 30_000 });
    await lastTurn().getByRole("button", { name: "Show the query & data" }).click();
    await lastTurn()
      .locator(".sql-block")
      .getByText(/ORDER BY "Amount" DESC/)
      .waitFor();
    await expect(lastTurn().locator("tbody tr").count()).resolves.toBe(SCRIPTED.ask_data_pool.rows.length);
    await expect(lastTurn().locator("td").first().getAttribute("title")).resolves.toBe("Opportunity 1");
    // The answer sits below the fold: keep it in view rather than the screen's top.
    await lastTurn().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(ARTEFACTS, "manage-health-ask-answer.png") });
    expect(pageErrors).toEqual([]);
  });
});
