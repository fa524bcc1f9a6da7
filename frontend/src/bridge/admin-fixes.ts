// Wrappers of the Manage screen's writing commands and what they need: the previews that list the records
// a fix would touch, the closed-lost stages, the ownership analysis, and the two writes, which take only
// ids that a preview listed.
import { invoke } from "./index";

export interface PreviewRow {
  id: string;
  name: string;
}

export interface RecordPreview {
  /** At most 2,000, in the query's order. */
  records: PreviewRow[];
  total: number;
  /** More records match than are listed. */
  capped: boolean;
}

/**
 * succeeded counts only the records Salesforce confirmed; everything else is in failed. errors holds at
 * most 5 texts; when the write stopped part-way, the first says how many were not confirmed and why.
 */
export interface WriteSummary {
  succeeded: number;
  failed: number;
  errors: string[];
}

export interface OwnerShare {
  owner_id: string;
  owner_name: string;
  record_count: number;
}

export interface OwnershipResult {
  object_name: string;
  total_records: number;
  owners: OwnerShare[];
}

export type StaleCloseKind = "overdue" | "neglected";

export function previewFieldValueRecords(
  connectionId: string,
  objectName: string,
  fieldName: string,
  value: string,
): Promise<RecordPreview> {
  return invoke("preview_field_value_records", { connectionId, objectName, fieldName, value });
}

export function previewStaleClose(
  connectionId: string,
  kind: StaleCloseKind,
  inactiveDays: number,
): Promise<RecordPreview> {
  return invoke("preview_stale_close", { connectionId, kind, inactiveDays });
}

export function listClosedLostStages(connectionId: string): Promise<string[]> {
  return invoke("list_closed_lost_stages", { connectionId });
}

export function applyFieldUpdate(
  connectionId: string,
  objectName: string,
  recordIds: string[],
  fieldName: string,
  value: string,
): Promise<WriteSummary> {
  return invoke("apply_field_update", { connectionId, objectName, recordIds, fieldName, value });
}

export function analyseRecordOwnership(connectionId: string, objectName: string): Promise<OwnershipResult> {
  return invoke("analyse_record_ownership", { connectionId, objectName });
}

export function previewOwnerReassignment(
  connectionId: string,
  objectName: string,
  fromOwnerId: string,
): Promise<RecordPreview> {
  return invoke("preview_owner_reassignment", { connectionId, objectName, fromOwnerId });
}

export function applyOwnerReassignment(
  connectionId: string,
  objectName: string,
  recordIds: string[],
  newOwnerId: string,
): Promise<WriteSummary> {
  return invoke("apply_owner_reassignment", { connectionId, objectName, recordIds, newOwnerId });
}
