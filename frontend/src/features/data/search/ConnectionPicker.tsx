// The org a screen works on: a choice when several are usable, the name alone when there is one.
import type { Connection } from "../hooks";

export function ConnectionPicker({
  connections,
  value,
  onChoose,
}: {
  connections: Connection[];
  value: string;
  onChoose: (id: string) => void;
}) {
  const only = connections.length === 1 ? connections[0]! : null;
  return (
    <div className="conn-pick">
      {connections.length > 1 ? (
        <select
          className="select select-sm"
          title="Connected Salesforce org"
          aria-label="Connected Salesforce org"
          value={value}
          onChange={(ev) => onChoose(ev.target.value)}
        >
          {connections.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      ) : only ? (
        <span className="conn-one">
          <span className={`dot ${only.status === "error" ? "dot-warning" : "dot-success"}`} />
          {only.name}
        </span>
      ) : (
        <span className="muted">No Salesforce org connected</span>
      )}
    </div>
  );
}
