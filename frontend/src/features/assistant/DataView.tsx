// What sits behind an answer: the SQL block, the result table with its footer, and the toggle that shows
// them (one query, or each step of a deep answer or report).
import { ChevronDown, ChevronRight } from "lucide-react";
import { type ReactNode, useState } from "react";
import type { AnswerStep } from "../../bridge/assistant";
import { TABLE_ROWS, tableFooter } from "./model";

export function SqlBlock({ sql }: { sql: string }) {
  return (
    <pre className="sql-block">
      <code>{sql}</code>
    </pre>
  );
}

export function ResultTable({
  columns,
  rows,
  truncated,
  limit = TABLE_ROWS,
  cutCells = false,
}: {
  columns: string[];
  rows: string[][];
  truncated: boolean;
  /** The most rows drawn. */
  limit?: number;
  /** Each value on one line, cut to the column's width, with the whole value as its tooltip. */
  cutCells?: boolean;
}) {
  if (rows.length === 0) return <p className="muted">No rows returned.</p>;
  const footer = tableFooter(rows.length, truncated, limit);
  return (
    <div className="result-table-wrap">
      <table className="result-table">
        <thead>
          <tr>
            {columns.map((c, i) => (
              <th key={i}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.slice(0, limit).map((row, r) => (
            <tr key={r}>
              {row.map((cell, i) =>
                cutCells ? (
                  <td key={i} className="cell-cut" title={cell}>
                    {cell}
                  </td>
                ) : (
                  <td key={i}>{cell}</td>
                ),
              )}
            </tr>
          ))}
        </tbody>
      </table>
      {footer && <p className="table-footer">{footer}</p>}
    </div>
  );
}

export function Toggle({ label, children }: { label: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="data-toggle">
      <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        {label}
      </button>
      {open && <div className="data-toggle-body">{children}</div>}
    </div>
  );
}

/** Each step's question, SQL and rows; steps keep no truncated flag. */
export function StepList({ steps }: { steps: AnswerStep[] }) {
  return (
    <>
      {steps.map((step, i) => (
        <div key={i} className="step">
          <p className="step-question">{step.question}</p>
          <SqlBlock sql={step.sql} />
          <ResultTable columns={step.columns} rows={step.rows} truncated={false} />
        </div>
      ))}
    </>
  );
}
