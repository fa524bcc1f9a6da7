// Wrappers of the assistant's commands: threads and messages, classification, small talk, pool answers,
// deep answers, reports, charts, PNG saving, the coach and outreach drafts with their stream; and the pool
// list they run over.
import { invoke, listen } from "./index";

export type ThreadKind = "assistant" | "coach";

export interface ChatThread {
  id: string;
  kind: ThreadKind;
  title: string;
  pool_ids: string | null;
  created_at: number;
  updated_at: number;
}

export interface ChatMessage {
  id: string;
  thread_id: string;
  role: string;
  kind: string;
  payload: string;
  created_at: number;
}

export interface NewMessage {
  role: string;
  kind: string;
  payload: string;
}

/** One computed figure of a deep answer or report. */
export interface AnswerStep {
  question: string;
  sql: string;
  columns: string[];
  rows: string[][];
}

export interface DataAnswer {
  sql: string;
  columns: string[];
  rows: string[][];
  truncated: boolean;
  answer: string;
  steps: AnswerStep[];
}

export interface ReportResult {
  title: string;
  narrative: string;
  metrics: AnswerStep[];
}

export interface ChartSpec {
  chart_type: "line" | "bar";
  x: string;
  series: string[];
  title: string;
}

export interface ChartAnswer {
  sql: string;
  columns: string[];
  rows: string[][];
  truncated: boolean;
  spec: ChartSpec;
}

export interface Citation {
  source_id: string;
  source_name: string;
  snippet: string;
}

export interface DraftResult {
  content: string;
  citations: Citation[];
  /** Present (true) when a Stop ended the draft: `content` is what was written by then. */
  stopped?: boolean;
}

/** One piece of a generation as it is written, on "chat:stream:{conversation}". */
export interface StreamDelta {
  message_id: string;
  delta: string;
  done: boolean;
}

export interface ConversationTurn {
  role: string;
  content: string;
}

export interface PriorTurn {
  question: string;
  sql: string;
}

export interface DataPoolRow {
  id: string;
  name: string;
  row_count: number;
}

export type ReportTemplate = "pipeline_summary" | "activity_report" | "win_loss";

export function listDataPools(): Promise<DataPoolRow[]> {
  return invoke("list_data_pools", {});
}

export function listThreads(kind: ThreadKind): Promise<ChatThread[]> {
  return invoke("list_threads", { kind });
}

export function createThread(kind: ThreadKind, title: string, poolIds: string | null): Promise<ChatThread> {
  return invoke("create_thread", { kind, title, poolIds });
}

export function renameThread(threadId: string, title: string): Promise<null> {
  return invoke("rename_thread", { threadId, title });
}

export function setThreadPools(threadId: string, poolIds: string | null): Promise<null> {
  return invoke("set_thread_pools", { threadId, poolIds });
}

export function deleteThread(threadId: string): Promise<null> {
  return invoke("delete_thread", { threadId });
}

export function listMessages(threadId: string): Promise<ChatMessage[]> {
  return invoke("list_messages", { threadId });
}

export function appendMessage(threadId: string, message: NewMessage): Promise<ChatMessage> {
  return invoke("append_message", { threadId, message });
}

export function classifyAssistantMessage(message: string, hasPool: boolean): Promise<string> {
  return invoke("classify_assistant_message", { message, hasPool });
}

export function assistantChat(message: string, history: ConversationTurn[]): Promise<string> {
  return invoke("assistant_chat", { message, history });
}

export function askDataPool(poolIds: string[], question: string, history: PriorTurn[]): Promise<DataAnswer> {
  return invoke("ask_data_pool", { poolIds, question, history });
}

export function answerDeep(poolIds: string[], question: string): Promise<DataAnswer> {
  return invoke("answer_deep", { poolIds, question });
}

export function generateReport(
  poolIds: string[],
  template: ReportTemplate | null,
  request: string | null,
): Promise<ReportResult> {
  return invoke("generate_report", { poolIds, template, request });
}

export function generateChart(poolIds: string[], question: string): Promise<ChartAnswer> {
  return invoke("generate_chart", { poolIds, question });
}

/** `replace` says the user agreed to replace a file already at `destPath`; without it the back end refuses to. */
export function savePngFile(destPath: string, base64Png: string, replace: boolean): Promise<null> {
  return invoke("save_png_file", { destPath, base64Png, replace });
}

export function coach(message: string, history: ConversationTurn[]): Promise<string> {
  return invoke("coach", { message, history });
}

/**
 * Writes a draft; with `conversationId` its pieces arrive on that conversation's stream while it is
 * written (see `listenChatStream`).
 */
export function writeProspecting(
  brief: string,
  context: ConversationTurn[],
  cite: boolean,
  conversationId?: string,
): Promise<DraftResult> {
  return invoke("write_prospecting", {
    brief,
    context,
    cite,
    ...(conversationId === undefined ? {} : { conversationId }),
  });
}

/**
 * Hands each piece streamed under `conversationId` to `onPiece` until the returned function is called.
 * The id must hold only letters, digits and "-": the back end names the event after it with every other
 * character replaced.
 */
export function listenChatStream(conversationId: string, onPiece: (text: string) => void): () => void {
  return listen<StreamDelta>(`chat:stream:${conversationId}`, (p) => {
    if (typeof p?.delta === "string" && p.delta !== "") onPiece(p.delta);
  });
}
