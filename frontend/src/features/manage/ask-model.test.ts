import { describe, expect, it } from "vitest";
import type { DataAnswer } from "../../bridge/assistant";
import { type AskState, type AskTurn, askLead, poolLine, questionToSend, showsData } from "./ask-model";

const NOW = 1_700_000_000_000;
const secondsAgo = (s: number) => NOW / 1000 - s;

const turn = (pending: boolean): AskTurn => ({ id: 1, question: "q", pending, answer: null });

describe("the Ask tab", () => {
  it("writes the pool's size with digit grouping and its age in whole units", () => {
    // clang-format off
    const cases: [number, number, string][] = [
      [0, 0, "0 records · built just now"],
      [12_345, 59, "12,345 records · built just now"],
      [1, 60, "1 records · built 1m ago"],
      [20_000, 3_599, "20,000 records · built 59m ago"],
      [20_000, 3_600, "20,000 records · built 1h ago"],
      [20_000, 86_399, "20,000 records · built 23h ago"],
      [20_000, 86_400 * 3 + 5, "20,000 records · built 3d ago"],
    ];
    // clang-format on
    for (const [rows, age, text] of cases) {
      expect(poolLine({ row_count: rows, created_at: secondsAgo(age) }, NOW, "en-US"), text).toBe(text);
    }
  });

  it("sends a trimmed question only with a pool, no build running and no question pending", () => {
    const ok: AskState = { hasPool: true, building: false, turns: [turn(false)] };
    // clang-format off
    const cases: [string, AskState, string | null][] = [
      ["  who owns Acme?  ", ok, "who owns Acme?"],
      [" \n\t ", ok, null],
      ["who owns Acme?", { ...ok, hasPool: false }, null],
      ["who owns Acme?", { ...ok, building: true }, null],
      ["who owns Acme?", { ...ok, turns: [turn(false), turn(true)] }, null],
    ];
    // clang-format on
    for (const [input, state, question] of cases) {
      expect(questionToSend(input, state), JSON.stringify([input, state])).toBe(question);
    }
  });

  it("leads the body with the build, the missing pool or the first hint, in that order", () => {
    // clang-format off
    const cases: [AskState, ReturnType<typeof askLead>][] = [
      [{ hasPool: false, building: true, turns: [] }, "building"],
      [{ hasPool: true, building: true, turns: [turn(false)] }, "building"],
      [{ hasPool: false, building: false, turns: [], poolLoading: true }, null],
      [{ hasPool: false, building: false, turns: [] }, "no-pool"],
      [{ hasPool: true, building: false, turns: [] }, "first-question"],
      [{ hasPool: true, building: false, turns: [turn(true)] }, null],
    ];
    // clang-format on
    for (const [state, lead] of cases) expect(askLead(state), JSON.stringify(state)).toBe(lead);
  });

  it("offers the query and data only for an answer that ran a query", () => {
    const answer: DataAnswer = { sql: "", columns: [], rows: [], truncated: false, answer: "a", steps: [] };
    expect(showsData(answer)).toBe(false);
    expect(showsData({ ...answer, sql: "SELECT 1" })).toBe(true);
  });
});
