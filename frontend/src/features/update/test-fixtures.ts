// Small reviews and push outcomes for the Update CRM tests.
import type { DiffResult, DiffRow, SyncRecordResult, SyncResult } from "../../bridge/sync";

export function row(n: number, status: DiffRow["status"], more: Partial<DiffRow> = {}): DiffRow {
  return {
    row_number: n,
    label: null,
    id: status === "new" ? null : `001${n}`,
    status,
    changes: status === "modified" ? [{ field: "Name", old_value: "a", new_value: "b" }] : [],
    new_values: status === "new" ? { Name: `New ${n}` } : {},
    error: status === "error" ? "Bad row" : null,
    warnings: [],
    action_values: {},
    conflicts: [],
    incoming: [],
    settled: [],
    ...more,
  };
}

export function diffOf(rows: DiffRow[], more: Partial<DiffResult> = {}): DiffResult {
  const count = (s: DiffRow["status"]) => rows.filter((r) => r.status === s).length;
  return {
    object_name: "Account",
    connection_id: "a",
    total_rows: rows.length,
    new_count: count("new"),
    modified_count: count("modified"),
    unchanged_count: count("unchanged"),
    error_count: count("error"),
    warning_count: rows.filter((r) => r.warnings.length > 0).length,
    action_count: rows.filter((r) => Object.keys(r.action_values).length > 0).length,
    rows,
    skipped_fields: [],
    compared_fields: ["Name"],
    conflict_count: rows.filter((r) => (r.conflicts ?? []).length > 0).length,
    incoming_count: 0,
    base_snapshot: null,
    ...more,
  };
}

export function syncResult(results: SyncRecordResult[], more: Partial<SyncResult> = {}): SyncResult {
  const ok = results.filter((r) => r.success);
  return {
    sync_id: "s1",
    object_name: "Account",
    total_attempted: results.length,
    success_count: ok.length,
    failure_count: results.length - ok.length,
    inserted_count: ok.filter((r) => r.operation === "insert").length,
    updated_count: ok.filter((r) => r.operation === "update").length,
    feed_posts_created: 0,
    notes_created: 0,
    tasks_created: 0,
    calls_created: 0,
    events_created: 0,
    results,
    started_at: 1,
    completed_at: 2,
    connection_id: "a",
    history_error: null,
    ...more,
  };
}
