import { describe, expect, it } from "vitest";
import type { DataAnswer, DataPoolRow } from "../../bridge/assistant";
import {
  answerHistory,
  canSavePrompt,
  conversationHistory,
  dataToggleLabel,
  fillSelection,
  type Lane,
  NEEDS_POOL_TEXT,
  NO_POOL_CHART_TEXT,
  NO_POOL_TEXT,
  streamedDraftText,
  needsSourceMaterial,
  parsePoolIds,
  poolIdsText,
  poolPickerLabel,
  pruneSelection,
  routeMessage,
  type Routing,
  tableFooter,
  takesRoutePool,
  type Turn,
  turnFromPayload,
  turnPayload,
} from "./model";

const answer = (text: string, sql = ""): DataAnswer => ({
  sql,
  columns: sql ? ["n"] : [],
  rows: sql ? [["1"]] : [],
  truncated: false,
  answer: text,
  steps: [],
});
const call = (c: string): Routing => ({ call: c }) as Routing;
const notice = (text: string, putBack: boolean): Routing => ({ call: null, notice: text, putBack });

describe("routing a message", () => {
  // lane, classifier answer (null: failed or not asked), pools?, typed?, expected
  // clang-format off
  const cases: [Lane, string | null, boolean, boolean, Routing][] = [
    ["auto", "chat", false, true, call("chat")],
    ["auto", "needs_pool", false, true, notice(NEEDS_POOL_TEXT, true)],
    ["auto", "needs_pool", false, false, notice(NEEDS_POOL_TEXT, false)],
    ["auto", "data", true, true, call("answer")],
    ["auto", null, true, true, call("answer")],
    ["auto", "something else", true, true, call("answer")],
    ["auto", null, false, true, notice(NO_POOL_TEXT, true)],
    ["auto", "deep", true, true, call("deep")],
    ["auto", "chart", true, true, call("chart")],
    ["auto", "report", true, true, call("report")],
    ["auto", "draft", false, true, call("draft")],
    ["auto", "chart", false, true, notice(NO_POOL_CHART_TEXT, false)],
    ["answer", null, false, true, notice(NO_POOL_TEXT, true)],
    ["answer", null, false, false, notice(NO_POOL_TEXT, false)],
    ["answer", null, true, true, call("answer")],
    ["deep", null, false, true, notice(NO_POOL_TEXT, false)],
    ["deep", null, true, false, call("deep")],
    ["report", null, false, true, notice(NO_POOL_TEXT, true)],
    ["report", null, false, false, notice(NO_POOL_TEXT, false)],
    ["report", null, true, true, call("report")],
    ["draft", null, false, true, call("draft")],
    ["chart", null, false, true, notice(NO_POOL_CHART_TEXT, false)],
    ["chart", null, true, true, call("chart")],
  ];
  // clang-format on
  it.each(cases)("%s lane, classified %s, pools %s, typed %s", (lane, category, hasPool, typed, expected) => {
    expect(routeMessage(lane, category, hasPool, typed)).toEqual(expected);
  });
});

const qa = (id: string, question: string, a: DataAnswer | null, pending = false): Turn => ({
  kind: "qa",
  id,
  pending,
  question,
  answer: a,
});

describe("histories", () => {
  const turns: Turn[] = [
    qa("t1", "How many deals?", answer("Twelve.", "SELECT count(*) FROM d")),
    qa("t2", "hello", answer("Hi there!")),
    {
      kind: "report",
      id: "t3",
      pending: false,
      prompt: "Pipeline summary",
      report: { title: "Pipeline summary", narrative: "## Totals\nAll good.", metrics: [] },
    },
    {
      kind: "chart",
      id: "t4",
      pending: false,
      question: "Plot it",
      result: {
        sql: "SELECT 1",
        columns: ["a"],
        rows: [],
        truncated: false,
        spec: { chart_type: "bar", x: "a", series: [], title: "Plot it" },
      },
    },
    {
      kind: "draft",
      id: "t5",
      pending: false,
      prompt: "Write",
      result: { content: "Dear Ann", citations: [] },
    },
    {
      kind: "draft",
      id: "t6",
      pending: false,
      prompt: "Fail",
      result: null,
      error: "no source material yet",
    },
    { kind: "report", id: "t7", pending: false, prompt: "Broken", report: null },
    qa("t8", "Failed one", null),
    qa("t9", "Deep one", { ...answer("Focus on Acme."), steps: [] }),
  ];

  it("gives small talk and drafts the answered turns, reports as title and narrative, no charts", () => {
    expect(conversationHistory(turns)).toEqual([
      { role: "assistant", content: "Twelve." },
      { role: "user", content: "hello" },
      { role: "assistant", content: "Hi there!" },
      { role: "assistant", content: "Pipeline summary: ## Totals\nAll good." },
      { role: "assistant", content: "Dear Ann" },
      { role: "user", content: "Failed one" },
      { role: "user", content: "Deep one" },
      { role: "assistant", content: "Focus on Acme." },
    ]);
  });

  it("keeps only the last 8 entries", () => {
    const many = Array.from({ length: 6 }, (_, i) => qa(`m${i}`, `q${i}`, answer(`a${i}`)));
    const history = conversationHistory(many);
    expect(history).toHaveLength(8);
    expect(history[0]).toEqual({ role: "user", content: "q2" });
    expect(history[7]).toEqual({ role: "assistant", content: "a5" });
  });

  it("gives the answer lane only earlier questions answered by a query", () => {
    expect(answerHistory(turns)).toEqual([{ question: "How many deals?", sql: "SELECT count(*) FROM d" }]);
  });
});

describe("pool selection", () => {
  const pools: DataPoolRow[] = [
    { id: "p1", name: "Opportunities", row_count: 1200 },
    { id: "p2", name: "Accounts", row_count: 40 },
  ];

  it("drops deleted pools and reselects the first pool when nothing is left", () => {
    expect(pruneSelection(["gone", "p2"], pools)).toEqual(["p2"]);
    expect(fillSelection(pruneSelection(["gone"], pools), pools)).toEqual(["p1"]);
    expect(fillSelection([], [])).toEqual([]);
    const kept = ["p2"];
    expect(pruneSelection(kept, pools)).toBe(kept);
  });

  it("takes the route's pool once, and only a pool in the list", () => {
    expect(takesRoutePool("p2", null, pools)).toBe(true);
    expect(takesRoutePool("p2", "p2", pools)).toBe(false);
    expect(takesRoutePool("p9", null, pools)).toBe(false);
    expect(takesRoutePool(null, null, pools)).toBe(false);
  });

  it("reads stored pools as a JSON array, anything else as none", () => {
    expect(parsePoolIds('["p1","p2"]')).toEqual(["p1", "p2"]);
    for (const text of [null, "", "[", '{"a":1}', "42"]) expect(parsePoolIds(text)).toEqual([]);
    expect(poolIdsText([])).toBeNull();
    expect(poolIdsText(["p1"])).toBe('["p1"]');
  });

  it("labels the picker", () => {
    expect(poolPickerLabel([], pools)).toBe("Select data…");
    expect(poolPickerLabel(["p2"], pools)).toBe("Accounts");
    expect(poolPickerLabel(["gone"], pools)).toBe("1 pool");
    expect(poolPickerLabel(["p1", "p2"], pools)).toBe("2 pools");
  });
});

describe("turn payloads", () => {
  const turns: Turn[] = [
    qa("turn-1", "How many?", {
      ...answer("Two.", "SELECT 2"),
      steps: [{ question: "q", sql: "s", columns: ["c"], rows: [["v"]] }],
    }),
    {
      kind: "report",
      id: "turn-2",
      pending: false,
      prompt: "Win/loss",
      report: { title: "Win/loss analysis", narrative: "Won more.", metrics: [] },
    },
    {
      kind: "draft",
      id: "turn-3",
      pending: false,
      prompt: "Write",
      result: { content: "Hi", citations: [{ source_id: "s1", source_name: "Guide", snippet: "x" }] },
    },
    {
      kind: "chart",
      id: "turn-4",
      pending: false,
      question: "Plot",
      result: {
        sql: "SELECT 1",
        columns: ["a", "b"],
        rows: [["x", "1"]],
        truncated: true,
        spec: { chart_type: "line", x: "a", series: ["b"], title: "Plot" },
      },
    },
  ];

  it("round-trips every kind with a new id", () => {
    for (const turn of turns) {
      const payload = turnPayload(turn);
      expect(JSON.parse(payload).kind).toBe(turn.kind);
      expect(JSON.parse(payload)).not.toHaveProperty("pending");
      expect(turnFromPayload(payload, "turn-99")).toEqual({ ...turn, id: "turn-99" });
    }
  });

  it("skips payloads that do not parse or are no turn of a known kind", () => {
    // clang-format off
    const bad = [
      "not json",
      "null",
      "[]",
      '{"kind":"poem","question":"q","answer":null}',
      '{"kind":"qa","question":"q","answer":null}',
      '{"kind":"qa","question":"q","answer":{"answer":"a"}}',
      '{"kind":"report","prompt":"p","report":{"title":"t"}}',
      '{"kind":"draft","prompt":"p","result":{"content":1,"citations":[]}}',
      '{"kind":"chart","question":"q","result":{"sql":"s","columns":[],"rows":[],"truncated":false}}',
    ];
    // clang-format on
    for (const payload of bad) expect(turnFromPayload(payload, "t")).toBeNull();
  });
});

describe("result tables and labels", () => {
  it.each([
    [0, false, null],
    [100, false, null],
    [250, false, "Showing first 100 rows."],
    [1000, true, "Showing first 100 rows (result truncated at 1000)."],
    [40, true, "Showing first 40 rows (result truncated at 1000)."],
  ])("%i rows, truncated %s", (rows, truncated, footer) => {
    expect(tableFooter(rows, truncated)).toBe(footer);
  });

  it("says nothing of shown rows when every row is drawn, unless the result was cut", () => {
    expect(tableFooter(1000, false, Number.POSITIVE_INFINITY)).toBeNull();
    expect(tableFooter(1000, true, Number.POSITIVE_INFINITY)).toBe(
      "Showing first 1000 rows (result truncated at 1000).",
    );
  });

  it("names the data toggle by what the answer holds", () => {
    expect(dataToggleLabel(answer("small talk"))).toBeNull();
    expect(dataToggleLabel(answer("one", "SELECT 1"))).toBe("Show the query & data");
    const step = { question: "q", sql: "s", columns: [], rows: [] };
    expect(dataToggleLabel({ ...answer("deep"), steps: [step, step, step] })).toBe(
      "Show the queries & data (3)",
    );
  });

  it("spots a draft that failed for want of source material, in any case", () => {
    expect(needsSourceMaterial("VALIDATION_ERROR: no Source Material yet")).toBe(true);
    expect(needsSourceMaterial("no model loaded")).toBe(false);
    expect(needsSourceMaterial(undefined)).toBe(false);
  });

  it("saves a quick prompt only with a label and a text", () => {
    expect(canSavePrompt("  ", "text")).toBe(false);
    expect(canSavePrompt("label", " \n ")).toBe(false);
    expect(canSavePrompt("label", "text")).toBe(true);
  });
});

describe("a draft being written", () => {
  it.each([
    ["plain text", "Hi Sam,\n\nThanks", "Hi Sam,\n\nThanks"],
    ["an open reasoning block", "<think>The user wants a short email", ""],
    ["text before an open block", "Hello <think>hmm", "Hello"],
    ["a closed block", "<think>plan it</think>\n\nHi Sam,", "Hi Sam,"],
    ["the empty block the prompt ends with", "<think>\n\n</think>\n\nDear Ana", "Dear Ana"],
    ["a tag still arriving", "<thi", ""],
    ["a closing tag still arriving", "Hi Sam</thi", "Hi Sam"],
  ])("shows %s without its reasoning", (_what, streamed, shown) => {
    expect(streamedDraftText(streamed)).toBe(shown);
  });
});
