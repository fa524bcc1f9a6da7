// Wrappers of the data-pool commands behind the Data Pools tab: the register, sync, looking into a pool,
// its workbook export, a pool built from a related-object view, and the dashboard tiles a delete removes.
import type { RelatedSpec } from "./data";
import { invoke } from "./index";

/** One pool as the back end lists it. */
export interface DataPoolRow {
  id: string;
  name: string;
  table_name: string;
  source_file: string | null;
  row_count: number;
  columns: string[];
  created_at: number;
  syncable: boolean;
  last_synced_at: number | null;
  auto_sync_minutes: number;
}

export interface PoolColumn {
  name: string;
  sql_type: string;
  samples: string[];
}

export interface PoolTable {
  name: string;
  row_count: number;
  columns: PoolColumn[];
}

export interface PoolSchema {
  tables: PoolTable[];
}

/** One page of one table, every value as text. */
export interface TablePreview {
  table: string;
  columns: string[];
  rows: string[][];
  total_rows?: number;
}

export interface ExportedSheet {
  table: string;
  sheet_name: string;
  rows: number;
  truncated: boolean;
  /** Values longer than a cell holds (32,767 characters), written cut to that length. */
  cut_cells?: number;
}

export interface PoolExport {
  path: string;
  sheets: ExportedSheet[];
  /** The sheets' cut values together. */
  cut_cells?: number;
}

/** A related-object view: the anchor query and the objects pulled in beneath its records. */
export interface ViewDefinition {
  anchor_object: string;
  anchor_soql: string;
  related: RelatedSpec[];
}

export function listDataPools(): Promise<DataPoolRow[]> {
  return invoke("list_data_pools", {});
}

export function renameDataPool(poolId: string, name: string): Promise<null> {
  return invoke("rename_data_pool", { poolId, name });
}

export function setDataPoolAutoSync(poolId: string, minutes: number): Promise<null> {
  return invoke("set_data_pool_auto_sync", { poolId, minutes });
}

export function deleteDataPool(poolId: string): Promise<null> {
  return invoke("delete_data_pool", { poolId });
}

/** Rebuilds the pool from Salesforce; resolves with its refreshed row. */
export function syncDataPool(poolId: string): Promise<DataPoolRow> {
  return invoke("sync_data_pool", { poolId });
}

export function describeDataPool(poolId: string): Promise<PoolSchema> {
  return invoke("describe_data_pool", { poolId });
}

export function previewDataPoolTable(
  poolId: string,
  table: string,
  limit: number,
  offset: number,
): Promise<TablePreview> {
  return invoke("preview_data_pool_table", { poolId, table, limit, offset });
}

/** `replace` says the user agreed to replace a file already at `destPath`; without it the back end refuses to. */
export function exportDataPool(poolId: string, destPath: string, replace: boolean): Promise<PoolExport> {
  return invoke("export_data_pool", { poolId, destPath, replace });
}

export function createRelationalDataPool(
  connectionId: string,
  name: string,
  definition: ViewDefinition,
): Promise<DataPoolRow> {
  return invoke("create_relational_data_pool", { connectionId, name, definition });
}

/** How many dashboard tiles read the pool, and so go when it is deleted. */
export function dashboardTilesForPool(poolId: string): Promise<number> {
  return invoke("dashboard_tiles_for_pool", { poolId });
}
