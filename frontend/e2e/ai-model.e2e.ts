// Activates a local chat model from the Settings page in browser mode, as a user would: the app downloads
// a tiny model from a loopback model hub, loads it, and finds it active again after a reload.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BIN, startApp, stopApp } from "./launch";
import { openAppPage, screenshot } from "./page";
import { startModelHub } from "./model-hub";
import { tinyGguf } from "./tiny-gguf";

const MODEL = tinyGguf();
const MODEL_PATH = "/bartowski/Qwen_Qwen3.5-4B-GGUF/resolve/main/Qwen_Qwen3.5-4B-Q5_K_M.gguf";
const { server: hub, requests } = await startModelHub(MODEL_PATH, MODEL, true, true);

const app = await startApp("quorvel-e2e-ai-model-");
if (!app) console.warn(`skipping the local AI model end-to-end test: ${BIN} has no browser mode`);

describe.skipIf(!app)("the local AI model tab", () => {
  let browser: Browser;
  let page: Page;
  let pageErrors: string[] = [];

  beforeAll(async () => {
    ({ browser, page, pageErrors } = await openAppPage(app!, { width: 1280, height: 900 }));
  });

  afterAll(async () => {
    await browser?.close();
    stopApp(app!);
    hub.closeAllConnections();
    hub.close();
  });

  it("shows a download's bytes and lets the user cancel it", async () => {
    await page.goto(`${app!.origin}/#/settings?tab=assistant`);
    await page.getByRole("heading", { name: "Local AI model" }).waitFor();
    await page.getByText(/ RAM · .* free$/).waitFor();
    await page.getByText(/^Your computer can|will work|is the smallest option/).waitFor();
    await expect(page.getByTestId("ai-model-option").count()).resolves.toBe(3);
    await screenshot(page, "ai-model", "before");
    await page.getByTestId("ai-model-option").filter({ hasText: "Qwen3.5 4B" }).click();
    await page.getByRole("button", { name: "Download & activate" }).click();
    // The hub sends half the file and then holds the rest back.
    await page.getByTestId("ai-model-transfer").getByText(/ of /).waitFor({ timeout: 30_000 });
    await page.getByRole("progressbar").waitFor();
    await screenshot(page, "ai-model", "downloading");
    await page.getByRole("button", { name: "Cancel download" }).click();
    await page.getByText("Download cancelled. What has arrived is kept, so the next try resumes.").waitFor();
    await page.getByRole("button", { name: "Download & activate" }).waitFor();
    await expect(page.getByTestId("ai-model-transfer").count()).resolves.toBe(0);
    await expect(page.getByText(/^Download failed/).count()).resolves.toBe(0);
    expect(existsSync(join(app!.dataDir, "models", "qwen3.5-4b-q5_k_m.gguf"))).toBe(false);
  });

  it("downloads and activates a chat model from the model hub", async () => {
    await page.getByRole("button", { name: "Download & activate" }).click();
    await page.getByTestId("ai-model-action").filter({ hasText: "Active" }).waitFor({ timeout: 30_000 });
    await page.getByText("The active model is ready.").waitFor();
    await screenshot(page, "ai-model", "active");
    const models = join(app!.dataDir, "models");
    expect(readFileSync(join(models, ".active-model"), "utf8")).toBe("qwen3.5-4b-q5_k_m");
    expect(readFileSync(join(models, "qwen3.5-4b-q5_k_m.gguf")).equals(MODEL)).toBe(true);
    expect(existsSync(join(models, "qwen3.5-4b-q5_k_m.gguf.partial"))).toBe(false);
    // The cancelled try, then the one that finished.
    expect(requests).toEqual([MODEL_PATH, MODEL_PATH]);
    expect(pageErrors).toEqual([]);
  });

  it("finds the model active again after a reload, without downloading it again", async () => {
    await page.reload();
    await page
      .getByTestId("ai-model-option")
      .filter({ has: page.locator(".badge-active") })
      .filter({ hasText: "Qwen3.5 4B" })
      .waitFor();
    await expect(page.getByTestId("ai-model-action").textContent()).resolves.toBe("Active");
    expect(requests).toEqual([MODEL_PATH, MODEL_PATH]);
  });
});
