// A choice among connections by name, with an optional first entry "all" that stands for every one.
import type { ConnectionRow } from "../stores/frame";

export function ConnectionSelect({
  connections,
  value,
  onChoose,
  label,
  title,
  allLabel,
}: {
  connections: ConnectionRow[];
  value: string;
  onChoose: (id: string) => void;
  /** The accessible name, where no visible label wraps the choice. */
  label?: string;
  title?: string;
  allLabel?: string;
}) {
  return (
    <select
      className="select select-sm"
      aria-label={label}
      title={title}
      value={value}
      onChange={(ev) => onChoose(ev.target.value)}
    >
      {allLabel === undefined ? null : <option value="all">{allLabel}</option>}
      {connections.map((c) => (
        <option key={c.id} value={c.id}>
          {c.name}
        </option>
      ))}
    </select>
  );
}
