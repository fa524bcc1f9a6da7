// The read-only view of one pool: a chip per table when there are several, one page of 100 rows of the
// chosen table, the position and the pager, and the workbook export.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import type { DataPoolRow, PoolTable } from "../../../bridge/pools";
import { DialogShell } from "../../../ui/DialogShell";
import { formatCount } from "../results-model";
import { ExportPoolButton } from "./ExportPoolButton";
import { errorText } from "../../../lib/errors";
import { DATA_POOLS_KEY, usePoolPage, usePoolSchema } from "./hooks";
import { pageFooter, shownTable } from "./model";

function TableChips({
  tables,
  shown,
  onChoose,
}: {
  tables: PoolTable[];
  shown: string;
  onChoose: (name: string) => void;
}) {
  return (
    <div className="pool-chips" role="group" aria-label="Tables">
      {tables.map((t) => (
        <button
          key={t.name}
          type="button"
          className={t.name === shown ? "pool-chip on" : "pool-chip"}
          aria-pressed={t.name === shown}
          onClick={() => onChoose(t.name)}
        >
          <span>{t.name}</span>
          <span className="pool-chip-count">{formatCount(t.row_count)}</span>
        </button>
      ))}
    </div>
  );
}

function TablePage({ poolId, table }: { poolId: string; table: string }) {
  const [page, setPage] = useState(0);
  const rows = usePoolPage(poolId, table, page);
  if (!rows.data)
    return <div className="pool-viewer-empty muted">{rows.isError ? null : "Loading rows…"}</div>;
  const foot = pageFooter(rows.data.total_rows, page);
  return (
    <div className="results pool-grid">
      <div className="results-scroll">
        <table className="results-table">
          <thead>
            <tr>
              {rows.data.columns.map((c) => (
                <th key={c} className="pool-th" title={c}>
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.data.rows.map((row, i) => (
              // A page has no key column of its own; its rows never move, so their place is their key.
              <tr key={i}>
                {row.map((cell, j) => (
                  <td key={j} title={cell}>
                    {cell}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="results-foot">
        <span className="pager-pos-text">{foot.text}</span>
        {foot.last > 0 ? (
          <span className="pager">
            <button
              type="button"
              className="btn btn-sm"
              disabled={!foot.canPrevious}
              onClick={() => setPage((p) => Math.max(0, p - 1))}
            >
              Previous
            </button>
            <span className="muted small">{foot.pageLabel}</span>
            <button
              type="button"
              className="btn btn-sm"
              disabled={!foot.canNext}
              onClick={() => setPage((p) => Math.min(foot.last, p + 1))}
            >
              Next
            </button>
          </span>
        ) : null}
      </div>
    </div>
  );
}

export const POOL_GONE_TEXT =
  "This data pool no longer exists: it was deleted, here or in another window. Nothing is left to show.";

/**
 * Opened for one pool; the page that holds it keys it by the pool id, so another pool starts afresh.
 * `gone`: the pool was deleted while it was open, and the viewer says so in place of its data.
 */
export function PoolViewer({
  pool,
  gone = false,
  onClose,
}: {
  pool: DataPoolRow;
  gone?: boolean;
  onClose: () => void;
}) {
  const schema = usePoolSchema(pool.id, !gone);
  const [chosen, setChosen] = useState<string | null>(null);
  const tables = gone ? [] : (schema.data?.tables ?? []);
  const shown = shownTable(tables, chosen);
  const queryClient = useQueryClient();
  // A pool that cannot be read may have been deleted elsewhere: the list is asked again, which tells.
  const unreadable = !gone && schema.isError;
  useEffect(() => {
    if (unreadable) void queryClient.invalidateQueries({ queryKey: DATA_POOLS_KEY });
  }, [unreadable, queryClient]);
  return (
    <DialogShell
      title={pool.name || "Data pool"}
      className="dialog-wide pool-viewer"
      onClose={onClose}
      description="The data as the Assistant sees it. Read-only - to change it, sync the pool or edit in Salesforce."
    >
      {gone ? (
        <div className="pool-viewer-empty" role="alert">
          {POOL_GONE_TEXT}
        </div>
      ) : (
        <div className="pool-viewer-tools">
          <ExportPoolButton pool={pool} disabled={tables.length === 0} />
        </div>
      )}
      {unreadable ? (
        <div className="pool-viewer-empty" role="alert">
          Couldn't read this pool: {errorText(schema.error)}
        </div>
      ) : null}
      {!gone && schema.isPending ? <div className="pool-viewer-empty muted">Reading the pool…</div> : null}
      {!gone && schema.data && tables.length === 0 ? (
        <div className="pool-viewer-empty muted">This pool has no tables in it.</div>
      ) : null}
      {tables.length > 1 && shown !== null ? (
        <TableChips tables={tables} shown={shown} onChoose={setChosen} />
      ) : null}
      {/* Keyed by the table, so choosing another one starts at its first page. */}
      {shown !== null ? <TablePage key={shown} poolId={pool.id} table={shown} /> : null}
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </div>
    </DialogShell>
  );
}
