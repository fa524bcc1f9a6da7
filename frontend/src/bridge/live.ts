// Wrappers of the live-sheet commands: the office's status, opening a query as a live workbook, showing a
// sheet, taking Salesforce's values, and the sheet assistant's questions and edits. Reading, comparing and
// the rebase after a push are in sync.ts beside the pushes they belong to.
import { invoke } from "./index";

export interface LiveLinkEntry {
  workbook: string;
  sheet: string;
  connection_id: string;
  connection_name: string;
  object_name: string;
  soql: string;
  pulled_at: string;
  record_count: number;
  snapshot_id: string;
  present: boolean;
}

export interface LiveStatus {
  running: boolean;
  workbooks: string[];
  linked: LiveLinkEntry[];
  /** The workbooks saved in Documents › Quorvel. */
  saved: string[];
  /** Whether Calc is on this machine, and whether it can show its window here. */
  host?: { installed: boolean; visible: boolean };
}

export interface LivePullResult {
  workbook: string;
  sheet: string;
  object_name: string;
  record_count: number;
  column_count: number;
  salesforce_ms: number;
  excel_ms: number;
}

export interface TakeResult {
  cells: number;
  records: number;
}

export interface PriorTurn {
  question: string;
  sql: string;
}

export interface SheetAnswer {
  sql: string;
  columns: string[];
  rows: string[][];
  truncated: boolean;
  answer: string;
  steps: unknown[];
}

export interface ProposedCell {
  addr: string;
  row: number;
  col: number;
  id: string;
  label: string | null;
  field: string;
  old: unknown;
  new: unknown;
}

export interface EditProposal {
  sql: string;
  changes: ProposedCell[];
  records: number;
  ignored_columns: string[];
}

export interface ApplyEditResult {
  written: number;
  skipped: number;
}

export function excelLiveStatus(): Promise<LiveStatus> {
  return invoke("excel_live_status", {});
}

export function excelLivePull(
  connectionId: string,
  soql: string,
  label: string | null,
): Promise<LivePullResult> {
  return invoke("excel_live_pull", { connectionId, soql, label });
}

export function excelLiveShow(workbook: string, sheet: string): Promise<null> {
  return invoke("excel_live_show", { workbook, sheet });
}

export function excelLiveTakeSalesforce(
  workbook: string,
  sheet: string,
  connectionId: string,
  objectName: string,
  includeConflicts: boolean,
): Promise<TakeResult> {
  return invoke("excel_live_take_salesforce", {
    workbook,
    sheet,
    connectionId,
    objectName,
    includeConflicts,
  });
}

export function excelLiveAsk(
  workbook: string,
  sheet: string,
  question: string,
  history: PriorTurn[],
): Promise<SheetAnswer> {
  return invoke("excel_live_ask", { workbook, sheet, question, history });
}

export function excelLiveProposeEdit(
  workbook: string,
  sheet: string,
  instruction: string,
): Promise<EditProposal> {
  return invoke("excel_live_propose_edit", { workbook, sheet, instruction });
}

export function excelLiveApplyEdit(
  workbook: string,
  sheet: string,
  cells: ProposedCell[],
): Promise<ApplyEditResult> {
  return invoke("excel_live_apply_edit", { workbook, sheet, cells });
}
