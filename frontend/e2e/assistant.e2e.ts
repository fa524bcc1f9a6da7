// The Assistant screen in browser mode, as a user would meet it: the setup card without a model; then,
// with the tiny model active over the sample pools, questions and report chips ending in their fallbacks
// with the progress line following the events, the Coach and its replay, quick prompts and pasted source
// material. A second pass puts scripted answers in place of the model's commands to show tables, deep
// steps, a report and a chart in both themes saved as a PNG, and replays the thread after a reload.
import { copyFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { addPastedReleaseNotes, placeActiveModel, SCRIPTED, scriptModelCommands } from "./assistant-fixtures";
import { ARTEFACTS, BIN, startApp, stopApp } from "./launch";
import { startModelHub } from "./model-hub";
import { addSampleData, answerPathDialog, openAppPage, screenshot } from "./page";
import { tinyGguf } from "./tiny-gguf";

const EMBED_PATH = "/nomic-ai/nomic-embed-text-v1.5-GGUF/resolve/main/nomic-embed-text-v1.5.Q8_0.gguf";
const { server: hub } = await startModelHub(EMBED_PATH, tinyGguf({ nEmbd: 768 }));

const app = await startApp("quorvel-e2e-assistant-");
if (!app) console.warn(`skipping the assistant end-to-end test: ${BIN} has no browser mode`);

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

describe.skipIf(!app)("the Assistant screen", () => {
  let browser: Browser;
  let page: Page;
  let pageErrors: string[] = [];
  const open = async () => {
    await page.goto(`${app!.origin}/#/assistant`);
  };
  const ask = async (text: string) => {
    const box = page.getByLabel("Message", { exact: true });
    await box.fill(text);
    await box.press("Enter");
  };
  const lastTurn = () => page.getByTestId("turn").last();

  beforeAll(async () => {
    ({ browser, page, pageErrors } = await openAppPage(app!, { width: 1280, height: 900 }));
  });

  afterAll(async () => {
    await browser?.close();
    stopApp(app!);
    hub.close();
  });

  it("asks for a model to be set up when none is active", async () => {
    await open();
    await page.getByText("Set up your AI model").waitFor();
    await page.getByText("Choose and download a local AI model to power Vantora.").waitFor();
    await expect(page.getByRole("tab").count()).resolves.toBe(0);
    await screenshot(page, "assistant", "setup");
    await page.getByRole("button", { name: "Open Settings" }).click();
    await page.waitForURL(/#\/settings\?tab=assistant/);
  });

  it("loads the active model, then shows the tabs over the sample pools", async () => {
    placeActiveModel(app!.dataDir);
    await addSampleData(page, app!.origin);
    await page.reload();
    await open();
    await page.getByRole("tab", { name: "Assistant" }).waitFor({ timeout: 30_000 });
    await expect(page.getByRole("tab").allTextContents()).resolves.toEqual([
      "Assistant",
      "Coach",
      "Source Material",
      "Prompts",
    ]);
    await page.getByText("Try asking…").waitFor();
    await page.getByRole("button", { name: "Pipeline summary" }).waitFor();
    await expect(page.getByRole("button", { name: /^Sample - / }).count()).resolves.toBe(1);
    await page
      .getByRole("tabpanel", { name: "Assistant" })
      .getByText("No saved chats yet. Start one and it'll appear here.")
      .waitFor();
    await screenshot(page, "assistant", "empty");
  });

  it("ends an answer-lane question in its fallback", async () => {
    await page.getByRole("radio", { name: "Answer" }).click();
    await ask("What are my 3 largest open opportunities?");
    await lastTurn()
      .getByText("Sorry, I couldn't answer that one. Try rephrasing the question.")
      .waitFor({ timeout: 60_000 });
    await expect(lastTurn().getByText("Thinking…").count()).resolves.toBe(0);
    await page
      .getByText(/^Query failed: /)
      .first()
      .waitFor();
    await expect(page.getByLabel("Message", { exact: true }).inputValue()).resolves.toBe("");
    // A failed turn is not stored, so no chat is listed yet beyond the one its send created.
    await expect(page.getByTestId("thread-item").count()).resolves.toBe(1);
    await screenshot(page, "assistant", "answer-fallback");
  });

  it("follows a report chip's progress events to its fallback", async () => {
    await page.getByRole("button", { name: "New chat" }).first().click();
    // Every text the progress line shows, as the page renders it (the events may come within milliseconds).
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { progressSeen: string[] }).progressSeen = seen;
      new MutationObserver(() => {
        for (const el of document.querySelectorAll(".turn-reply.pending span")) {
          const text = el.textContent ?? "";
          if (text.startsWith("Building your report") && seen.at(-1) !== text) seen.push(text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole("button", { name: "Pipeline summary" }).click();
    await lastTurn()
      .getByText("Sorry, I couldn't generate that report. The data may not fit it.")
      .waitFor({ timeout: 60_000 });
    const seen = await page.evaluate(() => (window as unknown as { progressSeen: string[] }).progressSeen);
    expect(seen[0]).toBe("Building your report - Starting…");
    // Later steps may come faster than the page paints, so one can be folded into the next render;
    // whatever is shown after the start is a step of this report.
    const steps = [
      "What is the total amount across all rows?",
      "What is the total amount grouped by stage?",
      "How many rows are there for each stage?",
      "What are the 5 largest opportunities by amount?",
      "Writing the report…",
    ].map((step) => `Building your report - ${step}`);
    expect(seen.length).toBeGreaterThan(1);
    for (const text of seen.slice(1)) expect(steps).toContain(text);
    await page
      .getByText(/^Report failed: /)
      .first()
      .waitFor();
  });

  it("replays a Coach chat after a reload", async () => {
    await page.getByRole("tab", { name: "Coach" }).click();
    await page.getByText("Your sales coach - ask for strategy, ideas, or a boost.").waitFor();
    const box = page.getByLabel("Message to your coach");
    await box.fill("How do I open a cold call?");
    await box.press("Enter");
    await page.getByTestId("coach-reply").first().waitFor({ timeout: 110_000 });
    await screenshot(page, "assistant", "coach");
    await page.reload();
    await page.getByRole("tab", { name: "Coach" }).click();
    await page.locator(".bubble-user", { hasText: "How do I open a cold call?" }).waitFor();
    await expect(page.getByTestId("coach-reply").count()).resolves.toBe(1);
  }, 150_000);

  it("edits, deletes and resets the quick prompts", async () => {
    await page.getByRole("tab", { name: "Prompts" }).click();
    const assistant = page.getByTestId("prompts-assistant");
    await assistant.getByRole("button", { name: "Add prompt" }).click();
    await assistant.getByLabel("Label").fill("   ");
    await assistant.getByLabel("Text").fill("Which deals close this month?");
    await expect(assistant.getByRole("button", { name: "Save" }).isDisabled()).resolves.toBe(true);
    await assistant.getByLabel("Label").fill("Closing this month");
    await assistant.getByLabel("Lane").selectOption("deep");
    await screenshot(page, "assistant", "prompts-form");
    await assistant.getByRole("button", { name: "Save" }).click();
    await assistant
      .getByTestId("prompt-row")
      .filter({ hasText: "Closing this month" })
      .getByText("Deep")
      .waitFor();
    const coach = page.getByTestId("prompts-coach");
    await coach.getByTestId("prompt-row").first().hover();
    await coach
      .getByRole("button", { name: /^Delete / })
      .first()
      .click();
    await expect(coach.getByTestId("prompt-row").count()).resolves.toBe(3);
    await coach.getByRole("button", { name: "Reset" }).click();
    await expect(coach.getByTestId("prompt-row").count()).resolves.toBe(4);
    await expect(assistant.getByTestId("prompt-row").count()).resolves.toBe(7);
    const stored = await page.evaluate(() => localStorage.getItem("quorvel.prompts"));
    expect(JSON.parse(stored!).assistant.at(-1)).toMatchObject({ label: "Closing this month", lane: "deep" });
    await screenshot(page, "assistant", "prompts");
  });

  it("adds pasted source material for the drafts", async () => {
    await page.getByRole("tab", { name: "Source Material" }).click();
    await addPastedReleaseNotes(page);
    expect(pageErrors).toEqual([]);
  });

  describe("with scripted answers", () => {
    beforeAll(async () => {
      await scriptModelCommands(page);
      await open();
      await page.getByRole("tab", { name: "Assistant" }).click();
      await page.getByRole("button", { name: "New chat" }).first().click();
    });

    it("shows an answer with its table and SQL, then deep steps", async () => {
      await ask("What are my largest deals?");
      await lastTurn().locator("strong", { hasText: "largest" }).waitFor();
      await lastTurn().getByRole("button", { name: "Show the query & data" }).click();
      await lastTurn().getByText("Showing first 100 rows.").waitFor();
      await expect(lastTurn().locator("tbody tr").count()).resolves.toBe(100);
      await lastTurn()
        .locator(".sql-block")
        .getByText(/ORDER BY "Amount" DESC/)
        .waitFor();
      await screenshot(page, "assistant", "answer");
      await page.getByRole("button", { name: "New chat" }).first().click();
      await page.getByRole("button", { name: "What should I focus on next?" }).click();
      await lastTurn().getByRole("button", { name: "Show the queries & data (2)" }).click();
      await lastTurn().getByText("Oldest deals", { exact: true }).waitFor();
      await screenshot(page, "assistant", "deep");
    });

    it("shows a report with its figures", async () => {
      await page.getByRole("radio", { name: "Report" }).click();
      await ask("Summarise my pipeline for the board");
      await lastTurn().getByRole("heading", { name: "Pipeline summary" }).waitFor();
      await lastTurn().getByRole("button", { name: "Copy report" }).waitFor();
      await lastTurn().getByRole("button", { name: "Figures & queries (1)" }).click();
      await screenshot(page, "assistant", "report");
    });

    it("switches a chart between Bar, Line and Pie in both themes and saves it as a PNG", async () => {
      await page.getByRole("radio", { name: "Chart" }).click();
      await ask("Amount by stage");
      const card = page.getByTestId("chart-card").last();
      await card.locator("svg.recharts-surface").waitFor();
      await screenshot(page, "assistant", "chart-bar");
      await card.getByRole("button", { name: "Line" }).click();
      await card.locator(".recharts-line").waitFor();
      await card.getByRole("button", { name: "Pie" }).click();
      await card.locator(".recharts-pie").waitFor();
      await screenshot(page, "assistant", "chart-pie");
      await page.evaluate(() => document.documentElement.classList.add("dark"));
      await card.getByRole("button", { name: "Bar" }).click();
      await card.locator(".recharts-bar-rectangle").first().waitFor();
      await screenshot(page, "assistant", "chart-dark");
      const box = await card.locator("svg.recharts-surface").boundingBox();
      const file = join(app!.dataDir, "Amount by stage.png");
      await card.getByRole("button", { name: "PNG" }).click();
      await answerPathDialog(page, file, "Save");
      await page.getByText(`Chart saved to ${file}`).waitFor();
      copyFileSync(file, join(ARTEFACTS, "assistant-saved-chart.png"));
      const png = readFileSync(file);
      expect(png.subarray(0, 8).equals(PNG_SIGNATURE)).toBe(true);
      expect(png.readUInt32BE(16)).toBe(Math.round(box!.width * 2));
      expect(png.readUInt32BE(20)).toBe(Math.round(box!.height * 2));
      await page.evaluate(() => document.documentElement.classList.remove("dark"));
    });

    it("replays the thread after a reload", async () => {
      await page.reload();
      await page.getByRole("tab", { name: "Assistant" }).waitFor({ timeout: 30_000 });
      await page.getByRole("heading", { name: "Pipeline summary" }).waitFor();
      await page.getByTestId("chart-card").waitFor();
      await page.getByText(/^Focus on/).waitFor();
      await expect(page.getByTestId("turn").count()).resolves.toBe(3);
      await screenshot(page, "assistant", "replayed");
      expect(SCRIPTED.generate_chart.spec.series).toHaveLength(1);
      expect(pageErrors).toEqual([]);
    });
  });
});
