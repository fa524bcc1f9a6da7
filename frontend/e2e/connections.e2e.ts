// Adds, signs in, edits and deletes a connection in browser mode against a small fake org on loopback.
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { ARTEFACTS, CHROMIUM, startApp } from "./launch";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const here = dirname(fileURLToPath(import.meta.url));

/** The token and user-info endpoints of an org, and enough of its REST API for the connection test. */
function startFakeOrg(): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    // The org's addresses carry a "/salesforce.com" prefix so that they pass the page's address check.
    const path = new URL(req.url ?? "/", "http://x").pathname.replace(/^\/salesforce\.com/, "");
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    const origin = `http://127.0.0.1:${(server.address() as { port: number }).port}/salesforce.com`;
    if (path.endsWith("/services/oauth2/token"))
      return json(200, {
        access_token: "e2e-access",
        refresh_token: "e2e-refresh",
        instance_url: origin,
        id: `${origin}/id/00D/005`,
        token_type: "Bearer",
        issued_at: String(Date.now()),
      });
    if (path === "/services/oauth2/userinfo") return json(200, { preferred_username: "e2e@example.com" });
    if (path === "/services/data/") return json(200, [{ label: "Winter '25", url: "/services/data/v62.0", version: "62.0" }]);
    if (path === "/services/data/v62.0/") return json(200, {});
    if (path === "/services/data/v62.0/limits/") return json(200, { DailyApiRequests: { Max: 15000, Remaining: 14000 } });
    if (path.startsWith("/services/data/v62.0/query")) return json(200, { totalSize: 3, done: true, records: [] });
    json(404, [{ errorCode: "NOT_FOUND", message: path }]);
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => done({ server, url: `http://127.0.0.1:${(server.address() as { port: number }).port}` })),
  );
}

const app = await startApp("quorvel-e2e-conn-", (dataDir) => {
  const browserScript = join(dataDir, "browser.sh");
  writeFileSync(browserScript, `#!/bin/sh\nexec "${process.execPath}" "${join(here, "fake-browser.mjs")}" "$@"\n`);
  chmodSync(browserScript, 0o755);
  return browserScript;
});

describe.skipIf(!app)("connections in browser mode", () => {
  let browser: Browser;
  let page: Page;
  let org: { server: Server; url: string };

  beforeAll(async () => {
    mkdirSync(ARTEFACTS, { recursive: true });
    org = await startFakeOrg();
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
    });
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(app!.url);
  });

  afterAll(async () => {
    await browser?.close();
    org?.server.close();
    app!.proc.kill("SIGTERM");
    rmSync(app!.dataDir, { recursive: true, force: true });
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
    await card.getByRole("button", { name: "Authenticate" }).click();
    await card.getByText("Signed in as").waitFor({ timeout: 20_000 });
    await expect(card.getByTestId("status-badge").innerText()).resolves.toContain("Connected");
    await expect(card.innerText()).resolves.toContain("e2e@example.com");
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

    await renamed.getByRole("button", { name: "Delete E2E Renamed" }).click();
    await dialog.getByText("Delete connection?").waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "orgs-delete-confirm.png") });
    await dialog.getByRole("button", { name: "Delete" }).click();
    await page.getByText("No Salesforce orgs connected yet").waitFor();
  });
});
