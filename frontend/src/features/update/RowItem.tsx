// One row of the review list: its status badge, number, id and short facts, its warnings, and its details
// when it is opened.
import { ChevronDown, ChevronRight } from "lucide-react";
import type { DiffRow, LedgerMark } from "../../bridge/sync";
import { STATUS_BADGE, canOpen, rowFacts, rowIdText } from "./model";
import { RowDetails } from "./RowDetails";

const STATUS_TONE: Record<DiffRow["status"], string> = {
  new: "success",
  modified: "warning",
  unchanged: "muted",
  error: "danger",
};

export function RowItem({
  row,
  open,
  onToggle,
  mark,
  chosen = false,
  onChoose,
}: {
  row: DiffRow;
  open: boolean;
  onToggle: () => void;
  /** What an earlier push of this file did with this row; such a row is pushed only when chosen. */
  mark?: LedgerMark;
  chosen?: boolean;
  onChoose?: (chosen: boolean) => void;
}) {
  const openable = canOpen(row);
  const w = row.warnings.length;
  const head = (
    <>
      <span className="chevron">
        {openable ? (
          open ? (
            <ChevronDown size={14} aria-hidden="true" />
          ) : (
            <ChevronRight size={14} aria-hidden="true" />
          )
        ) : null}
      </span>
      <span className={`badge badge-${STATUS_TONE[row.status]}`}>{STATUS_BADGE[row.status]}</span>
      <span className="row-no">Row {row.row_number}</span>
      <span className={row.id ? "mono" : "muted"}>{rowIdText(row)}</span>
      {rowFacts(row).map((fact, k) => (
        <span key={k} className={`fact tone-${fact.tone}`}>
          {fact.text}
        </span>
      ))}
    </>
  );
  return (
    <li className="diff-row">
      {openable ? (
        <button type="button" className="diff-row-head" aria-expanded={open} onClick={onToggle}>
          {head}
        </button>
      ) : (
        <div className="diff-row-head">{head}</div>
      )}
      {w > 0 ? (
        <ul className="row-warnings small text-warning">
          {row.warnings.map((text, k) => (
            <li key={k}>{text}</li>
          ))}
        </ul>
      ) : null}
      {mark ? (
        <div className="row-ledger small text-warning">
          <span>{mark.message}</span>
          {mark.kind === "set_aside" ? null : (
            <label className="menu-check">
              <input type="checkbox" checked={chosen} onChange={(ev) => onChoose?.(ev.target.checked)} />
              {row.status === "modified" ? "Update this record anyway" : "Push this row anyway"}
            </label>
          )}
        </div>
      ) : null}
      {open && openable ? <RowDetails row={row} /> : null}
    </li>
  );
}
