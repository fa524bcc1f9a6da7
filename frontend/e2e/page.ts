// What every end-to-end spec does with the browser: open the app's page in Debian's Chromium, keep the
// page's script errors, take screenshots, answer the page's own file dialog, and close it all after the last test.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { ARTEFACTS, CHROMIUM, type RunningApp, stopApp } from "./launch";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface AppPage {
  browser: Browser;
  page: Page;
  /** The messages of uncaught script errors on the page, in order. */
  pageErrors: string[];
}

/** Opens the app's address (token included) in a new headless browser. */
export async function openAppPage(
  app: RunningApp,
  viewport: { width: number; height: number },
): Promise<AppPage> {
  mkdirSync(ARTEFACTS, { recursive: true });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  // A context of its own, so a spec can open a second tab of the same session in it.
  const page = await (await browser.newContext({ viewport })).newPage();
  const pageErrors: string[] = [];
  page.on("pageerror", (err) => pageErrors.push(err.message));
  await page.goto(app.url);
  return { browser, page, pageErrors };
}

/**
 * Opens the app's page, adds the sample data and, when given, goes to `route` ("#/manage"): the start of
 * every spec that works over the sample orgs.
 */
export async function openOverSampleData(
  app: RunningApp,
  viewport: { width: number; height: number },
  route?: string,
): Promise<AppPage> {
  const opened = await openAppPage(app, viewport);
  await addSampleData(opened.page, app.origin);
  if (route) await opened.page.goto(`${app.origin}/${route}`);
  return opened;
}

/**
 * The frame of a spec that works in one page of one app: `open` opens the page before the first test (and
 * keeps it where the tests find it); after the last test the browser closes and the app stops, its data
 * folder and `folders` removed.
 */
export function pageForSuite(
  app: RunningApp | null,
  open: () => Promise<AppPage>,
  ...folders: string[]
): void {
  let browser: Browser | undefined;
  beforeAll(async () => {
    ({ browser } = await open());
  });
  afterAll(async () => {
    await browser?.close();
    stopApp(app!, ...folders);
  });
}

/** A screenshot of the page scrolled to the top, kept as "{prefix}-{name}.png" among the artefacts. */
export async function screenshot(page: Page, prefix: string, name: string): Promise<void> {
  await page.evaluate(() => document.querySelector(".content")?.scrollTo(0, 0));
  await page.screenshot({ path: join(ARTEFACTS, `${prefix}-${name}.png`) });
}

/** Adds the built-in sample data from Settings → Salesforce Orgs and waits until it is connected. */
export async function addSampleData(page: Page, origin: string): Promise<void> {
  await page.goto(`${origin}/#/settings?tab=orgs`);
  await clickAddSampleData(page);
}

/** Clicks the sample-data button of the orgs tab already on screen and waits until it is connected. */
export async function clickAddSampleData(page: Page): Promise<void> {
  await page
    .getByRole("button", { name: /sample data/i })
    .first()
    .click();
  await page.getByText("Remove sample data").first().waitFor();
}

/** On Search CRM, chooses the object the search finds first and runs its query, waiting for the rows. */
export async function runObjectQuery(
  page: Page,
  origin: string,
  search: string,
  option: RegExp,
): Promise<void> {
  await page.goto(`${origin}/#/data?tab=query`);
  await page.getByRole("button", { name: "Select object" }).click();
  await page.getByPlaceholder("Search objects…").fill(search);
  await page.getByRole("option", { name: option }).first().click();
  await page.getByText("Fields", { exact: true }).waitFor();
  await page.keyboard.press("Control+Enter");
  await page.locator(".results-table").waitFor();
}

/** Opens the tab of that name and waits until it is the selected one. */
export async function openTab(page: Page, name: string): Promise<void> {
  await page.getByRole("tab", { name }).click();
  await page.getByRole("tab", { name, selected: true }).waitFor();
}

/** Answers the page's own file dialog, which stands in for the system's picker in browser mode. */
export async function answerPathDialog(page: Page, path: string, button: "Save" | "Open"): Promise<void> {
  const field = page.getByRole("dialog").getByLabel("Path");
  await field.waitFor();
  await field.fill(path);
  await page.getByRole("dialog").getByRole("button", { name: button }).click();
}
