// What the Assistant screen's end-to-end specs share: the tiny chat model placed as the active model, and
// the scripted answers the second pass puts in place of the model's commands.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { type TinyGgufOptions, tinyGguf } from "./tiny-gguf";

/** The catalogue id the marker names; its file is the tiny model. */
export const CHAT_MODEL_ID = "qwen3.5-4b-q5_k_m";

/**
 * Puts the tiny chat model (made with `options`) in the models folder under the catalogue id and names it
 * in the marker.
 */
export function placeActiveModel(dataDir: string, options?: TinyGgufOptions): void {
  const models = join(dataDir, "models");
  mkdirSync(models, { recursive: true });
  writeFileSync(join(models, `${CHAT_MODEL_ID}.gguf`), tinyGguf(options));
  writeFileSync(join(models, ".active-model"), CHAT_MODEL_ID);
}

const rows = (n: number) =>
  Array.from({ length: n }, (_, i) => [`Opportunity ${i + 1}`, "Prospecting", String((n - i) * 1000)]);

export const SCRIPTED = {
  classify_assistant_message: "data",
  ask_data_pool: {
    sql: 'SELECT "Name", "StageName", "Amount" FROM pool0."opportunities" ORDER BY "Amount" DESC',
    columns: ["Name", "StageName", "Amount"],
    rows: rows(120),
    truncated: false,
    answer:
      "Your **largest** open deal is *Opportunity 1* at `$120,000`.\n\n- Stage: Prospecting\n- Next: call the buyer",
    steps: [],
  },
  answer_deep: {
    sql: "",
    columns: [],
    rows: [],
    truncated: false,
    answer: "Focus on **Opportunity 1** first, then chase the two oldest deals.",
    steps: [
      {
        question: "Largest open deals",
        sql: "SELECT 1",
        columns: ["Name", "Amount"],
        rows: [["Opportunity 1", "120000"]],
      },
      {
        question: "Oldest deals",
        sql: "SELECT 2",
        columns: ["Name", "Days"],
        rows: [["Opportunity 7", "210"]],
      },
    ],
  },
  generate_report: {
    title: "Pipeline summary",
    narrative:
      "## Totals\n\n- Open pipeline: **$1.2M**\n- Deals: 24\n\n## By stage\n\n1. Prospecting: $400K\n2. Negotiation: $800K",
    metrics: [
      { question: "Total amount", sql: "SELECT sum(amount)", columns: ["total"], rows: [["1200000"]] },
    ],
  },
  generate_chart: {
    sql: 'SELECT "StageName", sum("Amount") AS "Amount" FROM pool0."opportunities" GROUP BY 1',
    columns: ["StageName", "Amount"],
    rows: [
      ["Prospecting", "$400,000"],
      ["Qualification", "$250,000"],
      ["Negotiation/Review", "$800,000"],
      ["Closed Won", "$1,100,000"],
    ],
    truncated: false,
    spec: { chart_type: "bar", x: "StageName", series: ["Amount"], title: "Amount by stage" },
  },
} as const;

/** Answers the model's commands with the scripted replies; everything else reaches the real app. */
export async function scriptModelCommands(page: Page): Promise<void> {
  for (const [name, body] of Object.entries(SCRIPTED)) {
    await page.route(`**/ipc/${name}`, (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) }),
    );
  }
}

/** Pastes the drafts' source material on the Source Material tab and waits until it is listed. */
export async function addPastedReleaseNotes(page: Page): Promise<void> {
  const section = page.getByTestId("source-section-assistant");
  await section.getByRole("button", { name: "Paste text" }).click();
  await section.getByLabel("Title").fill("Release notes");
  await section.getByLabel("Text").fill("Our latest release adds offline sync and a faster dashboard.");
  await section.getByRole("button", { name: "Add text" }).click();
  await section.getByTestId("source-row").filter({ hasText: "Release notes" }).waitFor({ timeout: 60_000 });
}
