// Wrappers of the commands that bring an edited export or a live sheet back to Salesforce: reading it,
// comparing it with the org, pushing the chosen rows and listing past runs; and the window's file drops.
import type { DateFormat } from "../stores/defaults";
import { invoke, listen } from "./index";

export type DateLocale = DateFormat;

export interface ExportMetadata {
  connection_name: string;
  object_name: string;
  soql: string;
  exported_at: number;
  record_count: number;
  field_types: Record<string, string>;
  /** The organization id of the org the file was exported from; absent in files exported before it was kept. */
  org_id?: string | null;
}

/** A column whose values the rows do not hold: a later column (`kept_index`) has the same name. */
export interface IgnoredColumn {
  /** Its position in `columns`, from 0. */
  index: number;
  name: string;
  kept_index: number;
}

export interface ImportedFile {
  metadata: ExportMetadata | null;
  columns: string[];
  rows: Record<string, unknown>[];
  row_count: number;
  format: string;
  /** The file's path, or "excel:{workbook}/{sheet}" for a live sheet. */
  file_path: string;
  /** Present only when a column was ignored. */
  ignored_columns?: IgnoredColumn[];
  /** What the reader tells about the file (which sheet of a workbook is compared); present only when any. */
  notes?: string[];
}

export type RowStatus = "new" | "modified" | "unchanged" | "error";

export interface FieldChange {
  field: string;
  old_value: unknown;
  new_value: unknown;
}

export interface FieldConflict {
  field: string;
  base_value: unknown;
  salesforce_value: unknown;
  sheet_value: unknown;
}

export interface DiffRow {
  row_number: number;
  label: string | null;
  id: string | null;
  status: RowStatus;
  changes: FieldChange[];
  new_values: Record<string, unknown>;
  error: string | null;
  warnings: string[];
  action_values: Record<string, string>;
  conflicts?: FieldConflict[];
  incoming?: FieldChange[];
  settled?: FieldChange[];
}

/** What the ledger of earlier pushes knows of a new row; a marked row is pushed only when the user chooses it. */
export interface LedgerMark {
  row_number: number;
  /**
   * "created": an earlier push of this file created it; "may_exist": one whose answer was lost may have;
   * "set_aside": one whose answer was lost was set aside by the user, so the row is offered as new again.
   */
  kind: "created" | "may_exist" | "set_aside";
  message: string;
  sync_id: string;
  pushed_at: number;
  record_id: string | null;
  /** The row of the same file was edited since: a created record's edits are offered as an update of it. */
  changed_since?: boolean;
}

export interface DiffResult {
  object_name: string;
  /** The connection compared with, and the one a push of this review writes to. */
  connection_id: string;
  total_rows: number;
  new_count: number;
  modified_count: number;
  unchanged_count: number;
  error_count: number;
  warning_count: number;
  action_count: number;
  rows: DiffRow[];
  skipped_fields: string[];
  compared_fields: string[];
  /** The skipped columns that name no field of the object (deleted since the export, or another object's). */
  absent_fields?: string[];
  /** What the review says of the file as a whole: columns that are no field, Ids of another object. */
  notices?: string[];
  conflict_count?: number;
  incoming_count?: number;
  base_snapshot?: string | null;
  /** A live-sheet review without a base: why ("no_base", "other_source"); null for a three-way one. */
  two_way_reason?: string | null;
  /** Set before an apply once the user agreed that such a review may overwrite others' changes. */
  two_way_confirmed?: boolean;
  ledger_marks?: LedgerMark[];
  /** The file's newest push when the review was made ("" for none): a push of the file since refuses it. */
  reviewed_after_push?: string | null;
  /** The org the file came from and the org it was compared with (organization ids), when known. */
  file_org_id?: string | null;
  compared_org_id?: string | null;
  /** Set before an apply once the user chose to write a file of another org to the compared one. */
  other_org_confirmed?: boolean;
}

export interface SyncRecordResult {
  row_number: number;
  operation: string;
  id: string | null;
  success: boolean;
  error_message: string | null;
  error_code: string | null;
}

export interface SyncResult {
  sync_id: string;
  object_name: string;
  total_attempted: number;
  success_count: number;
  failure_count: number;
  inserted_count: number;
  updated_count: number;
  feed_posts_created: number;
  notes_created: number;
  tasks_created: number;
  calls_created: number;
  events_created: number;
  results: SyncRecordResult[];
  started_at: number;
  completed_at: number;
  /** The connection the push wrote to. */
  connection_id: string;
  /** Set when the writes were made but the run's history could not be saved. */
  history_error: string | null;
}

/** What the last look at a push's lost answers found, kept with the run. */
export interface RunLook {
  looked_at: number;
  made: number;
  not_made: number;
  not_confirmed: number;
  /** Why the org could not be asked, when it could not. */
  error: string | null;
}

export interface SyncHistoryEntry {
  id: string;
  connection_id: string | null;
  object_name: string;
  source_file_path: string | null;
  status: string;
  records_inserted: number;
  records_modified: number;
  error_summary: string | null;
  started_at: number;
  /** Null until the run's lost answers were looked at again. */
  last_look?: RunLook | null;
}

export function readImportFile(filePath: string, dateLocale: DateLocale): Promise<ImportedFile> {
  return invoke("read_import_file", { filePath, dateLocale });
}

export function computeSyncDiff(
  filePath: string,
  connectionId: string,
  objectName: string,
  dateLocale: DateLocale,
): Promise<DiffResult> {
  return invoke("compute_sync_diff", { filePath, connectionId, objectName, dateLocale });
}

export function executeSync(
  diff: DiffResult,
  sourceFilePath: string | null,
  selectedRowNumbers: number[] | null,
): Promise<SyncResult> {
  return invoke("execute_sync", { diff, sourceFilePath, selectedRowNumbers });
}

/** The organization id of the org a connection is signed in to. */
export function connectionOrgId(connectionId: string): Promise<{ org_id: string }> {
  return invoke("connection_org_id", { connectionId });
}

export function listSyncHistory(limit: number): Promise<SyncHistoryEntry[]> {
  return invoke("list_sync_history", { limit });
}

/** A run that still holds rows whose answer was lost and that nothing has settled yet. */
export interface UnsettledSync {
  sync_id: string;
  not_confirmed: number;
}

/** What looking at a run again, or setting it aside, did to its rows. */
export interface SettleCounts {
  made: number;
  not_made: number;
  not_confirmed: number;
  set_aside: number;
}

export function listUnsettledSyncs(): Promise<UnsettledSync[]> {
  return invoke("list_unsettled_syncs", {});
}

export function recheckSync(syncId: string): Promise<SettleCounts> {
  return invoke("recheck_sync", { syncId });
}

export function setAsideSync(syncId: string): Promise<SettleCounts> {
  return invoke("set_aside_sync", { syncId });
}

export function excelLiveRead(
  workbook: string,
  sheet: string,
  objectName: string | null,
  connectionName: string | null,
): Promise<ImportedFile> {
  return invoke("excel_live_read", { workbook, sheet, objectName, connectionName });
}

export function excelLiveDiff(
  workbook: string,
  sheet: string,
  connectionId: string,
  objectName: string,
): Promise<DiffResult> {
  return invoke("excel_live_diff", { workbook, sheet, connectionId, objectName });
}

export function excelLiveRebase(
  workbook: string,
  sheet: string,
  diff: DiffResult,
  result: SyncResult,
): Promise<{ idsMissing: number }> {
  return invoke("excel_live_rebase", { workbook, sheet, diff, result });
}

export interface FileDropHandlers {
  enter(): void;
  over(): void;
  leave(): void;
  drop(paths: string[]): void;
}

function pathsOf(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

/** Listens to files dragged onto the window (the shell reports them with their paths) until the returned stop. */
export function listenFileDrops(handlers: FileDropHandlers): () => void {
  const stops = [
    listen("shell:drag-enter", () => handlers.enter()),
    listen("shell:drag-over", () => handlers.over()),
    listen("shell:drag-leave", () => handlers.leave()),
    listen("shell:drag-drop", (payload) => handlers.drop(pathsOf(payload))),
  ];
  return () => {
    for (const stop of stops) stop();
  };
}
