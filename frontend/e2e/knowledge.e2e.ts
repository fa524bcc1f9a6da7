// Fills the knowledge base from the Source Material tab in browser mode, as a user would: the first add
// downloads the embedding model from a loopback model hub, then a pasted note and a file are indexed into
// their scopes and one is deleted again.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { placeActiveModel } from "./assistant-fixtures";
import { BIN, startApp, stopApp } from "./launch";
import { answerPathDialog, openAppPage, screenshot } from "./page";
import { startModelHub } from "./model-hub";
import { tinyGguf } from "./tiny-gguf";

const MODEL = tinyGguf({ nEmbd: 768 });
const MODEL_PATH = "/nomic-ai/nomic-embed-text-v1.5-GGUF/resolve/main/nomic-embed-text-v1.5.Q8_0.gguf";
const { server: hub, requests } = await startModelHub(MODEL_PATH, MODEL);

const app = await startApp("quorvel-e2e-knowledge-");
if (!app) console.warn(`skipping the knowledge end-to-end test: ${BIN} has no browser mode`);

describe.skipIf(!app)("the Source Material tab", () => {
  let browser: Browser;
  let page: Page;
  let pageErrors: string[] = [];
  const section = (scope: string) => page.getByTestId(`source-section-${scope}`);

  beforeAll(async () => {
    // The Assistant screen shows its tabs once a chat model is active.
    placeActiveModel(app!.dataDir);
    ({ browser, page, pageErrors } = await openAppPage(app!, { width: 1280, height: 900 }));
    await page.goto(`${app!.origin}/#/assistant`);
    await page.getByRole("tab", { name: "Source Material" }).click({ timeout: 30_000 });
  });

  afterAll(async () => {
    await browser?.close();
    stopApp(app!);
    hub.close();
  });

  it("indexes pasted text, downloading the embedding model first", async () => {
    await expect(page.getByRole("tab").allTextContents()).resolves.toEqual([
      "Assistant",
      "Coach",
      "Source Material",
      "Prompts",
    ]);
    // Before any add, the tab says what the first one downloads.
    const note = page.getByText(
      /^Adding source material needs the embedding model \(about \d+ MB\), which is downloaded the first time a source is added\.$/,
    );
    await note.waitFor();
    const assistant = section("assistant");
    await assistant.getByRole("button", { name: "Paste text" }).click();
    await assistant.getByLabel("Title").fill("Acme pricing");
    await assistant.getByLabel("Text").fill("Acme Cloud costs ten dollars a seat per month, billed yearly.");
    await screenshot(page, "knowledge", "paste");
    await assistant.getByRole("button", { name: "Add text" }).click();
    await assistant
      .getByTestId("source-row")
      .filter({ hasText: "Acme pricing" })
      .waitFor({ timeout: 30_000 });
    await page.getByText('Added "Acme pricing" (1 chunks)').waitFor();
    // The model is here now: the note has gone.
    await note.waitFor({ state: "detached" });
    await expect(assistant.getByLabel("Text").count()).resolves.toBe(0);
    expect(requests).toEqual([MODEL_PATH]);
  });

  it("adds a chosen file to the coach scope only", async () => {
    const file = join(app!.dataDir, "playbook.md");
    writeFileSync(file, "# Discovery\n\nAsk about budget, authority, need and timing before any demo.\n");
    const coach = section("coach");
    await coach.getByRole("button", { name: "Add files" }).click();
    await answerPathDialog(page, file, "Open");
    await coach.getByTestId("source-row").filter({ hasText: "playbook.md" }).waitFor({ timeout: 30_000 });
    await expect(section("assistant").getByTestId("source-row").allTextContents()).resolves.toEqual([
      "Acme pricing· 1 chunks",
    ]);
    await screenshot(page, "knowledge", "added");
  });

  it("deletes a source at once", async () => {
    const assistant = section("assistant");
    await assistant.getByRole("button", { name: "Delete Acme pricing" }).click();
    await assistant
      .getByText(
        "Add your product or brand material (PDF, Word, text, or a web page) so the Assistant can ground its drafts in it.",
      )
      .waitFor();
    await expect(section("coach").getByTestId("source-row").count()).resolves.toBe(1);
    expect(requests).toEqual([MODEL_PATH]);
    expect(pageErrors).toEqual([]);
  });
});
