// Wrappers of the commands behind the Sales Data page: queries, objects, the saved-query library and its
// bundle files, exports and their history.
import { invoke } from "./index";

export interface QueryResult {
  total_size: number;
  fetched_count: number;
  records: Record<string, unknown>[];
  columns: string[];
}

export interface SObjectListItem {
  name: string;
  label: string;
  queryable: boolean;
}

export interface PicklistEntry {
  value: string;
  label: string | null;
  active: boolean;
}

export interface FieldDescribe {
  name: string;
  label: string;
  field_type: string;
  filterable: boolean;
  sortable: boolean;
  nillable: boolean;
  updateable: boolean;
  createable: boolean;
  defaulted_on_create: boolean;
  restricted_picklist: boolean;
  picklist_values: PicklistEntry[];
  relationship_name: string | null;
  reference_to: string[];
  /** The field that names a record (Name, Subject, CaseNumber…); absent in older answers. */
  name_field?: boolean;
  /** Whether SOQL can group by the field; null or absent when the describe does not say. */
  groupable?: boolean | null;
  /** The most characters a text-like field takes (UTF-16 code units); 0 when the type has no limit. */
  length?: number;
}

export interface ChildRelationship {
  child_sobject: string;
  field: string;
  relationship_name: string | null;
}

export interface DescribeResponse {
  name: string;
  label: string;
  label_plural: string;
  queryable: boolean;
  fields: FieldDescribe[];
  child_relationships: ChildRelationship[];
}

export interface SavedQuery {
  id: string;
  name: string;
  connection_id: string | null;
  soql_text: string;
  object_name: string | null;
  last_run: number | null;
  last_record_count: number | null;
  created_at: number;
  updated_at: number;
}

export interface SavedQueryImportSummary {
  total_in_file: number;
  imported: number;
  renamed: number;
  skipped_duplicates: number;
}

export interface ExportHistoryEntry {
  id: string;
  query_id: string | null;
  connection_id: string | null;
  file_path: string;
  format: string;
  record_count: number | null;
  exported_at: number;
}

export interface RelatedSpec {
  object_name: string;
  parent_field: string;
  parent?: string;
  fields: string[];
}

export interface WorkbookRequest {
  connection_id: string;
  connection_name: string;
  anchor_object: string;
  anchor_soql: string;
  related: RelatedSpec[];
  file_path: string;
}

export function executeQuery(
  connectionId: string,
  soql: string,
  queryId: string | null,
  columns: string[] | null,
): Promise<QueryResult> {
  return invoke("execute_query", { connectionId, soql, queryId, columns });
}

export function listSobjects(connectionId: string): Promise<SObjectListItem[]> {
  return invoke("list_sobjects", { connectionId });
}

export function describeObject(connectionId: string, objectName: string): Promise<DescribeResponse> {
  return invoke("describe_object", { connectionId, objectName });
}

export function listSavedQueries(connectionId: string | null = null): Promise<SavedQuery[]> {
  return invoke("list_saved_queries", { connectionId });
}

export function saveQuery(
  name: string,
  connectionId: string,
  soqlText: string,
  objectName: string | null,
): Promise<SavedQuery> {
  return invoke("save_query", { name, connectionId, soqlText, objectName });
}

/** A field passed as null is left as it is. */
export function updateSavedQuery(
  id: string,
  name: string | null,
  soqlText: string | null,
  objectName: string | null,
): Promise<SavedQuery> {
  return invoke("update_saved_query", { id, name, soqlText, objectName });
}

export function deleteSavedQuery(id: string): Promise<null> {
  return invoke("delete_saved_query", { id });
}

/**
 * Resolves with the number of queries written. `replace` says the user agreed to replace a file already at
 * `filePath`; without it the back end refuses to.
 */
export function exportSavedQueriesToFile(
  filePath: string,
  queryIds: string[],
  replace: boolean,
): Promise<number> {
  return invoke("export_saved_queries_to_file", { filePath, queryIds, replace });
}

export function importSavedQueriesFromFile(filePath: string): Promise<SavedQueryImportSummary> {
  return invoke("import_saved_queries_from_file", { filePath });
}

export interface ExportQueryArgs {
  connectionId: string;
  connectionName: string;
  objectName: string | null;
  queryId: string | null;
  soql: string;
  records: Record<string, unknown>[];
  columns: string[];
  filePath: string;
  format: "xlsx" | "csv";
  actionColumns: string[] | null;
  /** The user agreed to replace a file already at `filePath`; without it the back end refuses to. */
  replace: boolean;
}

/**
 * The records go last, after every other argument: browser mode then starts writing the file while the
 * records are still arriving, instead of holding the whole request first.
 */
export function exportQueryResults(args: ExportQueryArgs): Promise<ExportHistoryEntry> {
  const { records, ...others } = args;
  return invoke("export_query_results", { ...others, records });
}

export function listExportHistory(limit: number): Promise<ExportHistoryEntry[]> {
  return invoke("list_export_history", { limit });
}

/** Resolves with the number of records written across every sheet; `replace` as for exportQueryResults. */
export function exportWorkbook(request: WorkbookRequest, replace: boolean): Promise<number> {
  return invoke("export_workbook", { request, replace });
}
