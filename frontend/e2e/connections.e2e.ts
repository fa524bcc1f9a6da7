// Adds, signs in, edits and deletes a connection in browser mode against a small fake org on loopback. The
// page opens the sign-in address itself (the server's opener, a recording script, must never run), or shows
// it as a link when the browser blocks the tab.
import { chmodSync, existsSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeOrg, type FakeOrg } from "./fake-org";
import { ARTEFACTS, startApp, stopApp } from "./launch";
import { openAppPage } from "./page";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const here = dirname(fileURLToPath(import.meta.url));

let opened = "";
const app = await startApp("quorvel-e2e-conn-", (dataDir) => {
  const browserScript = join(dataDir, "browser.sh");
  opened = join(dataDir, "opener-ran");
  writeFileSync(
    browserScript,
    `#!/bin/sh\necho "$@" >> "${opened}"\nexec "${process.execPath}" "${join(here, "fake-browser.mjs")}" "$@"\n`,
  );
  chmodSync(browserScript, 0o755);
  return browserScript;
});

describe.skipIf(!app)("connections in browser mode", () => {
  let browser: Browser;
  let page: Page;
  let org: FakeOrg;

  beforeAll(async () => {
    org = await startFakeOrg();
    ({ browser, page } = await openAppPage(app!, { width: 1280, height: 900 }));
  });

  afterAll(async () => {
    await browser?.close();
    await org?.close();
    stopApp(app!);
  });

  it("adds an org, signs it in, edits and deletes it", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=orgs`);
    await page.getByText("No Salesforce orgs connected yet").waitFor();
    await page.getByRole("button", { name: "Add org" }).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Add Salesforce org").waitFor();
    await dialog.getByLabel("Nickname").fill("E2E Org");
    // The form wants a Salesforce-looking address; the back end takes plain http only for loopback hosts.
    await dialog.getByLabel("Instance URL").fill(`${org.url}/salesforce.com/`);
    await dialog.getByLabel("Consumer Key (Client ID)").fill("3MVG9e2eConsumerKey");
    await dialog.getByRole("button", { name: "Add org" }).click();
    await dialog.waitFor({ state: "detached" });

    const card = page.getByTestId("org-card").filter({ hasText: "E2E Org" });
    await expect(card.getByTestId("status-badge").innerText()).resolves.toContain("Untested");
    const signInTab = page.context().waitForEvent("page");
    await card.getByRole("button", { name: "Authenticate" }).click();
    const tab = await signInTab;
    await card.getByText("Signed in as").waitFor({ timeout: 20_000 });
    expect(tab.url()).toMatch(/:7878\//);
    await tab.close();
    expect(existsSync(opened)).toBe(false);
    await expect(card.getByTestId("status-badge").innerText()).resolves.toContain("Connected");
    await expect(card.innerText()).resolves.toContain("e2e@example.com");
    // Signing in reached the org with the new session: the card does not say it was never tested.
    await expect(card.innerText()).resolves.not.toContain("Last tested: Never");
    await card.getByRole("button", { name: "Test" }).click();
    await page.getByText("Connection test passed").waitFor();
    await expect(card.innerText()).resolves.toMatch(/Last tested: (?!Never)\S/);
    await page.screenshot({ path: join(ARTEFACTS, "orgs-connected.png"), fullPage: true });

    await card.getByRole("button", { name: "Edit" }).click();
    await dialog.getByText("Edit Salesforce org").waitFor();
    await dialog.getByLabel("Nickname").fill("E2E Renamed");
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await dialog.waitFor({ state: "detached" });
    const renamed = page.getByTestId("org-card").filter({ hasText: "E2E Renamed" });
    await renamed.waitFor();
    // Saving sends the address and key again, so the org waits for a new test or sign-in.
    await expect(renamed.getByTestId("status-badge").innerText()).resolves.toContain("Untested");

    // A browser that blocks the sign-in tab leaves the address as a link to open by hand.
    await page.evaluate(() => {
      window.open = () => null;
    });
    await renamed.getByRole("button", { name: "Authenticate" }).click();
    const link = renamed.getByTestId("signin-address");
    await link.waitFor();
    await renamed.getByText("Your browser blocked the sign-in tab.", { exact: false }).waitFor();
    expect(await link.getAttribute("href")).toMatch(
      /^http:\/\/127\.0\.0\.1:\d+\/salesforce\.com\/services\/oauth2\/authorize\?/,
    );
    await page.screenshot({ path: join(ARTEFACTS, "orgs-signin-link.png") });
    const byHand = page.context().waitForEvent("page");
    await link.click();
    await (await byHand).waitForLoadState();
    await renamed.getByText("Signed in as").waitFor({ timeout: 20_000 });
    expect(existsSync(opened)).toBe(false);

    await renamed.getByRole("button", { name: "Delete E2E Renamed" }).click();
    await dialog.getByText("Delete connection?").waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "orgs-delete-confirm.png") });
    await dialog.getByRole("button", { name: "Delete" }).click();
    await page.getByText("No Salesforce orgs connected yet").waitFor();
  });
});
