// The Assistant screen's rules: lanes, routing of a message, the histories sent with it, the pool
// selection, turns and their stored payloads, and the result table's footer.
import type {
  AnswerStep,
  ChartAnswer,
  ConversationTurn,
  DataAnswer,
  DataPoolRow,
  DraftResult,
  PriorTurn,
  ReportResult,
  ReportTemplate,
} from "../../bridge/assistant";
import { randomId } from "../../lib/random-id";

export type Lane = "auto" | "answer" | "deep" | "report" | "draft" | "chart";
/** What a routed message ends in: one of the six calls. */
export type Call = "answer" | "deep" | "report" | "draft" | "chart" | "chat";
export type AssistantTab = "assistant" | "coaching" | "source" | "prompts";

export const LANES: Lane[] = ["auto", "answer", "deep", "report", "draft", "chart"];

export const LANE_TEXTS: Record<Lane, { label: string; hint: string }> = {
  auto: { label: "Auto", hint: "Let the assistant decide" },
  answer: { label: "Answer", hint: "A single-query data answer" },
  deep: { label: "Deep", hint: "A detailed, multi-angle answer" },
  report: { label: "Report", hint: "A formal report" },
  draft: { label: "Draft", hint: "Write outreach from source material" },
  chart: { label: "Chart", hint: "Plot the data as a chart" },
};

/** The chooser under the input; "deep" is reached only through Auto and quick prompts. */
export const CHOOSER: { lane: Lane; label: string; hint?: string }[] = [
  { lane: "auto", label: "Auto", hint: "Let the assistant decide" },
  { lane: "answer", label: "Answer" },
  { lane: "report", label: "Report" },
  { lane: "draft", label: "Draft", hint: "Write outreach from your source material" },
  { lane: "chart", label: "Chart" },
];

export type LaneColour = "sky" | "violet" | "amber" | "emerald" | "neutral";

export function laneColour(lane: Lane): LaneColour {
  if (lane === "report") return "violet";
  if (lane === "draft") return "amber";
  if (lane === "chart") return "emerald";
  return "sky";
}

/** A stored lane that is none of the six counts as "auto". */
export function readLane(lane: unknown): Lane {
  return LANES.includes(lane as Lane) ? (lane as Lane) : "auto";
}

/** A quick prompt can be saved only when both label and text hold more than white space. */
export function canSavePrompt(label: string, text: string): boolean {
  return label.trim() !== "" && text.trim() !== "";
}

export function placeholderFor(lane: Lane): string {
  if (lane === "draft") return "Describe the email or message to write…";
  if (lane === "report") return "Describe the report you want…";
  return "Ask about your data, or ask me to draft an email…";
}

export const NEEDS_POOL_TEXT = "Connect a data pool to answer that - or switch to Draft.";
export const NO_POOL_TEXT = "Connect a data pool first, or switch to Draft.";
export const NO_POOL_CHART_TEXT = "Connect a data pool first to chart it.";

export const REPORT_TEMPLATES: { template: ReportTemplate; label: string }[] = [
  { template: "pipeline_summary", label: "Pipeline summary" },
  { template: "activity_report", label: "Activity report" },
  { template: "win_loss", label: "Win/loss" },
];

/** Where a message goes: a call, or a notification and whether the text returns to the input. */
export type Routing = { call: Call } | { call: null; notice: string; putBack: boolean };

/**
 * Routes a message of `lane`; for "auto", `category` is the classifier's answer (null when it failed,
 * which counts as "data"). `typed` is false for a quick-prompt chip, which never writes the input.
 */
export function routeMessage(lane: Lane, category: string | null, hasPool: boolean, typed: boolean): Routing {
  let target: Lane | "chat" = lane;
  if (lane === "auto") {
    switch (category) {
      case "needs_pool":
        return { call: null, notice: NEEDS_POOL_TEXT, putBack: typed };
      case "chat":
        target = "chat";
        break;
      case "deep":
      case "chart":
      case "report":
      case "draft":
        target = category;
        break;
      default:
        target = "answer";
    }
  }
  if (hasPool || target === "chat" || target === "draft") return { call: target as Call };
  switch (target) {
    case "chart":
      return { call: null, notice: NO_POOL_CHART_TEXT, putBack: false };
    case "deep":
      return { call: null, notice: NO_POOL_TEXT, putBack: false };
    default:
      // The answer lane and a typed report request go back to the input.
      return { call: null, notice: NO_POOL_TEXT, putBack: typed };
  }
}

// ---- Turns ----

export type Turn =
  | { kind: "qa"; id: string; pending: boolean; question: string; answer: DataAnswer | null }
  | { kind: "report"; id: string; pending: boolean; prompt: string; report: ReportResult | null }
  | {
      kind: "draft";
      id: string;
      pending: boolean;
      prompt: string;
      result: DraftResult | null;
      error?: string;
      /** Page-only, while pending: the text streamed so far, and whether Stop was pressed. */
      streamed?: string;
      stopping?: boolean;
      /** Page-only: stopped before anything was written (the result is then null). */
      stopped?: boolean;
    }
  | { kind: "chart"; id: string; pending: boolean; question: string; result: ChartAnswer | null };

export type TurnKind = Turn["kind"];

/** Which turn a call makes. */
export function turnKindOf(call: Call): TurnKind {
  if (call === "report" || call === "draft" || call === "chart") return call;
  return "qa";
}

/** A small-talk reply held as an answer without data. */
export function chatAnswer(reply: string): DataAnswer {
  return { answer: reply, sql: "", columns: [], rows: [], truncated: false, steps: [] };
}

/** The text of the user's message shown in a turn. */
export function turnText(turn: Turn): string {
  return turn.kind === "qa" || turn.kind === "chart" ? turn.question : turn.prompt;
}

function turnResult(turn: Turn): unknown {
  switch (turn.kind) {
    case "qa":
      return turn.answer;
    case "report":
      return turn.report;
    default:
      return turn.result;
  }
}

/** Whether a finished turn has something worth storing. */
export function succeeded(turn: Turn): boolean {
  return !turn.pending && turnResult(turn) !== null && turnResult(turn) !== undefined;
}

/** The stored payload: the whole turn with its kind, without the page's pending flag. */
export function turnPayload(turn: Turn): string {
  switch (turn.kind) {
    case "qa":
      return JSON.stringify({ kind: "qa", id: turn.id, question: turn.question, answer: turn.answer });
    case "report":
      return JSON.stringify({ kind: "report", id: turn.id, prompt: turn.prompt, report: turn.report });
    case "draft":
      return JSON.stringify({ kind: "draft", id: turn.id, prompt: turn.prompt, result: turn.result });
    case "chart":
      return JSON.stringify({ kind: "chart", id: turn.id, question: turn.question, result: turn.result });
  }
}

const isText = (v: unknown): v is string => typeof v === "string";
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const isTable = (v: unknown): boolean =>
  Array.isArray(v) && v.every((row) => Array.isArray(row) && row.every(isText));
const isTextList = (v: unknown): boolean => Array.isArray(v) && v.every(isText);

function isStep(v: unknown): v is AnswerStep {
  return isObject(v) && isText(v.question) && isText(v.sql) && isTextList(v.columns) && isTable(v.rows);
}

function isAnswer(v: unknown): v is DataAnswer {
  return (
    isObject(v) &&
    isText(v.answer) &&
    isText(v.sql) &&
    isTextList(v.columns) &&
    isTable(v.rows) &&
    typeof v.truncated === "boolean" &&
    Array.isArray(v.steps) &&
    v.steps.every(isStep)
  );
}

function isReport(v: unknown): v is ReportResult {
  return (
    isObject(v) &&
    isText(v.title) &&
    isText(v.narrative) &&
    Array.isArray(v.metrics) &&
    v.metrics.every(isStep)
  );
}

function isDraft(v: unknown): v is DraftResult {
  return (
    isObject(v) &&
    isText(v.content) &&
    Array.isArray(v.citations) &&
    v.citations.every((c) => isObject(c) && isText(c.source_name) && isText(c.snippet))
  );
}

function isChart(v: unknown): v is ChartAnswer {
  if (!isObject(v) || !isText(v.sql) || !isTextList(v.columns) || !isTable(v.rows)) return false;
  const spec = v.spec;
  return (
    typeof v.truncated === "boolean" &&
    isObject(spec) &&
    isText(spec.chart_type) &&
    isText(spec.x) &&
    isTextList(spec.series) &&
    isText(spec.title)
  );
}

/**
 * A stored payload read back as a finished turn with a new page-local id; null when it does not parse or
 * is no turn of a known kind (such a message is skipped).
 */
export function turnFromPayload(payload: string, id: string): Turn | null {
  let v: unknown;
  try {
    v = JSON.parse(payload);
  } catch {
    return null;
  }
  if (!isObject(v)) return null;
  switch (v.kind) {
    case "qa":
      return isText(v.question) && isAnswer(v.answer)
        ? { kind: "qa", id, pending: false, question: v.question, answer: v.answer }
        : null;
    case "report":
      return isText(v.prompt) && isReport(v.report)
        ? { kind: "report", id, pending: false, prompt: v.prompt, report: v.report }
        : null;
    case "draft":
      return isText(v.prompt) && isDraft(v.result)
        ? { kind: "draft", id, pending: false, prompt: v.prompt, result: v.result }
        : null;
    case "chart":
      return isText(v.question) && isChart(v.result)
        ? { kind: "chart", id, pending: false, question: v.question, result: v.result }
        : null;
    default:
      return null;
  }
}

// ---- Histories ----

export const HISTORY_LIMIT = 8;

/** The conversation as small talk and drafts see it: answered turns only, charts never, the last 8 entries. */
export function conversationHistory(turns: Turn[]): ConversationTurn[] {
  const out: ConversationTurn[] = [];
  for (const turn of turns) {
    if (turn.kind === "qa") {
      out.push({ role: "user", content: turn.question });
      if (turn.answer) out.push({ role: "assistant", content: turn.answer.answer });
    } else if (turn.kind === "report" && turn.report) {
      out.push({ role: "assistant", content: `${turn.report.title}: ${turn.report.narrative}` });
    } else if (turn.kind === "draft" && turn.result) {
      out.push({ role: "assistant", content: turn.result.content });
    }
  }
  return out.slice(-HISTORY_LIMIT);
}

/** The answer lane's history: earlier questions answered by a query, oldest first. */
export function answerHistory(turns: Turn[]): PriorTurn[] {
  const out: PriorTurn[] = [];
  for (const turn of turns) {
    if (turn.kind === "qa" && turn.answer && turn.answer.sql !== "")
      out.push({ question: turn.question, sql: turn.answer.sql });
  }
  return out;
}

// ---- Pools ----

/** A thread's stored pools; no pools when empty or unreadable. */
export function parsePoolIds(text: string | null): string[] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v.filter(isText) : [];
  } catch {
    return [];
  }
}

export function poolIdsText(ids: string[]): string | null {
  return ids.length === 0 ? null : JSON.stringify(ids);
}

/** The selection after the pool list changed: pools gone from it are dropped. */
export function pruneSelection(selected: string[], pools: DataPoolRow[]): string[] {
  const known = new Set(pools.map((p) => p.id));
  const kept = selected.filter((id) => known.has(id));
  return kept.length === selected.length ? selected : kept;
}

/** While pools exist the selection never stays empty: the first pool is selected (not stored). */
export function fillSelection(selected: string[], pools: DataPoolRow[]): string[] {
  return selected.length === 0 && pools.length > 0 ? [pools[0]!.id] : selected;
}

/** Whether the route's `pool` starts a conversation over that pool alone. */
export function takesRoutePool(
  routePool: string | null,
  lastHandled: string | null,
  pools: DataPoolRow[],
): boolean {
  return routePool !== null && routePool !== lastHandled && pools.some((p) => p.id === routePool);
}

export function toggleSelection(selected: string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
}

export function poolPickerLabel(selected: string[], pools: DataPoolRow[]): string {
  if (selected.length === 0) return "Select data…";
  if (selected.length === 1) return pools.find((p) => p.id === selected[0])?.name ?? "1 pool";
  return `${selected.length} pools`;
}

// ---- Tables ----

export const TABLE_ROWS = 100;

/** The footer under a result table that draws at most `limit` rows, or null when every row is shown. */
export function tableFooter(rowCount: number, truncated: boolean, limit: number = TABLE_ROWS): string | null {
  if (!truncated && rowCount <= limit) return null;
  const shown = Math.min(rowCount, limit);
  return `Showing first ${shown} rows${truncated ? " (result truncated at 1000)" : ""}.`;
}

/** The toggle over an answer's data, or null when it has none. */
export function dataToggleLabel(answer: DataAnswer): string | null {
  if (answer.steps.length > 0) return `Show the queries & data (${answer.steps.length})`;
  if (answer.sql !== "") return "Show the query & data";
  return null;
}

// ---- Failures and progress ----

export const DRAFT_GROUNDING_TEXT =
  "I need something to ground this in - a draft is only written from your own product and brand material, never invented.";
export const DRAFT_FAILED_TEXT = "I couldn't draft that - try rephrasing what you'd like written.";

export const DRAFT_STOPPED_TEXT = "Stopped - this is what was written so far.";
export const DRAFT_STOPPED_EMPTY_TEXT = "Stopped before anything was written.";

/** A fresh id for one draft's stream: letters, digits and "-" only, so it names the event unchanged. */
export function draftStreamId(uuid: () => string = () => randomId("s")): string {
  return `draft-${uuid().replace(/[^0-9A-Za-z-]/g, "-")}`;
}

/**
 * The turn a draft's answer makes: a draft stopped before anything was written has no result (nothing
 * to copy, store or carry into the history) and says it was stopped.
 */
export function settledDraft(
  pending: Extract<Turn, { kind: "draft" }>,
  result: DraftResult,
): Extract<Turn, { kind: "draft" }> {
  const { streamed: _s, stopping: _t, ...rest } = pending;
  if (result.stopped && result.content.trim() === "")
    return { ...rest, pending: false, result: null, stopped: true };
  return { ...rest, pending: false, result };
}

/** Whether a draft failed for want of source material. */
export function needsSourceMaterial(error: string | undefined): boolean {
  return error?.toLowerCase().includes("source material") ?? false;
}

export function reportProgressText(step: string | null): string {
  return step ? `Building your report - ${step}` : "Building your report…";
}

/** The citations line of a draft: "[1] Name - snippet". */
export function citationLine(index: number, sourceName: string, snippet: string): string {
  return `[${index + 1}] ${sourceName} - ${snippet}`;
}

/**
 * What a draft being written shows of the text so far: as the finished draft is cut, what follows the
 * last "</think>", else what precedes an open "<think>"; a tag still arriving at the end is not shown.
 */
export function streamedDraftText(text: string): string {
  const close = text.lastIndexOf("</think>");
  let kept = close >= 0 ? text.slice(close + "</think>".length) : text;
  if (close < 0) {
    const open = kept.indexOf("<think>");
    if (open >= 0) kept = kept.slice(0, open);
  }
  for (const tag of ["<think>", "</think>"])
    for (let n = tag.length - 1; n > 0; n--)
      if (kept.endsWith(tag.slice(0, n))) {
        kept = kept.slice(0, kept.length - n);
        break;
      }
  return kept.trim();
}
