// The editor of one metric: its label, format and removal, then either what a base metric aggregates (pool,
// table, measure, column, filters) or the two metrics and the operation of a formula.
import { X } from "lucide-react";
import type {
  BaseMetric,
  DashboardConfig,
  DerivedMetric,
  DerivedOp,
  FilterOp,
  Measure,
  Metric,
  MetricFormat,
  PoolFields,
} from "../../bridge/dashboard";
import {
  chooseColumn,
  choosePool,
  chooseTable,
  editMetric,
  FILTER_OP_CHOICES,
  FORMAT_CHOICES,
  FORMULA_OP_CHOICES,
  MEASURE_CHOICES,
  NO_COLUMN,
  NO_METRIC,
  newFilter,
  operandChoices,
  poolTables,
  removeMetric,
  tableColumns,
  takesValue,
  valuePlaceholder,
  withCurrent,
  type Choice,
} from "./model";

function Select<T extends string>({
  label,
  value,
  options,
  onChoose,
  first,
}: {
  label: string;
  value: string;
  options: Choice<T>[];
  onChoose: (value: T) => void;
  /** A leading entry with the value "" (a choice that clears). */
  first?: string;
}) {
  return (
    <select
      className="input select-sm dash-select"
      aria-label={label}
      value={value}
      onChange={(ev) => onChoose(ev.target.value as T)}
    >
      {first !== undefined ? <option value="">{first}</option> : null}
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function BaseFields({
  metric,
  fields,
  onChange,
}: {
  metric: BaseMetric;
  fields: PoolFields[];
  onChange: (next: BaseMetric) => void;
}) {
  const pools = withCurrent(
    fields.map((p) => ({ value: p.pool_id, label: p.pool_name })),
    metric.pool_id,
  );
  const tables = withCurrent(
    poolTables(fields, metric.pool_id).map((t) => ({ value: t.name, label: t.name })),
    metric.table,
  );
  const columns = tableColumns(fields, metric.pool_id, metric.table).map((c) => ({
    value: c.name,
    label: c.name,
  }));
  const setFilter = (at: number, edit: Partial<BaseMetric["filters"][number]>) =>
    onChange({ ...metric, filters: metric.filters.map((f, i) => (i === at ? { ...f, ...edit } : f)) });
  return (
    <>
      <div className="dash-metric-row">
        <Select
          label="Pool"
          value={metric.pool_id}
          options={pools}
          onChoose={(id) => onChange(choosePool(metric, id, fields))}
        />
        <Select
          label="Table"
          value={metric.table}
          options={tables}
          onChoose={(t) => onChange(chooseTable(metric, t))}
        />
        <Select<Measure>
          label="Measure"
          value={metric.measure}
          options={MEASURE_CHOICES}
          onChoose={(measure) => onChange({ ...metric, measure })}
        />
        {metric.measure !== "count" ? (
          <Select
            label="Column"
            value={metric.column ?? ""}
            options={withCurrent(columns, metric.column ?? "")}
            first={NO_COLUMN}
            onChoose={(c) => onChange(chooseColumn(metric, c))}
          />
        ) : null}
      </div>
      {metric.filters.map((filter, at) => (
        // Filters have no id; their position is what the editor changes.
        <div key={at} className="dash-filter-row" role="group" aria-label={`Filter ${at + 1}`}>
          <span className="muted small">where</span>
          <Select
            label="Filter column"
            value={filter.column}
            options={withCurrent(columns, filter.column)}
            first={NO_COLUMN}
            onChoose={(column) => setFilter(at, { column })}
          />
          <Select<FilterOp>
            label="Filter operation"
            value={filter.op}
            options={FILTER_OP_CHOICES}
            onChoose={(op) => setFilter(at, { op })}
          />
          {takesValue(filter.op) ? (
            <input
              className="input input-sm dash-filter-value"
              aria-label="Filter value"
              placeholder={valuePlaceholder(filter.op)}
              value={filter.value}
              onChange={(ev) => setFilter(at, { value: ev.target.value })}
            />
          ) : null}
          <button
            type="button"
            className="icon-btn icon-btn-danger"
            title="Remove filter"
            aria-label="Remove filter"
            onClick={() => onChange({ ...metric, filters: metric.filters.filter((_, i) => i !== at) })}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
      <div>
        <button
          type="button"
          className="link-btn small"
          onClick={() => onChange({ ...metric, filters: [...metric.filters, newFilter()] })}
        >
          + filter
        </button>
      </div>
    </>
  );
}

function FormulaFields({
  metric,
  config,
  onChange,
}: {
  metric: DerivedMetric;
  config: DashboardConfig;
  onChange: (next: DerivedMetric) => void;
}) {
  const operands = operandChoices(config, metric.id);
  return (
    <div className="dash-metric-row">
      <Select
        label="Left metric"
        value={metric.left}
        options={withCurrent(operands, metric.left)}
        first={NO_METRIC}
        onChoose={(left) => onChange({ ...metric, left })}
      />
      <Select<DerivedOp>
        label="Formula operation"
        value={metric.op}
        options={FORMULA_OP_CHOICES}
        onChoose={(op) => onChange({ ...metric, op })}
      />
      <Select
        label="Right metric"
        value={metric.right}
        options={withCurrent(operands, metric.right)}
        first={NO_METRIC}
        onChoose={(right) => onChange({ ...metric, right })}
      />
      {operands.length === 0 ? (
        <span className="muted small">Add some metrics first to combine them.</span>
      ) : null}
    </div>
  );
}

export function MetricEditor({
  config,
  sectionAt,
  metricAt,
  fields,
  onChange,
}: {
  config: DashboardConfig;
  sectionAt: number;
  metricAt: number;
  fields: PoolFields[];
  onChange: (next: DashboardConfig) => void;
}) {
  const metric = config.sections[sectionAt]?.metrics[metricAt];
  if (!metric) return null;
  const put = (next: Metric) => onChange(editMetric(config, sectionAt, metricAt, () => next));
  return (
    <div className="dash-metric" role="group" aria-label={`Metric ${metric.label}`}>
      <div className="dash-metric-row">
        <input
          className="input input-sm dash-label-input"
          aria-label="Metric label"
          placeholder="Metric label"
          value={metric.label}
          onChange={(ev) => put({ ...metric, label: ev.target.value })}
        />
        <Select<MetricFormat>
          label="Format"
          value={metric.format}
          options={FORMAT_CHOICES}
          onChoose={(format) => put({ ...metric, format })}
        />
        <button
          type="button"
          className="icon-btn icon-btn-danger"
          title="Remove metric"
          aria-label="Remove metric"
          onClick={() => onChange(removeMetric(config, sectionAt, metricAt))}
        >
          <X size={15} aria-hidden="true" />
        </button>
      </div>
      {metric.kind === "base" ? (
        <BaseFields metric={metric} fields={fields} onChange={put} />
      ) : (
        <FormulaFields metric={metric} config={config} onChange={put} />
      )}
    </div>
  );
}
