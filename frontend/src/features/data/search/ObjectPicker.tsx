// The object chooser of the toolbar: a searchable list of the org's objects, the common ones first.
import { ChevronDown, Search } from "lucide-react";
import { type ReactNode, useCallback, useRef, useState } from "react";
import { useSobjects } from "../hooks";
import { objectPickerGroups } from "../model";
import { useOutsideClick } from "./use-outside-click";

export function ObjectPicker({
  connectionId,
  value,
  onChoose,
}: {
  connectionId: string;
  value: string;
  onChoose: (name: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsideClick(box, open, close);
  const sobjects = useSobjects(connectionId);
  const list = sobjects.data ?? [];
  const groups = objectPickerGroups(list, search);
  const choose = (name: string) => {
    setOpen(false);
    setSearch("");
    onChoose(name);
  };
  // A common object leads with its API name, any other with its label.
  const option = (name: string, first: ReactNode, second: ReactNode) => (
    <button
      type="button"
      role="option"
      aria-selected={name === value}
      key={name}
      className="picker-item"
      onClick={() => choose(name)}
    >
      {first}
      {second}
    </button>
  );
  return (
    <div className="popover-anchor" ref={box}>
      <button
        type="button"
        className="btn picker-btn"
        disabled={connectionId === ""}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className={value === "" ? "muted" : undefined}>{value === "" ? "Select object" : value}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open ? (
        <div className="popover picker" role="dialog" aria-label="Objects">
          <div className="picker-search">
            <Search size={14} aria-hidden="true" />
            <input
              autoFocus
              placeholder="Search objects…"
              value={search}
              onChange={(ev) => setSearch(ev.target.value)}
            />
          </div>
          <div className="picker-list" role="listbox">
            {list.length === 0 && connectionId !== "" ? (
              <div className="picker-note muted">Loading objects…</div>
            ) : null}
            {groups.common.length > 0 ? <div className="picker-group">Common</div> : null}
            {groups.common.map((o) =>
              option(
                o.name,
                <span>{o.name}</span>,
                o.label ? <span className="muted picker-sub">{o.label}</span> : null,
              ),
            )}
            {groups.all.length > 0 ? <div className="picker-group">All objects</div> : null}
            {groups.all.map((o) =>
              option(o.name, <span>{o.label}</span>, <span className="muted picker-sub mono">{o.name}</span>),
            )}
          </div>
        </div>
      ) : null}
    </div>
  );
}
