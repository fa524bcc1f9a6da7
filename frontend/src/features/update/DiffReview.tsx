// A compared review: the status chips, the notices about skipped columns, conflicts, incoming changes and
// warnings, the apply bar with its summary, the activities the push will create, and the row list.
import { type Dispatch, useMemo } from "react";
import type { DiffResult } from "../../bridge/sync";
import { formatCount } from "../data/results-model";
import { ActivityPreview } from "./ActivityPreview";
import {
  canApply,
  conflictText,
  incomingText,
  leftAsTheyAreText,
  ledgerMarks,
  markedText,
  plannedActivities,
  readOnlySkipped,
  shownRows,
  skippedText,
  summary,
  warnedRows,
  warningText,
  type RowFilter,
  type WritePlan,
} from "./model";
import type { ReviewAction, ReviewState } from "./review-state";
import { RowItem } from "./RowItem";
import { twoWayNotice } from "../live/model";

export function DiffReview({
  diff,
  state,
  plan,
  applying,
  dispatch,
}: {
  diff: DiffResult;
  state: ReviewState;
  plan: WritePlan;
  applying: boolean;
  dispatch: Dispatch<ReviewAction>;
}) {
  const rows = shownRows(diff, state.filter);
  const warned = useMemo(() => warnedRows(diff), [diff]);
  const chips: { id: RowFilter; label: string; n: number }[] = [
    { id: "new", label: "New", n: diff.new_count },
    { id: "modified", label: "Modified", n: diff.modified_count },
    { id: "unchanged", label: "Unchanged", n: diff.unchanged_count },
    ...(diff.error_count > 0 ? [{ id: "error" as const, label: "Errors", n: diff.error_count }] : []),
  ];
  const sum = summary(diff, plan);
  const activities = useMemo(() => plannedActivities(diff, plan), [diff, plan]);
  const marks = useMemo(() => ledgerMarks(diff), [diff]);
  return (
    <>
      <div className="chip-row">
        <div className="pills" role="group" aria-label="Show rows">
          {chips.map((chip) => (
            <button
              key={chip.id}
              type="button"
              className={`pill diff-chip chip-${chip.id}${state.filter === chip.id ? " on" : ""}`}
              aria-pressed={state.filter === chip.id}
              onClick={() => dispatch({ type: "press-chip", filter: chip.id })}
            >
              {chip.label}: {formatCount(chip.n)}
            </button>
          ))}
        </div>
        <span className="muted small">
          {formatCount(rows.length)} of {formatCount(diff.total_rows)} rows shown
        </span>
      </div>

      {(diff.notices ?? []).map((notice) => (
        <p key={notice} className="small notice text-warning">
          {notice}
        </p>
      ))}
      {readOnlySkipped(diff).length > 0 ? <p className="small muted notice">{skippedText(diff)}</p> : null}
      {diff.base_snapshot ? (
        <p className="small notice">
          Compared three ways: what was pulled into the sheet, the sheet now, and Salesforce now. Only cells
          you changed are sent.
        </p>
      ) : null}
      {diff.two_way_reason ? (
        <p className="small notice text-warning" role="alert">
          {twoWayNotice(diff.two_way_reason)}
        </p>
      ) : null}
      {plan.conflictRows.length > 0 ? (
        <div className="small notice text-destructive">
          <p>{conflictText(plan.conflictRows.length)}</p>
          <label className="menu-check">
            <input
              type="checkbox"
              checked={state.overwrite}
              onChange={(ev) => dispatch({ type: "set-overwrite", value: ev.target.checked })}
            />
            Overwrite them with my values
          </label>
        </div>
      ) : null}
      {marks.size > 0 ? <p className="small notice text-warning">{markedText([...marks.values()])}</p> : null}
      {(diff.incoming_count ?? 0) > 0 ? (
        <p className="small notice text-info">{incomingText(diff.incoming_count!)}</p>
      ) : null}
      {warned.sending > 0 ? <p className="small notice text-warning">{warningText(warned.sending)}</p> : null}
      {warned.leftAsTheyAre > 0 ? (
        <p className="small notice text-info">{leftAsTheyAreText(warned.leftAsTheyAre)}</p>
      ) : null}

      <div className="card apply-bar">
        <span className="apply-summary">
          {sum.count !== null ? <strong>{formatCount(sum.count)}</strong> : null}
          {sum.text}
        </span>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!canApply(plan) || applying}
          onClick={() => dispatch({ type: "set-confirm", open: true })}
        >
          Apply changes
        </button>
      </div>
      <ActivityPreview activities={activities} />

      {rows.length === 0 ? (
        <div className="results-empty muted card">No rows match this filter</div>
      ) : (
        <ul className="card diff-list">
          {rows.map((row) => (
            <RowItem
              key={row.row_number}
              row={row}
              open={state.expanded.has(row.row_number)}
              onToggle={() => dispatch({ type: "toggle-row", rowNumber: row.row_number })}
              mark={marks.get(row.row_number)}
              chosen={state.chosenMarked.has(row.row_number)}
              onChoose={(chosen) => dispatch({ type: "choose-marked", rowNumber: row.row_number, chosen })}
            />
          ))}
        </ul>
      )}
    </>
  );
}
