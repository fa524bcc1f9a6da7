// An outreach draft in browser mode, as a user would meet it, with a tiny chat model that writes one
// letter over and over: the text appears while the model writes, Stop ends the draft with what was
// written by then, the screen takes the next message, and the stopped draft replays after a reload.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { addPastedReleaseNotes, placeActiveModel } from "./assistant-fixtures";
import { BIN, startApp, stopApp } from "./launch";
import { startModelHub } from "./model-hub";
import { openAppPage, screenshot } from "./page";
import { tinyGguf } from "./tiny-gguf";

const EMBED_PATH = "/nomic-ai/nomic-embed-text-v1.5-GGUF/resolve/main/nomic-embed-text-v1.5.Q8_0.gguf";
const { server: hub } = await startModelHub(EMBED_PATH, tinyGguf({ nEmbd: 768 }));

const app = await startApp("quorvel-e2e-draft-");
if (!app) console.warn(`skipping the draft end-to-end test: ${BIN} has no browser mode`);

const STOPPED = "Stopped - this is what was written so far.";

describe.skipIf(!app)("a draft as it is written", () => {
  let browser: Browser;
  let page: Page;
  let pageErrors: string[] = [];
  const lastTurn = () => page.getByTestId("turn").last();

  beforeAll(async () => {
    // The draft's prompt holds the material, so the model needs more than the smallest context; it is
    // wide enough (about 64 MB) that its 800 tokens take seconds, so a Stop lands while it writes.
    placeActiveModel(app!.dataDir, { nCtx: 4096, repeat: "a", nEmbd: 1024, nFf: 4096 });
    ({ browser, page, pageErrors } = await openAppPage(app!, { width: 1280, height: 900 }));
    await page.goto(`${app!.origin}/#/assistant`);
    await page.getByRole("tab", { name: "Source Material" }).click({ timeout: 30_000 });
    await addPastedReleaseNotes(page);
  });

  afterAll(async () => {
    await browser?.close();
    stopApp(app!);
    hub.close();
  });

  it("shows the draft as it is written and keeps what was written when stopped", async () => {
    await page.getByRole("tab", { name: "Assistant" }).click();
    await page.getByRole("radio", { name: "Draft" }).click();
    const box = page.getByLabel("Message", { exact: true });
    await box.fill("Email Ann about the release");
    await box.press("Enter");

    const live = lastTurn().getByTestId("draft-live");
    const streamed = live.locator(".draft-streamed");
    await streamed.getByText(/^a+$/).waitFor({ timeout: 60_000 });
    // Still being written: the text grows while the Stop is on screen.
    const early = (await streamed.textContent()) ?? "";
    await expect
      .poll(async () => ((await streamed.textContent()) ?? "").length, { timeout: 10_000, interval: 20 })
      .toBeGreaterThan(early.length);
    await screenshot(page, "draft", "streaming");
    await live.getByRole("button", { name: "Stop" }).click({ timeout: 10_000 });

    await lastTurn().getByText(STOPPED).waitFor({ timeout: 30_000 });
    await expect(lastTurn().getByRole("button", { name: /^Stop/ }).count()).resolves.toBe(0);
    const kept = (await lastTurn().locator(".turn-reply .md p").textContent()) ?? "";
    expect(kept).toMatch(/^a+$/);
    expect(kept.length).toBeGreaterThanOrEqual(early.length);
    expect(kept.length).toBeLessThan(800);
    await lastTurn().getByRole("button", { name: "Copy draft" }).waitFor();
    await screenshot(page, "draft", "stopped");

    // The screen takes the next message at once.
    await box.fill("And one for Bo");
    await expect(page.getByRole("button", { name: "Send" }).isEnabled()).resolves.toBe(true);

    await page.reload();
    await page.getByRole("tab", { name: "Assistant" }).waitFor({ timeout: 30_000 });
    await lastTurn().getByText(STOPPED).waitFor();
    await expect(lastTurn().locator(".turn-reply .md p").textContent()).resolves.toBe(kept);
    expect(pageErrors).toEqual([]);
  }, 150_000);
});
