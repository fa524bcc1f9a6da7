// The records of one query answer as a table: filter, sort and page through them without asking the org
// again.
import { ArrowDown, ArrowUp, ChevronLeft, ChevronRight, X } from "lucide-react";
import "./data.css";
import "./search/search.css";
import "./history.css";
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { IconButton } from "../../ui/IconButton";
import {
  DEFAULT_ROWS_PER_PAGE,
  LONG_CELL,
  ROWS_PER_PAGE_CHOICES,
  cellDisplayText,
  columnCountText,
  filterRecords,
  formatCount,
  nextSort,
  pageWindow,
  sortRecords,
  statusText,
  emptyResultsText,
  type QueryResult,
  type SortState,
} from "./results-model";

const MIN_WIDTH = 40;
const FALLBACK_WIDTH = 150;

/** One query answer; its view state starts afresh for every new answer (the caller keys it by the run). */
export function ResultsTable({ result }: { result: QueryResult }) {
  const [sort, setSort] = useState<SortState | null>(null);
  const [filter, setFilter] = useState("");
  const [pageIndex, setPageIndex] = useState(0);
  const [perPage, setPerPage] = useState<number>(DEFAULT_ROWS_PER_PAGE);
  const [widths, setWidths] = useState<Record<string, number> | null>(null);
  const headers = useRef<Record<string, HTMLTableCellElement | null>>({});

  const filtered = useMemo(() => filterRecords(result.records, result.columns, filter), [result, filter]);
  const sorted = useMemo(() => sortRecords(filtered, sort), [filtered, sort]);
  const view = pageWindow(sorted.length, perPage, pageIndex);
  const rows = sorted.slice(view.start, view.end);

  const startDrag = (column: string, ev: ReactPointerEvent) => {
    ev.preventDefault();
    ev.stopPropagation();
    let kept = widths;
    if (!kept) {
      kept = {};
      for (const c of result.columns)
        kept[c] = headers.current[c]?.getBoundingClientRect().width || FALLBACK_WIDTH;
      setWidths(kept);
    }
    const startX = ev.clientX;
    const startWidth =
      kept[column] ?? headers.current[column]?.getBoundingClientRect().width ?? FALLBACK_WIDTH;
    const move = (e: PointerEvent) =>
      setWidths((w) => ({ ...(w ?? {}), [column]: Math.max(MIN_WIDTH, startWidth + e.clientX - startX) }));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const tableWidth = widths
    ? result.columns.reduce((sum, c) => sum + (widths[c] ?? FALLBACK_WIDTH), 0)
    : undefined;

  return (
    <section className="results" aria-label="Query results">
      <div className="results-status">
        <span>{statusText(result, filtered.length, filter)}</span>
        <span className="results-tools">
          {result.fetched_count > 0 ? (
            <span className="filter-box">
              <input
                className="input input-sm"
                placeholder="Filter rows…"
                aria-label="Filter rows"
                value={filter}
                onChange={(ev) => {
                  setFilter(ev.target.value);
                  setPageIndex(0);
                }}
              />
              {filter !== "" ? (
                <IconButton
                  icon={X}
                  label="Clear filter"
                  onClick={() => {
                    setFilter("");
                    setPageIndex(0);
                  }}
                />
              ) : null}
            </span>
          ) : null}
          <span className="muted">{columnCountText(result.columns.length)}</span>
        </span>
      </div>
      {rows.length === 0 ? (
        <div className="results-empty muted">{emptyResultsText(result, filter)}</div>
      ) : (
        <div className="results-scroll">
          <table
            className="results-table"
            style={tableWidth !== undefined ? { tableLayout: "fixed", width: tableWidth } : undefined}
          >
            {widths ? (
              <colgroup>
                {result.columns.map((c) => (
                  <col key={c} style={{ width: widths[c] ?? FALLBACK_WIDTH }} />
                ))}
              </colgroup>
            ) : null}
            <thead>
              <tr>
                {result.columns.map((column) => (
                  <th
                    key={column}
                    ref={(el) => {
                      headers.current[column] = el;
                    }}
                    aria-sort={
                      sort?.column === column
                        ? sort.direction === "asc"
                          ? "ascending"
                          : "descending"
                        : undefined
                    }
                  >
                    <button
                      type="button"
                      className="th-button"
                      onClick={() => {
                        setSort((s) => nextSort(s, column));
                        setPageIndex(0);
                      }}
                    >
                      <span>{column}</span>
                      {sort?.column === column ? (
                        sort.direction === "asc" ? (
                          <ArrowUp size={12} aria-label="sorted ascending" />
                        ) : (
                          <ArrowDown size={12} aria-label="sorted descending" />
                        )
                      ) : null}
                    </button>
                    <span
                      className="col-resize"
                      role="separator"
                      aria-orientation="vertical"
                      aria-label={`Resize ${column}`}
                      onPointerDown={(ev) => startDrag(column, ev)}
                    />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((record, i) => (
                <tr key={view.start + i}>
                  {result.columns.map((column) => {
                    const value = record[column];
                    const text = cellDisplayText(value);
                    const empty = value === null || value === undefined;
                    return (
                      <td
                        key={column}
                        className={empty ? "cell-empty" : undefined}
                        title={text.length > LONG_CELL ? text : undefined}
                      >
                        {text}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {sorted.length > 0 ? (
        <div className="results-foot">
          <span className="muted">
            Showing {formatCount(view.start + 1)}–{formatCount(view.end)} of {formatCount(sorted.length)}
          </span>
          <span className="pager">
            <label className="pager-size">
              <span>Rows</span>
              <select
                className="select select-sm"
                value={perPage}
                onChange={(ev) => {
                  setPerPage(Number(ev.target.value));
                  setPageIndex(0);
                }}
              >
                {ROWS_PER_PAGE_CHOICES.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <IconButton
              icon={ChevronLeft}
              size={16}
              label="Previous page"
              disabled={view.page === 0}
              onClick={() => setPageIndex(view.page - 1)}
            />
            <span className="pager-pos">
              {formatCount(view.page + 1)} / {formatCount(view.pageCount)}
            </span>
            <IconButton
              icon={ChevronRight}
              size={16}
              label="Next page"
              disabled={view.page >= view.pageCount - 1}
              onClick={() => setPageIndex(view.page + 1)}
            />
          </span>
        </div>
      ) : null}
    </section>
  );
}
