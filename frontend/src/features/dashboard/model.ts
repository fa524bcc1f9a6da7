// The rules of the dashboard widget and editor that do not depend on rendering: the editor's choices, how
// a figure is shown, new items, the edits that reset a metric, the outcome of a suggestion, and the
// sentence a pool delete asks with.
import type {
  BaseMetric,
  DashboardConfig,
  DerivedMetric,
  DerivedOp,
  Filter,
  FilterOp,
  Measure,
  Metric,
  MetricFormat,
  PoolFields,
  Section,
} from "../../bridge/dashboard";
import type { PoolColumn, PoolTable } from "../../bridge/pools";
import { isKnownCurrency } from "../../settings/currency";
import { plural } from "../../ui/plural";

export interface Choice<T extends string> {
  value: T;
  label: string;
}

export const MEASURE_CHOICES: Choice<Measure>[] = [
  { value: "count", label: "Count of rows" },
  { value: "sum", label: "Sum of" },
  { value: "avg", label: "Average of" },
  { value: "min", label: "Minimum of" },
  { value: "max", label: "Maximum of" },
  { value: "count_distinct", label: "Distinct count of" },
];

export const FILTER_OP_CHOICES: Choice<FilterOp>[] = [
  { value: "eq", label: "equals" },
  { value: "neq", label: "is not" },
  { value: "gt", label: ">" },
  { value: "gte", label: "≥" },
  { value: "lt", label: "<" },
  { value: "lte", label: "≤" },
  { value: "contains", label: "contains" },
  { value: "in", label: "is any of" },
  { value: "not_in", label: "is none of" },
  { value: "is_empty", label: "is empty" },
  { value: "is_not_empty", label: "is not empty" },
];

export const FORMAT_CHOICES: Choice<MetricFormat>[] = [
  { value: "number", label: "Number" },
  { value: "currency", label: "Currency" },
  { value: "percent", label: "Percent" },
];

export const FORMULA_OP_CHOICES: Choice<DerivedOp>[] = [
  { value: "divide", label: "÷" },
  { value: "multiply", label: "×" },
  { value: "add", label: "+" },
  { value: "subtract", label: "−" },
];

/** The first entry of a column choice, which clears the column. */
export const NO_COLUMN = "- column -";
/** The first entry of a formula's operand choice. */
export const NO_METRIC = "- metric -";

export const SUGGEST_EMPTY_NOTICE = "No pools with recognisable sales objects yet. Create a data pool first.";
export const SUGGEST_DONE_NOTICE = "Built a starting dashboard - tweak it, then Save.";

// ---- Figures -------------------------------------------------------------------------------------------

/**
 * A metric's value as its tile shows it, in the user's locale: money in the display currency (whole amounts
 * without decimals, others with two), a fraction as a percentage with at most one decimal, anything else as
 * a grouped number with at most two. A code the formatter refuses shows the plain number.
 */
export function formatMetricValue(
  value: number,
  format: MetricFormat,
  currency: string,
  locale?: string,
): string {
  if (format === "percent") {
    return new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 1 }).format(value);
  }
  const plain = () => new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(value);
  if (format !== "currency" || !isKnownCurrency(currency)) return plain();
  const digits = Number.isInteger(value) ? 0 : 2;
  try {
    return new Intl.NumberFormat(locale, {
      style: "currency",
      currency,
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
    }).format(value);
  } catch {
    return plain();
  }
}

/** The text of a tile without a figure. */
export function tileProblem(error: string | null): string {
  return error ?? "unavailable";
}

/** Whether the widget has tiles to show; sections without metrics do not count. */
export function hasMetrics(config: DashboardConfig): boolean {
  return config.sections.some((s) => s.metrics.length > 0);
}

// ---- New items -----------------------------------------------------------------------------------------

let idCounter = 0;

/** "{prefix}-{now in base 36}-{n}", n counting the ids made since the page loaded. */
export function newId(prefix: "section" | "metric", nowMs: number = Date.now()): string {
  const id = `${prefix}-${nowMs.toString(36)}-${idCounter}`;
  idCounter += 1;
  return id;
}

export function newSection(id: string): Section {
  return { id, title: "New section", metrics: [] };
}

/** A row count over the first listed pool's first table (empty texts when there is none). */
export function newMetric(id: string, fields: PoolFields[]): BaseMetric {
  const pool = fields[0];
  return {
    kind: "base",
    id,
    label: "New metric",
    pool_id: pool?.pool_id ?? "",
    table: pool?.tables[0]?.name ?? "",
    measure: "count",
    column: null,
    filters: [],
    format: "number",
  };
}

export function newFormula(id: string): DerivedMetric {
  return { kind: "derived", id, label: "New formula", left: "", op: "divide", right: "", format: "percent" };
}

export function newFilter(): Filter {
  return { column: "", op: "eq", value: "" };
}

// ---- Choices of a base metric --------------------------------------------------------------------------

export function poolTables(fields: PoolFields[], poolId: string): PoolTable[] {
  return fields.find((p) => p.pool_id === poolId)?.tables ?? [];
}

/** The columns of the table whose name is the metric's table exactly. */
export function tableColumns(fields: PoolFields[], poolId: string, table: string): PoolColumn[] {
  return poolTables(fields, poolId).find((t) => t.name === table)?.columns ?? [];
}

/** Another pool: its first table (or none), no column, no filters. */
export function choosePool(metric: BaseMetric, poolId: string, fields: PoolFields[]): BaseMetric {
  const table = poolTables(fields, poolId)[0]?.name ?? "";
  return { ...metric, pool_id: poolId, table, column: null, filters: [] };
}

/** Another table: no column, no filters. */
export function chooseTable(metric: BaseMetric, table: string): BaseMetric {
  return { ...metric, table, column: null, filters: [] };
}

/** The column choice's value "" means no column. */
export function chooseColumn(metric: BaseMetric, column: string): BaseMetric {
  return { ...metric, column: column === "" ? null : column };
}

/**
 * The options of a choice, with the current value added at the end when the list lacks it, so that a saved
 * table or column the pool no longer lists still shows what the metric holds instead of another entry.
 */
export function withCurrent(options: Choice<string>[], current: string): Choice<string>[] {
  if (current === "" || options.some((o) => o.value === current)) return options;
  return [...options, { value: current, label: current }];
}

export function takesValue(op: FilterOp): boolean {
  return op !== "is_empty" && op !== "is_not_empty";
}

export function valuePlaceholder(op: FilterOp): string {
  return op === "in" || op === "not_in" ? "a, b, c" : "value";
}

/** The metrics a formula may combine: every base metric of the document but the one being edited. */
export function operandChoices(config: DashboardConfig, selfId: string): Choice<string>[] {
  return config.sections.flatMap((s) =>
    s.metrics
      .filter((m): m is BaseMetric => m.kind === "base" && m.id !== selfId)
      .map((m) => ({ value: m.id, label: m.label })),
  );
}

// ---- Edits of the working copy (by position: ids are not checked for uniqueness) -----------------------

export function editSection(
  config: DashboardConfig,
  at: number,
  edit: (s: Section) => Section,
): DashboardConfig {
  return { sections: config.sections.map((s, i) => (i === at ? edit(s) : s)) };
}

export function removeSection(config: DashboardConfig, at: number): DashboardConfig {
  return { sections: config.sections.filter((_, i) => i !== at) };
}

export function editMetric(
  config: DashboardConfig,
  sectionAt: number,
  metricAt: number,
  edit: (m: Metric) => Metric,
): DashboardConfig {
  return editSection(config, sectionAt, (s) => ({
    ...s,
    metrics: s.metrics.map((m, i) => (i === metricAt ? edit(m) : m)),
  }));
}

export function removeMetric(config: DashboardConfig, sectionAt: number, metricAt: number): DashboardConfig {
  return editSection(config, sectionAt, (s) => ({
    ...s,
    metrics: s.metrics.filter((_, i) => i !== metricAt),
  }));
}

export function appendMetric(config: DashboardConfig, sectionAt: number, metric: Metric): DashboardConfig {
  return editSection(config, sectionAt, (s) => ({ ...s, metrics: [...s.metrics, metric] }));
}

// ---- Suggest -------------------------------------------------------------------------------------------

export interface SuggestOutcome {
  /** The working copy after the suggestion: the answer, or the copy as it was when the answer is empty. */
  config: DashboardConfig;
  changed: boolean;
  tone: "info" | "success";
  notice: string;
}

export function suggestOutcome(
  working: DashboardConfig,
  changed: boolean,
  answer: DashboardConfig,
): SuggestOutcome {
  if (answer.sections.length === 0) {
    return { config: working, changed, tone: "info", notice: SUGGEST_EMPTY_NOTICE };
  }
  return { config: answer, changed: true, tone: "success", notice: SUGGEST_DONE_NOTICE };
}

// ---- The delete question -------------------------------------------------------------------------------

export interface SentencePart {
  text: string;
  strong: boolean;
}

/** "{pool} feeds {n} dashboard tile(s), which will be removed with it. …", the name and count emphasised. */
export function tileSentence(poolName: string, tiles: number): SentencePart[] {
  return [
    { text: poolName, strong: true },
    { text: " feeds ", strong: false },
    { text: `${tiles} dashboard ${plural(tiles, "tile")}`, strong: true },
    { text: ", which will be removed with it. This can't be undone.", strong: false },
  ];
}
