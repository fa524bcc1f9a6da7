// The Manage screen's org and object picker: an "Org" choice when more than one org is usable, and an
// "Object" button opening either a searchable list (the common objects, then all the others) or, for a
// tab that names its allowed objects, just those the org has. A click outside closes the list.
import { ChevronDown } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { SObjectListItem } from "../../bridge/data";
import type { ConnectionRow } from "../../stores/frame";
import { ConnectionSelect } from "../../ui/ConnectionSelect";
import type { ObjectChoice } from "./hooks";
import { objectChoices } from "./picker-model";

/** The picker of an object tab's choice. */
export function ObjectChoicePicker({ choice }: { choice: ObjectChoice }) {
  return (
    <OrgObjectPicker
      connections={choice.org.connections}
      connectionId={choice.org.connectionId}
      onConnection={choice.org.choose}
      objects={choice.objects}
      objectName={choice.objectName}
      onObject={choice.chooseObject}
      open={choice.open}
      onOpen={choice.setOpen}
    />
  );
}

export function OrgObjectPicker({
  connections,
  connectionId,
  onConnection,
  objects,
  objectName,
  onObject,
  open,
  onOpen,
  allowed,
  disabled,
}: {
  connections: ConnectionRow[];
  connectionId: string;
  onConnection: (id: string) => void;
  /** The org's objects. */
  objects: SObjectListItem[];
  objectName: string;
  onObject: (name: string) => void;
  open: boolean;
  onOpen: (open: boolean) => void;
  /** The only objects the tab works on; without it the list is searchable. */
  allowed?: readonly string[];
  disabled?: boolean;
}) {
  const [search, setSearch] = useState("");
  const field = useRef<HTMLDivElement>(null);
  const choices = useMemo(() => objectChoices(objects, search, allowed), [objects, search, allowed]);
  const off = disabled || connectionId === "";

  useEffect(() => {
    if (!open) return;
    const away = (ev: MouseEvent) => {
      if (field.current && !field.current.contains(ev.target as Node)) onOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open, onOpen]);

  const choose = (name: string) => {
    onOpen(false);
    setSearch("");
    onObject(name);
  };
  const option = (name: string, title: string, note: string | null) => (
    <button
      key={name}
      type="button"
      role="option"
      aria-selected={name === objectName}
      className="list-row"
      onClick={() => choose(name)}
    >
      <span className="list-title">{title}</span>
      {note !== null && <span className="muted small mono">{note}</span>}
    </button>
  );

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
      <div className="picker-field object-field" ref={field}>
        <span className="picker-label">Object</span>
        <button
          type="button"
          className="btn object-button"
          aria-haspopup="listbox"
          aria-expanded={open}
          disabled={off}
          onClick={() => onOpen(!open)}
        >
          <span>{objectName || "Select object…"}</span>
          <ChevronDown size={14} aria-hidden="true" />
        </button>
        {open && !off && (
          <div className="object-list card">
            {choices.kind === "search" && (
              <input
                className="input input-sm object-search"
                type="search"
                placeholder="Search objects…"
                aria-label="Search objects…"
                value={search}
                autoFocus
                onChange={(ev) => setSearch(ev.target.value)}
              />
            )}
            <div role="listbox" aria-label="Objects" className="object-options">
              {choices.kind === "allowed" ? (
                choices.objects.map((o) => option(o.name, o.label, o.name))
              ) : (
                <>
                  {choices.common.length > 0 && (
                    <div role="group" aria-label="Common">
                      <div className="object-group muted small">Common</div>
                      {choices.common.map((c) => option(c.name, c.name, c.label))}
                    </div>
                  )}
                  {choices.all.length > 0 && (
                    <div role="group" aria-label="All objects">
                      <div className="object-group muted small">All objects</div>
                      {choices.all.map((o) => option(o.name, o.label, o.name))}
                    </div>
                  )}
                </>
              )}
              {(choices.kind === "allowed"
                ? choices.objects.length === 0
                : choices.common.length === 0 && choices.all.length === 0) && (
                <div className="muted small object-empty">No object to offer</div>
              )}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
