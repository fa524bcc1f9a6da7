// Wrappers of the dashboard commands: the saved document of sections and metrics, its evaluation over the
// data pools, the suggested starting document and the pools' fields a metric can be built from.
import type { PoolTable } from "./pools";
import { invoke } from "./index";

export type Measure = "count" | "sum" | "avg" | "min" | "max" | "count_distinct";
export type FilterOp =
  "eq" | "neq" | "gt" | "gte" | "lt" | "lte" | "contains" | "in" | "not_in" | "is_empty" | "is_not_empty";
export type MetricFormat = "number" | "currency" | "percent";
export type DerivedOp = "add" | "subtract" | "multiply" | "divide";

/** One condition of a base metric; `value` is always text, read by the back end per operation. */
export interface Filter {
  column: string;
  op: FilterOp;
  value: string;
}

/** One aggregate over one column (or the rows) of one table of one pool. */
export interface BaseMetric {
  kind: "base";
  id: string;
  label: string;
  pool_id: string;
  table: string;
  measure: Measure;
  column: string | null;
  filters: Filter[];
  format: MetricFormat;
}

/** Two other metrics, named by id, combined arithmetically. */
export interface DerivedMetric {
  kind: "derived";
  id: string;
  label: string;
  left: string;
  op: DerivedOp;
  right: string;
  format: MetricFormat;
}

export type Metric = BaseMetric | DerivedMetric;

export interface Section {
  id: string;
  title: string;
  metrics: Metric[];
}

export interface DashboardConfig {
  sections: Section[];
}

/** One metric's figure, or the short text saying why it has none. */
export interface MetricValue {
  id: string;
  label: string;
  format: MetricFormat;
  value: number | null;
  error: string | null;
  /** A date, date-time or time result as the pools write it; shown in place of `value`, a day count. */
  text?: string | null;
}

export interface SectionValue {
  id: string;
  title: string;
  metrics: MetricValue[];
}

/** One listed pool with its tables and their typed columns. */
export interface PoolFields {
  pool_id: string;
  pool_name: string;
  tables: PoolTable[];
}

export function getDashboardConfig(): Promise<DashboardConfig> {
  return invoke("get_dashboard_config", {});
}

export function saveDashboardConfig(config: DashboardConfig): Promise<null> {
  return invoke("save_dashboard_config", { config });
}

/** Every section's metrics computed; a metric that cannot be computed carries its own error text. */
export function evaluateDashboard(): Promise<SectionValue[]> {
  return invoke("evaluate_dashboard", {});
}

/** A starting document built from the pools' tables; it is only returned, never stored. */
export function suggestDashboardConfig(): Promise<DashboardConfig> {
  return invoke("suggest_dashboard_config", {});
}

export function listDashboardFields(): Promise<PoolFields[]> {
  return invoke("list_dashboard_fields", {});
}
