// Drives the real executable in browser mode (`quorvel --serve`) with Debian's Chromium.
import { join } from "node:path";
import { ARTEFACTS, BIN, startApp } from "./launch";
import { openAppPage, pageForSuite } from "./page";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

const app = await startApp("quorvel-e2e-");
if (!app) console.warn(`skipping browser-mode end-to-end tests: ${BIN} has no browser mode`);

describe.skipIf(!app)("the app in browser mode", () => {
  let page: Page;
  let pageErrors: string[] = [];

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openAppPage(app!, { width: 1280, height: 800 })),
  );

  it("renders the frame on the Dashboard and hides the token", async () => {
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    expect(page.url()).toBe(`${app!.origin}/#/dashboard`);
    expect(await page.evaluate(() => sessionStorage.getItem("quorvel.token"))).toMatch(/^[A-Za-z0-9_-]+$/);
    for (const name of ["Dashboard", "Sales Data", "Update CRM", "Vantora", "Settings"]) {
      await expect(page.getByRole("link", { name, exact: true }).count()).resolves.toBeGreaterThan(0);
    }
    await expect(page.getByText("No org connected").count()).resolves.toBe(1);
    await page.screenshot({ path: join(ARTEFACTS, "dashboard.png") });
  });

  it("moves through every route and settings tab", async () => {
    for (const [link, heading] of [
      ["Sales Data", "Sales Data"],
      ["Update CRM", "Update CRM"],
      ["Vantora", "Vantora"],
      ["Settings", "Settings"],
    ] as const) {
      await page.locator(".sidebar").getByRole("link", { name: link, exact: true }).click();
      await page.getByRole("heading", { level: 1, name: heading }).waitFor();
    }
    for (const tab of ["Salesforce Orgs", "Saved Queries", "Vantora", "Dashboards", "Preferences", "About"]) {
      await page.getByRole("tab", { name: tab }).click();
      await expect(page.getByRole("tab", { name: tab }).getAttribute("aria-selected")).resolves.toBe("true");
    }
    await page.goto(`${app!.origin}/#/nowhere`);
    await page.getByText("Not Found").waitFor();
  });

  it("opens the palette with Ctrl+K and navigates from it", async () => {
    await page.goto(`${app!.origin}/#/dashboard`);
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.keyboard.press("Control+k");
    const input = page.getByPlaceholder("Type a command…");
    await input.waitFor();
    await input.fill("hist");
    await expect(page.getByRole("option").allInnerTexts()).resolves.toEqual(["History"]);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Sales Data" }).waitFor();
    expect(page.url()).toBe(`${app!.origin}/#/data?tab=history`);
    await page.keyboard.press("Control+k");
    await expect(input.inputValue()).resolves.toBe("");
    await page.keyboard.press("Control+k");
    await input.waitFor({ state: "detached" });
  });

  it("keeps preferences across a reload and shows Manage when enabled", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=preferences`);
    await page.getByRole("radio", { name: /Dark/ }).click();
    await page.getByRole("radio", { name: /^ISO/ }).click();
    await page.getByRole("combobox", { name: "Currency" }).selectOption("CHF");
    await page.getByLabel("Enable the Manage section").check();
    await page.locator(".sidebar").getByRole("link", { name: "Manage" }).waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Appearance" }).waitFor();
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    await expect(page.getByRole("radio", { name: /^ISO/ }).getAttribute("aria-checked")).resolves.toBe(
      "true",
    );
    await expect(page.getByRole("combobox", { name: "Currency" }).inputValue()).resolves.toBe("CHF");
    await expect(page.getByLabel("Enable the Manage section").isChecked()).resolves.toBe(true);
    await page.screenshot({ path: join(ARTEFACTS, "settings-preferences.png"), fullPage: true });
    await page.getByLabel("Enable the Manage section").uncheck();
    await expect(page.locator(".sidebar").getByRole("link", { name: "Manage" }).count()).resolves.toBe(0);
    await page.getByRole("radio", { name: /Light/ }).click();
  });

  it("shows the version and a front-end error in the diagnostics viewer", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=about`);
    // The version is the executable's own, asked of the shell.
    await page
      .getByLabel("Version")
      .filter({ hasText: /^\d+\.\d+\.\d+$/ })
      .waitFor();
    // An uncaught rejection on the page is written to the diagnostics log by the back end.
    await page.evaluate(() => {
      void Promise.reject(new Error("e2e marker rejection"));
    });
    await page.waitForTimeout(500);
    await page.getByRole("button", { name: "View diagnostics" }).click();
    const box = page.getByLabel("Diagnostics log");
    await box.waitFor();
    await expect(box.innerText()).resolves.toContain("e2e marker rejection");
    await expect(box.innerText()).resolves.toContain("UNHANDLED_REJECTION");
    await page.screenshot({ path: join(ARTEFACTS, "settings-about.png"), fullPage: true });
    await page.getByRole("button", { name: "Clear" }).click();
    await page.getByText("No problems logged.").waitFor();
    await expect(page.getByRole("button", { name: "Copy" }).isDisabled()).resolves.toBe(true);
    expect(pageErrors.filter((m) => !m.includes("e2e marker"))).toEqual([]);
  });
});
