// The Ask tab's rules and texts: the admin pool's line, what the body shows, when a question may be sent,
// and the turns of a conversation that is never stored.
import type { AdminLeftOut } from "../../bridge/admin-health";
import type { DataAnswer } from "../../bridge/assistant";
import type { DataPoolRow } from "../../bridge/pools";
import { relativeTime } from "../../ui/relative-time";
import { grouped } from "./format";

export const ASK_TEXTS = {
  noModel: "Activate a local AI model in the Vantora settings to ask questions about your org.",
  loadingModel: "Loading your AI model…",
  build: "Build admin data",
  refresh: "Refresh data",
  building: "Fetching your org's data…",
  built: "Admin data ready.",
  buildFailed: "Couldn't build admin data: ",
  leftOut: "Left out of the snapshot: ",
  noPool:
    "Build a local snapshot of your Accounts, Contacts, Opportunities and Users, then ask questions like ",
  example: "which opportunities are owned by inactive users?",
  firstQuestion:
    "Ask about accounts, contacts, opportunities and owners. Figures come from the snapshot above - refresh it for the latest.",
  placeholder: "Ask about your org…",
  thinking: "Thinking…",
  failed: "Sorry, I couldn't answer that one. Try rephrasing.",
  toggle: "Show the query & data",
};

export const ADMIN_POOL_KEY = "admin_pool";

export function adminPoolKey(connectionId: string) {
  return [ADMIN_POOL_KEY, connectionId] as const;
}

/** The pool's size and age beside the build button. */
export function poolLine(
  pool: Pick<DataPoolRow, "row_count" | "created_at">,
  nowMs: number = Date.now(),
  locale?: string,
): string {
  return `${grouped(pool.row_count, locale)} records · built ${relativeTime(pool.created_at, nowMs)}`;
}

/** Every object or field the last build left out, each with its reason; null when nothing was. */
export function leftOutLine(items: readonly AdminLeftOut[] | undefined): string | null {
  if (!items || items.length === 0) return null;
  const named = items.map(
    (item) => `${item.field === null ? item.object : `${item.object}.${item.field}`} (${item.reason})`,
  );
  return `${ASK_TEXTS.leftOut}${named.join("; ")}.`;
}

/** One question and its answer; a turn neither pending nor answered failed. */
export interface AskTurn {
  id: number;
  question: string;
  pending: boolean;
  answer: DataAnswer | null;
}

export interface AskState {
  /** The admin pool is still being read. */
  poolLoading?: boolean;
  hasPool: boolean;
  building: boolean;
  turns: readonly AskTurn[];
}

export function questionPending(turns: readonly AskTurn[]): boolean {
  return turns.some((t) => t.pending);
}

/** The question to send, or null when nothing may be sent now. */
export function questionToSend(input: string, s: AskState): string | null {
  const question = input.trim();
  if (question === "" || !s.hasPool || s.building || questionPending(s.turns)) return null;
  return question;
}

/** What the body shows above the turns: the build's spinner, the pool's absence, or the first hint. */
export function askLead(s: AskState): "building" | "no-pool" | "first-question" | null {
  if (s.building) return "building";
  if (s.poolLoading) return null;
  if (!s.hasPool) return "no-pool";
  if (s.turns.length === 0) return "first-question";
  return null;
}

/** The answer's data toggle is offered only for an answer that ran a query. */
export function showsData(answer: DataAnswer): boolean {
  return answer.sql !== "";
}
