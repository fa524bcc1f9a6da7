// Takes the whole road against a real (non-demo) org, a fake one on loopback, in browser mode as a user would:
// connect and sign in, query Accounts, export them to CSV with a Note column, edit the file on disk, open it in
// Update CRM, compare, review, apply, check what the org received, and find the run on the History tab.
import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parseCsv, writeCsv } from "./csv";
import { startFakeOrg, type FakeOrg } from "./fake-org";
import { BIN, startApp, stopApp } from "./launch";
import { answerPathDialog, clickAddSampleData, openAppPage, screenshot } from "./page";

const here = dirname(fileURLToPath(import.meta.url));

const app = await startApp("quorvel-e2e-fakeorg-", (dataDir) => {
  const browserScript = join(dataDir, "browser.sh");
  writeFileSync(
    browserScript,
    `#!/bin/sh\nexec "${process.execPath}" "${join(here, "fake-browser.mjs")}" "$@"\n`,
  );
  chmodSync(browserScript, 0o755);
  return browserScript;
});
if (!app) console.warn(`skipping the fake-org end-to-end test: ${BIN} has no browser mode`);

const ORG_NAME = "Loopback Org";
const NEW_NAME = "Loopback New Co";
const NEW_PHONE = "(555) 999-1234";
const NOTE_TEXT = "Asked for a call back, next week";

describe.skipIf(!app)("the whole road on a fake org", () => {
  let browser: Browser;
  let page: Page;
  let org: FakeOrg;
  let pageErrors: string[] = [];
  const files = mkdtempSync(join(tmpdir(), "quorvel-e2e-fakeorg-files-"));
  const csvPath = join(files, "fake-accounts.csv");
  const phoned = { id: "", name: "" };
  const noted = { id: "" };

  beforeAll(async () => {
    org = await startFakeOrg();
    ({ browser, page, pageErrors } = await openAppPage(app!, { width: 1360, height: 1100 }));
  });

  afterAll(async () => {
    await browser?.close();
    await org?.close();
    stopApp(app!, files);
  });

  const shot = (name: string) => screenshot(page, "fakeorg", name);

  it("adds the fake org beside the sample data and signs it in", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=orgs`);
    await page.getByText("No Salesforce orgs connected yet").waitFor();
    await page.getByRole("button", { name: "Add org" }).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Add Salesforce org").waitFor();
    await dialog.getByLabel("Nickname").fill(ORG_NAME);
    // The form wants a Salesforce-looking address; the back end takes plain http only for loopback hosts.
    await dialog.getByLabel("Instance URL").fill(`${org.url}/salesforce.com/`);
    await dialog.getByLabel("Consumer Key (Client ID)").fill("3MVG9e2eConsumerKey");
    await dialog.getByRole("button", { name: "Add org" }).click();
    await dialog.waitFor({ state: "detached" });

    const card = page.getByTestId("org-card").filter({ hasText: ORG_NAME });
    await card.getByRole("button", { name: "Authenticate" }).click();
    await card.getByText("Signed in as").waitFor({ timeout: 20_000 });
    await expect(card.getByTestId("status-badge").innerText()).resolves.toContain("Connected");
    // A second usable org, so that every screen below has to be pointed at the fake one.
    await clickAddSampleData(page);
    await shot("orgs");
  });

  it("queries the fake org's accounts and exports them to CSV with a Note column", async () => {
    await page.goto(`${app!.origin}/#/data?tab=query`);
    await page.getByLabel("Connected Salesforce org").selectOption({ label: ORG_NAME });
    await page.getByRole("button", { name: "Select object" }).click();
    await page.getByPlaceholder("Search objects…").fill("acc");
    await page
      .getByRole("option", { name: /^Account/ })
      .first()
      .click();
    await page.getByText("Fields", { exact: true }).waitFor();
    await page.getByRole("checkbox", { name: /Phone/ }).first().check();
    await page
      .getByRole("checkbox", { name: /Industry/ })
      .first()
      .check();
    await page.keyboard.press("Control+Enter");
    await page.locator(".results-table").waitFor();
    expect(await page.locator(".results-status").innerText()).toMatch(/\b3 records\b/);
    await page.getByRole("cell", { name: "Acme Loopback" }).waitFor();
    expect(org.queries.some((q) => /^SELECT Id, Name, Phone, Industry\s+FROM Account\b/.test(q))).toBe(true);
    await shot("query");

    await page.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByRole("checkbox", { name: "Note" }).check();
    await shot("export-menu");
    await page.getByRole("menuitem", { name: "CSV (.csv)" }).click();
    await answerPathDialog(page, csvPath, "Save");
    await page.getByText(`Exported 3 records to ${csvPath}`).waitFor();
    await shot("exported");
  });

  it("edits the file on disk: one phone changed, one row added, one note filled", () => {
    const records = parseCsv(readFileSync(csvPath, "utf8"));
    const header = records[0]!;
    expect(header).toEqual(expect.arrayContaining(["Id", "Name", "Phone", "Industry", "[Quorvel] Note"]));
    const col = (name: string) => header.indexOf(name);
    const rows = records.slice(1);
    expect(rows.map((r) => r[col("Name")])).toEqual(["Acme Loopback", "Globex Local", "Initech Test"]);
    const acme = rows[0]!;
    phoned.id = acme[col("Id")]!;
    phoned.name = acme[col("Name")]!;
    acme[col("Phone")] = NEW_PHONE;
    const globex = rows[1]!;
    noted.id = globex[col("Id")]!;
    globex[col("[Quorvel] Note")] = NOTE_TEXT;
    const added = header.map(() => "");
    added[col("Name")] = NEW_NAME;
    records.push(added);
    writeFileSync(csvPath, writeCsv(records));
  });

  it("opens the edited file in Update CRM and reviews it against the fake org", async () => {
    await page.goto(`${app!.origin}/#/update`);
    await page.getByRole("heading", { level: 1, name: "Update CRM" }).waitFor();
    await page.getByRole("button", { name: "Choose file…" }).click();
    await answerPathDialog(page, csvPath, "Open");
    await page.locator(".file-bar").getByText("fake-accounts.csv").waitFor();
    await page.getByText(/Originally exported from/).waitFor();
    expect(await page.getByText(/Originally exported from/).innerText()).toContain(ORG_NAME);
    await page.getByLabel("Connection", { exact: true }).selectOption({ label: ORG_NAME });
    await shot("file");

    await page.getByRole("button", { name: "Compare with Salesforce" }).click();
    await page.getByRole("button", { name: "Modified: 1" }).waitFor();
    await page.getByRole("button", { name: "New: 1" }).waitFor();
    expect(await page.locator(".apply-summary").innerText()).toBe(
      "2 rows will be written (1 new, 1 modified) · 1 feed post / note will be created",
    );
    // The review fetched exactly the file's records back from the org.
    const fetch = org.queries.find((q) => /WHERE Id IN \(/.test(q));
    expect(fetch).toBeDefined();
    for (const id of [phoned.id, noted.id]) expect(fetch).toContain(`'${id}'`);

    const row = page.locator(".diff-row", { hasText: phoned.id });
    await row.locator(".diff-row-head").click();
    await row.getByRole("cell", { name: NEW_PHONE }).waitFor();
    await row.getByRole("cell", { name: "(555) 010-0001" }).waitFor();
    expect(await row.innerText()).not.toMatch(/\bIndustry\b/);
    await shot("review");

    await page.getByRole("button", { name: "New: 1" }).click();
    await page.locator(".diff-row-head", { hasText: "(no Id - will be inserted)" }).click();
    await page.getByRole("cell", { name: NEW_NAME }).waitFor();
    await shot("review-new");
  });

  it("applies the changes and the org receives exactly them", async () => {
    await page.getByRole("button", { name: "Apply changes" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Apply changes to Salesforce?").waitFor();
    expect(await dialog.locator(".dialog-text").innerText()).toBe(
      `You're about to write to Account in ${ORG_NAME}.`,
    );
    expect(await dialog.locator(".confirm-lines li").allInnerTexts()).toEqual([
      "1 new record will be inserted",
      "1 existing record will be updated",
      // The noted row has no field change: it is skipped, and its note is still created.
      "2 unchanged rows will be skipped",
    ]);
    await shot("confirm");
    await dialog.getByRole("button", { name: "Apply 2 changes" }).click();
    await page.getByRole("heading", { name: "All changes applied" }).waitFor();
    expect(await page.locator(".results-head p.muted").innerText()).toBe(
      `2 of 2 records written to Account · 1 inserted · 1 updated · 1 note`,
    );
    await shot("results");

    expect(org.writes.map((w) => `${w.method} ${w.object} ${w.records.length}`)).toEqual([
      "POST Account 1",
      "PATCH Account 1",
      "POST Note 1",
    ]);
    const [create, update, note] = org.writes;
    // The new row's empty cells are left out, so the org fills its own defaults.
    expect(create!.records[0]).toEqual({ attributes: { type: "Account" }, Name: NEW_NAME });
    expect(update!.records[0]).toEqual({ attributes: { type: "Account" }, Id: phoned.id, Phone: NEW_PHONE });
    expect(note!.records[0]).toEqual({
      attributes: { type: "Note" },
      ParentId: noted.id,
      Title: "Note from Quorvel",
      Body: NOTE_TEXT,
    });
  });

  it("lists the run on the History tab", async () => {
    await page.goto(`${app!.origin}/#/data?tab=history`);
    const entry = page.locator(".hist-row", { hasText: "Account update" });
    await entry.waitFor();
    expect(await entry.innerText()).toMatch(
      new RegExp(`Update · 1 inserted, 1 modified · to ${ORG_NAME} · from fake-accounts\\.csv`),
    );
    await shot("history");
  });

  it("reviews the same file again: the row the push created is marked and left out unless ticked", async () => {
    await page.goto(`${app!.origin}/#/update`);
    await page.getByRole("heading", { level: 1, name: "Update CRM" }).waitFor();
    const startOver = page.getByRole("button", { name: "Start over" });
    if (await startOver.isVisible()) await startOver.click();
    await page.getByRole("button", { name: "Choose file…" }).click();
    await answerPathDialog(page, csvPath, "Open");
    await page.locator(".file-bar").getByText("fake-accounts.csv").waitFor();
    await page.getByLabel("Connection", { exact: true }).selectOption({ label: ORG_NAME });
    await page.getByRole("button", { name: "Compare with Salesforce" }).click();
    await page.getByRole("button", { name: "New: 1" }).waitFor();
    const created = org.writes[0]!;
    expect(created.records).toHaveLength(1);
    const marked = page.locator(".diff-row", { hasText: /created by the push of .+ UTC as / });
    await marked.waitFor();
    const anyway = marked.getByRole("checkbox", { name: "Push this row anyway" });
    expect(await anyway.isChecked()).toBe(false);
    // The phone change is in the org by now; only the note and the row left out remain.
    expect(await page.locator(".apply-summary").innerText()).toBe(
      "1 feed post / note will be created · 1 left out",
    );
    await shot("review-marked");
    await anyway.check();
    expect(await page.locator(".apply-summary").innerText()).toMatch(/1 new/);
    expect(org.unknown).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
