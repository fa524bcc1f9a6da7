// The "Data:" picker under the input: the selection's summary, opening upwards a list of every pool with
// a check box, its name and its row count.
import { Check, ChevronUp, Database } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { DataPoolRow } from "../../bridge/assistant";
import { formatCount } from "../data/results-model";
import { poolPickerLabel } from "./model";

export function PoolPicker({
  pools,
  selected,
  onToggle,
}: {
  pools: DataPoolRow[];
  selected: string[];
  onToggle: (id: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  if (pools.length === 0) return null;
  return (
    <div className="pool-picker" ref={root}>
      <span className="pool-picker-label">Data:</span>
      <button
        type="button"
        className="pool-picker-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Database size={13} aria-hidden="true" />
        {poolPickerLabel(selected, pools)}
        <ChevronUp size={13} aria-hidden="true" />
      </button>
      {open && (
        <div className="pool-menu" role="listbox" aria-multiselectable="true" aria-label="Data pools">
          {pools.map((pool) => {
            const on = selected.includes(pool.id);
            return (
              <button
                key={pool.id}
                type="button"
                role="option"
                aria-selected={on}
                className="pool-option"
                onClick={() => onToggle(pool.id)}
              >
                <span className={`pool-check${on ? " on" : ""}`}>
                  {on && <Check size={11} aria-hidden="true" />}
                </span>
                <span className="pool-name">{pool.name}</span>
                <span className="pool-rows">{formatCount(pool.row_count)}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
