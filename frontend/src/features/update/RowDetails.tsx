// What an opened row of the review shows: the changed fields (with conflicts), the values of a new record and
// the Salesforce changes that are left alone.
import type { DiffRow } from "../../bridge/sync";
import { LongText } from "../../ui/LongText";
import { newValueText, valueText } from "./model";

export function RowDetails({ row }: { row: DiffRow }) {
  const conflicts = new Map((row.conflicts ?? []).map((c) => [c.field, c]));
  return (
    <div className="diff-details">
      {row.status === "modified" && row.changes.length > 0 ? (
        <table className="diff-table">
          <thead>
            <tr>
              <th>Field</th>
              <th>Current (Salesforce)</th>
              <th>New (File)</th>
            </tr>
          </thead>
          <tbody>
            {row.changes.map((c) => {
              const conflict = conflicts.get(c.field);
              return (
                <tr key={c.field}>
                  <td className="mono">
                    {c.field}
                    {conflict ? (
                      <div className="conflict-note small">
                        Conflict: was {valueText(conflict.base_value)} when pulled
                      </div>
                    ) : null}
                  </td>
                  <td className={conflict ? "text-destructive" : "muted"}>
                    <LongText text={valueText(c.old_value)} />
                  </td>
                  <td>
                    <LongText text={newValueText(c.new_value)} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      {row.status === "new" ? (
        <table className="diff-table">
          <thead>
            <tr>
              <th>Field</th>
              <th>Value</th>
            </tr>
          </thead>
          <tbody>
            {Object.entries(row.new_values).map(([field, value]) => (
              <tr key={field}>
                <td className="mono">{field}</td>
                <td>
                  <LongText text={valueText(value)} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {(row.incoming?.length ?? 0) > 0 ? (
        <div className="incoming">
          <div className="incoming-head small">
            Changed in Salesforce since the sheet was opened (left alone)
          </div>
          {row.incoming!.map((c) => (
            <div key={c.field} className="incoming-line small">
              <span className="mono">{c.field}</span> <LongText text={valueText(c.old_value)} /> →{" "}
              <LongText text={valueText(c.new_value)} />
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}
