// The org a screen works on: a choice when several are usable, the name alone when there is one.
import type { ConnectionRow } from "../stores/frame";
import { ConnectionSelect } from "./ConnectionSelect";
import "./ui.css";

export function ConnectionPicker({
  connections,
  value,
  onChoose,
}: {
  connections: ConnectionRow[];
  value: string;
  onChoose: (id: string) => void;
}) {
  const only = connections.length === 1 ? connections[0]! : null;
  return (
    <div className="conn-pick">
      {connections.length > 1 ? (
        <ConnectionSelect
          connections={connections}
          value={value}
          onChoose={onChoose}
          label="Connected Salesforce org"
          title="Connected Salesforce org"
        />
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
