// The Manage screen's org and object picker: an "Org" choice when more than one org is usable, and an
// "Object" button opening the list of the objects offered that the org has.
import { ChevronDown } from "lucide-react";
import type { SObjectListItem } from "../../bridge/data";
import type { ConnectionRow } from "../../stores/frame";
import { ConnectionSelect } from "../../ui/ConnectionSelect";

export function OrgObjectPicker({
  connections,
  connectionId,
  onConnection,
  objects,
  objectName,
  onObject,
  open,
  onOpen,
  disabled,
}: {
  connections: ConnectionRow[];
  connectionId: string;
  onConnection: (id: string) => void;
  objects: SObjectListItem[];
  objectName: string;
  onObject: (name: string) => void;
  open: boolean;
  onOpen: (open: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <div className="org-object-picker">
      {connections.length > 1 && (
        <label className="picker-field">
          <span className="picker-label">Org</span>
          <fieldset className="bare-fieldset" disabled={disabled}>
            <ConnectionSelect
              connections={connections}
              value={connectionId}
              onChoose={onConnection}
              label="Org"
            />
          </fieldset>
        </label>
      )}
      <div className="picker-field object-field">
        <span className="picker-label">Object</span>
        <button
          type="button"
          className="btn object-button"
          aria-haspopup="listbox"
          aria-expanded={open}
          disabled={disabled}
          onClick={() => onOpen(!open)}
        >
          <span>{objectName || "Select object…"}</span>
          <ChevronDown size={14} aria-hidden="true" />
        </button>
        {open && !disabled && (
          <div className="object-list card" role="listbox" aria-label="Objects">
            {objects.map((o) => (
              <button
                key={o.name}
                type="button"
                role="option"
                aria-selected={o.name === objectName}
                className="list-row"
                onClick={() => {
                  onObject(o.name);
                  onOpen(false);
                }}
              >
                <span className="list-title">{o.label}</span>
                <span className="muted small mono">{o.name}</span>
              </button>
            ))}
            {objects.length === 0 && <div className="muted small object-empty">No object to offer</div>}
          </div>
        )}
      </div>
    </div>
  );
}
