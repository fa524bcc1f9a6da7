// The value of one filter row, as the input that suits the field's type and the chosen operator.
import type { FieldDescribe } from "../../../bridge/data";
import type { FilterRow } from "../soql";

const NUMBER_TYPES = new Set(["int", "double", "currency", "percent"]);

export function ValueInput({
  row,
  field,
  onChange,
}: {
  row: FilterRow;
  field: FieldDescribe | undefined;
  onChange: (v: string) => void;
}) {
  const disabled = row.operator === "IS NULL" || row.operator === "IS NOT NULL";
  const type = field?.field_type ?? "string";
  const listOp = row.operator === "IN" || row.operator === "NOT IN";
  const likeOp = row.operator === "LIKE" || row.operator === "NOT LIKE";
  if (type === "boolean" && !listOp && !likeOp) {
    return (
      <select
        className="select select-sm"
        aria-label="Value"
        value={row.value}
        disabled={disabled}
        onChange={(ev) => onChange(ev.target.value)}
      >
        <option value="" />
        <option value="true">true</option>
        <option value="false">false</option>
      </select>
    );
  }
  const inputType =
    listOp || likeOp
      ? "text"
      : type === "date"
        ? "date"
        : type === "datetime"
          ? "datetime-local"
          : NUMBER_TYPES.has(type)
            ? "number"
            : "text";
  return (
    <input
      className="input input-sm"
      aria-label="Value"
      type={inputType}
      value={row.value}
      disabled={disabled}
      placeholder={listOp ? "val1, val2, …" : likeOp ? "Use % as wildcard" : undefined}
      onChange={(ev) => onChange(ev.target.value)}
    />
  );
}
