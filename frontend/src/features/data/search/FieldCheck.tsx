// One field of the field list: a checkbox with its label, API name and type; Id is always ticked.
import { Lock } from "lucide-react";
import type { FieldDescribe } from "../../../bridge/data";

export function FieldCheck({
  field,
  checked,
  onToggle,
  name,
}: {
  field: FieldDescribe;
  checked: boolean;
  onToggle: () => void;
  name?: string;
}) {
  const locked = (name ?? field.name) === "Id";
  return (
    <label
      className={`field-row${locked ? " locked" : ""}`}
      title={
        locked ? "Id is required so exported rows can be matched back to their records on update" : undefined
      }
    >
      <input type="checkbox" checked={checked || locked} disabled={locked} onChange={onToggle} />
      <span className="field-label">{field.label}</span>
      <span className="field-name mono">{field.name}</span>
      <span className="field-type">{field.field_type}</span>
      {locked ? <Lock size={12} aria-label="locked" /> : null}
    </label>
  );
}
