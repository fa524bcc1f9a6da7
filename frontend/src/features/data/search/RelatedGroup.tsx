// One lookup of the field list, folded open on demand: the fields of the object it points at.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import type { FieldDescribe } from "../../../bridge/data";
import { useDescribe } from "../hooks";
import { visibleFields } from "../model";
import { FieldCheck } from "./FieldCheck";

export function RelatedGroup({
  connectionId,
  lookup,
  selected,
  onToggle,
}: {
  connectionId: string;
  lookup: FieldDescribe;
  selected: string[];
  onToggle: (path: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState("");
  const target = lookup.reference_to[0]!;
  const rel = lookup.relationship_name!;
  // The target is described only once the group is opened.
  const describe = useDescribe(open ? connectionId : "", target);
  const fields = describe.data?.fields ?? [];
  const count = selected.filter((f) => f.startsWith(`${rel}.`)).length;
  return (
    <div className="rel-group">
      <button type="button" className="rel-head" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="rel-name">{rel}</span>
        <span className="muted">
          → {target} ({lookup.name})
        </span>
        {count > 0 ? <span className="count-pill">{count}</span> : null}
      </button>
      {open ? (
        <div className="rel-body">
          {describe.isLoading || !describe.data ? (
            <div className="muted small">Loading {target} fields…</div>
          ) : (
            <>
              {fields.length > 10 ? (
                <input
                  className="input input-sm"
                  placeholder={`Search ${target}…`}
                  value={inner}
                  onChange={(ev) => setInner(ev.target.value)}
                />
              ) : null}
              {visibleFields(fields, inner).map((f) => (
                <FieldCheck
                  key={f.name}
                  field={f}
                  name={`${rel}.${f.name}`}
                  checked={selected.includes(`${rel}.${f.name}`)}
                  onToggle={() => onToggle(`${rel}.${f.name}`)}
                />
              ))}
            </>
          )}
        </div>
      ) : null}
    </div>
  );
}
