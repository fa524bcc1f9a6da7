// The object picker of the Update CRM review: Sales Cloud objects first, then every other offered object,
// and the file's own object even when the org does not list it.
import { useMemo } from "react";
import { useSobjects } from "../data/hooks";
import { objectGroups, objectOptionText } from "./model";

export function ObjectSelect({
  connectionId,
  value,
  onChange,
}: {
  connectionId: string;
  value: string;
  onChange: (name: string) => void;
}) {
  const sobjects = useSobjects(connectionId);
  const loading = connectionId !== "" && sobjects.isLoading;
  const groups = useMemo(() => objectGroups(sobjects.data ?? []), [sobjects.data]);
  const listed =
    groups.salesCloud.some((o) => o.name === value) || groups.others.some((o) => o.name === value);
  return (
    <select
      className="select select-sm"
      aria-label="Object"
      value={value}
      disabled={connectionId === "" || loading}
      onChange={(ev) => onChange(ev.target.value)}
    >
      <option value="">{loading ? "Loading objects…" : "Select an object…"}</option>
      {value !== "" && !listed ? <option value={value}>{value}</option> : null}
      {groups.salesCloud.length > 0 ? (
        <optgroup label="Sales Cloud">
          {groups.salesCloud.map((o) => (
            <option key={o.name} value={o.name}>
              {objectOptionText(o)}
            </option>
          ))}
        </optgroup>
      ) : null}
      {groups.others.length > 0 ? (
        <optgroup label="All other objects">
          {groups.others.map((o) => (
            <option key={o.name} value={o.name}>
              {objectOptionText(o)}
            </option>
          ))}
        </optgroup>
      ) : null}
    </select>
  );
}
