// The builder's filters, order and limit: one row per condition, joined with AND.
import { Plus, Trash2 } from "lucide-react";
import type { FieldDescribe } from "../../../bridge/data";
import { IconButton } from "../../../ui/IconButton";
import {
  newRowId,
  OPERATORS,
  type BuilderState,
  type Direction,
  type FilterRow,
  type Operator,
  rowTakesPart,
} from "../soql";
import { Labelled } from "./Labelled";
import { ValueInput } from "./ValueInput";

const byLabel = (a: FieldDescribe, b: FieldDescribe) => a.label.localeCompare(b.label);

export function FiltersColumn({
  builder,
  fields,
  onChange,
}: {
  builder: BuilderState;
  /** The object's fields, undefined until its describe arrives. */
  fields: FieldDescribe[] | undefined;
  onChange: (patch: Partial<BuilderState>) => void;
}) {
  const filterable = (fields ?? []).filter((f) => f.filterable).sort(byLabel);
  const sortable = (fields ?? []).filter((f) => f.sortable).sort(byLabel);
  const updateRow = (id: string, patch: Partial<FilterRow>) =>
    onChange({ filters: builder.filters.map((r) => (r.id === id ? { ...r, ...patch } : r)) });
  return (
    <div className="card filters-col">
      <div className="col-head">
        <h3>Filters</h3>
        <button
          type="button"
          className="btn btn-sm"
          disabled={filterable.length === 0}
          onClick={() =>
            onChange({
              filters: [
                ...builder.filters,
                { id: newRowId(), field: filterable[0]!.name, operator: "=", value: "" },
              ],
            })
          }
        >
          <Plus size={14} aria-hidden="true" />
          Add filter
        </button>
      </div>
      {builder.filters.length === 0 ? (
        <p className="muted small">No filters - every record is returned up to the limit.</p>
      ) : null}
      {builder.filters.map((row) => (
        <div className="filter-row" key={row.id}>
          <select
            className="select select-sm"
            aria-label="Field"
            value={row.field}
            onChange={(ev) => updateRow(row.id, { field: ev.target.value })}
          >
            {filterable.some((f) => f.name === row.field) ? null : (
              <option value={row.field}>{row.field}</option>
            )}
            {filterable.map((f) => (
              <option key={f.name} value={f.name}>
                {f.label}
              </option>
            ))}
          </select>
          <select
            className="select select-sm op-select"
            aria-label="Operator"
            value={row.operator}
            onChange={(ev) => updateRow(row.id, { operator: ev.target.value as Operator })}
          >
            {OPERATORS.map((op) => (
              <option key={op} value={op}>
                {op}
              </option>
            ))}
          </select>
          <ValueInput
            row={row}
            field={fields?.find((f) => f.name === row.field)}
            onChange={(value) => updateRow(row.id, { value })}
          />
          <IconButton
            icon={Trash2}
            label="Remove filter"
            onClick={() => onChange({ filters: builder.filters.filter((r) => r.id !== row.id) })}
          />
          {rowTakesPart(row) ? null : (
            <p className="filter-note small" role="note">
              Not applied: this filter is left out of the query until it has a value.
            </p>
          )}
        </div>
      ))}
      {fields ? (
        <div className="order-row">
          <Labelled label="Order by">
            <select
              className="select select-sm"
              value={builder.orderBy}
              onChange={(ev) => onChange({ orderBy: ev.target.value })}
            >
              <option value="">- none -</option>
              {builder.orderBy !== "" && !sortable.some((f) => f.name === builder.orderBy) ? (
                <option value={builder.orderBy}>{builder.orderBy}</option>
              ) : null}
              {sortable.map((f) => (
                <option key={f.name} value={f.name}>
                  {f.label}
                </option>
              ))}
            </select>
          </Labelled>
          {builder.orderBy !== "" ? (
            <button
              type="button"
              className="btn btn-sm"
              aria-label="Direction"
              onClick={() =>
                onChange({ direction: (builder.direction === "ASC" ? "DESC" : "ASC") as Direction })
              }
            >
              {builder.direction}
            </button>
          ) : null}
          <Labelled label="Limit">
            <input
              className="input input-sm limit-input"
              type="number"
              min={1}
              max={50000}
              value={builder.limit}
              onChange={(ev) => {
                const n = Math.trunc(Number(ev.target.value));
                if (Number.isFinite(n) && n >= 1 && n <= 50000) onChange({ limit: n });
              }}
            />
          </Labelled>
        </div>
      ) : null}
    </div>
  );
}
