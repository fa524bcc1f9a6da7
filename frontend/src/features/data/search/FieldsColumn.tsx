// The builder's field list: the object's own fields, All and None, then its lookups to fold open.
import { Loader2 } from "lucide-react";
import type { FieldDescribe } from "../../../bridge/data";
import { relationshipFields, visibleFields } from "../model";
import { ensureIdFirst } from "../soql";
import { FieldCheck } from "./FieldCheck";
import { RelatedGroup } from "./RelatedGroup";

export function FieldsColumn({
  connectionId,
  fields,
  fetching,
  selected,
  search,
  onSearch,
  onToggle,
  onSelect,
}: {
  connectionId: string;
  /** The object's fields, undefined until its describe arrives. */
  fields: FieldDescribe[] | undefined;
  fetching: boolean;
  selected: string[];
  search: string;
  onSearch: (text: string) => void;
  onToggle: (name: string) => void;
  onSelect: (fields: string[]) => void;
}) {
  const lookups = fields ? relationshipFields(fields, search) : [];
  return (
    <div className="card fields-col">
      <div className="col-head">
        <h3>Fields {fetching ? <Loader2 size={13} className="spin" aria-label="loading" /> : null}</h3>
        <span className="button-row">
          <button
            type="button"
            className="link-btn"
            onClick={() => onSelect(ensureIdFirst((fields ?? []).map((f) => f.name)))}
          >
            All
          </button>
          <button type="button" className="link-btn" onClick={() => onSelect(["Id"])}>
            None
          </button>
        </span>
      </div>
      <input
        className="input input-sm"
        placeholder="Search fields…"
        value={search}
        onChange={(ev) => onSearch(ev.target.value)}
      />
      <div className="field-list">
        {!fields || fields.length === 0 ? (
          fetching || !fields ? (
            <div className="muted small">Loading fields…</div>
          ) : null
        ) : (
          visibleFields(fields, search).map((f) => (
            <FieldCheck
              key={f.name}
              field={f}
              checked={selected.includes(f.name)}
              onToggle={() => onToggle(f.name)}
            />
          ))
        )}
        {lookups.length > 0 ? (
          <>
            <div className="list-group">Related</div>
            {lookups.map((lookup) => (
              <RelatedGroup
                key={lookup.name}
                connectionId={connectionId}
                lookup={lookup}
                selected={selected}
                onToggle={onToggle}
              />
            ))}
          </>
        ) : null}
      </div>
    </div>
  );
}
