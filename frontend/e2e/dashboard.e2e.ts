// The dashboard on the demo org in browser mode, as a user would: set it up from the Overview's invitation,
// let Suggest build it from the sample pools, save it, read the tiles on the Overview, and delete a pool
// after the question about the tiles it feeds.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { BIN, startApp } from "./launch";
import { addSampleData, openAppPage, pageForSuite, screenshot } from "./page";

const app = await startApp("quorvel-e2e-dashboard-");
if (!app) console.warn(`skipping the dashboard end-to-end test: ${BIN} has no browser mode`);

describe.skipIf(!app)("the dashboard on the demo org", () => {
  let page: Page;
  let pageErrors: string[] = [];

  pageForSuite(
    app,
    async () => ({ page, pageErrors } = await openAppPage(app!, { width: 1360, height: 1000 })),
  );

  /** A screenshot in the light theme and one in the dark theme. */
  const shots = async (name: string) => {
    await screenshot(page, "dashboard", `${name}-light`);
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    await screenshot(page, "dashboard", `${name}-dark`);
    await page.evaluate(() => document.documentElement.classList.remove("dark"));
  };
  const widget = () => page.getByRole("region", { name: "Dashboard", exact: true });
  const tile = (section: string, label: string) =>
    widget()
      .getByRole("region", { name: section, exact: true })
      .getByRole("group", { name: label, exact: true });
  const figure = (section: string, label: string) => tile(section, label).locator(".dash-tile-value");

  it("invites to set up a dashboard while none is saved", async () => {
    await addSampleData(page, app!.origin);
    await page.goto(`${app!.origin}/#/data`);
    await widget().getByText("No dashboard yet").waitFor();
    await shots("empty");
    await widget().getByRole("link", { name: "Set up your dashboard" }).click();
    await page.getByRole("heading", { name: "Dashboards" }).waitFor();
    expect(page.url()).toMatch(/#\/settings\?tab=dashboards$/);
  });

  it("suggests a dashboard from the sample pools and saves it", async () => {
    const save = page.getByRole("button", { name: "Save", exact: true });
    await expect(save.isDisabled()).resolves.toBe(true);
    await page.getByRole("button", { name: "Suggest" }).click();
    await page.getByText("Built a starting dashboard - tweak it, then Save.").waitFor();
    const opportunities = page.getByRole("region", { name: "Section Opportunities" });
    await opportunities.getByRole("group", { name: "Metric Win rate" }).waitFor();
    const labels = await opportunities
      .getByLabel("Metric label")
      .evaluateAll((boxes) => boxes.map((b) => (b as HTMLInputElement).value));
    expect(labels).toEqual([
      "Open opportunities",
      "Open pipeline value",
      "Average open deal",
      "Closed won",
      "Closed total",
      "Win rate",
    ]);
    await page
      .getByRole("region", { name: "Section Accounts" })
      .getByRole("group", { name: "Metric Accounts" })
      .waitFor();
    await shots("editor");
    await expect(save.isDisabled()).resolves.toBe(false);
    await save.click();
    await page.waitForFunction(
      () => (document.querySelector(".dash-editor-head .btn-primary") as HTMLButtonElement | null)?.disabled,
    );
    // Read back after a reload: the saved document, not the suggestion, fills the editor.
    await page.reload();
    await page
      .getByRole("region", { name: "Section Opportunities" })
      .getByRole("group", { name: "Metric Win rate" })
      .waitFor();
    await expect(save.isDisabled()).resolves.toBe(true);
  });

  it("shows the saved metrics on the Sales Data Overview", async () => {
    await page.goto(`${app!.origin}/#/data`);
    await figure("Accounts", "Accounts").waitFor();
    await expect(figure("Accounts", "Accounts").textContent()).resolves.toBe("12");
    await expect(figure("Opportunities", "Open opportunities").textContent()).resolves.toBe("9");
    await expect(figure("Opportunities", "Win rate").textContent()).resolves.toBe("66.7%");
    await expect(figure("Opportunities", "Open pipeline value").textContent()).resolves.toMatch(
      /^\$[\d,]+(\.\d\d)?$/,
    );
    await shots("overview");
    await widget().getByRole("button", { name: "Refresh" }).click();
    await expect(figure("Opportunities", "Open opportunities").textContent()).resolves.toBe("9");
  });

  it("asks about the tiles a pool feeds before deleting it, then removes them", async () => {
    await page.getByRole("tab", { name: "Data Pools" }).click();
    const card = page.getByRole("article", { name: "Sample - Opportunities", exact: true });
    await card.getByRole("button", { name: "Delete pool" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete this data pool?" });
    await dialog.waitFor();
    await expect(dialog.locator(".dialog-text").textContent()).resolves.toBe(
      "Sample - Opportunities feeds 5 dashboard tiles, which will be removed with it. This can't be undone.",
    );
    await expect(dialog.locator("strong").allTextContents()).resolves.toEqual([
      "Sample - Opportunities",
      "5 dashboard tiles",
    ]);
    await shots("delete-question");
    await dialog.getByRole("button", { name: "Delete pool & tiles" }).click();
    await card.waitFor({ state: "detached" });
    await page.getByRole("tab", { name: "Overview" }).click();
    // The pool's tiles went with it; the section they filled went too.
    await figure("Accounts", "Accounts").waitFor();
    await expect(widget().getByRole("region", { name: "Opportunities", exact: true }).count()).resolves.toBe(
      0,
    );
    await expect(figure("Accounts", "Accounts").textContent()).resolves.toBe("12");
    await shots("after-delete");
    expect(pageErrors).toEqual([]);
  });
});
